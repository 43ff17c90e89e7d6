// The host of the program: a window showing the frame at an integer scale,
// the keyboard through raw key presses and text input, the click through the
// sound device. It waits in SDL's event wait, so an idle program takes no CPU.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"
#include "host/l10n.h"

namespace host {

class Sdl final : public Host {
 public:
  Sdl();
  ~Sdl() override;
  Sdl(const Sdl&) = delete;
  Sdl& operator=(const Sdl&) = delete;

  int cpu_class() override { return 486; }
  // 0 when there is no display: SDL cannot start its video, or it fell back to
  // a driver without a screen that nobody asked for in SDL_VIDEODRIVER.
  int video_family() override;
  const char* no_video() override {
    return l10n::mark(
        "No display: set DISPLAY (or WAYLAND_DISPLAY) to the display to use, or run with "
        "--headless.");
  }
  int video_memory_kb() override { return 16384; }
  bool open_screen() override;
  void close_screen() override;

  void present(const gfx::Frame& frame) override;
  void click() override;

  bool key_waiting() override;
  int take_key() override;
  void drop_typeahead() override;
  int take_input(mouse_event& m) override;

  int64_t now_ms() override;
  void sleep_until(int64_t t_ms) override;

  int event_fd() override;
  void pump() override;

  std::string clipboard() override;
  void set_clipboard(const std::string& utf8) override;

  // Kept while the window is closed, and put on it when it opens.
  void set_title(const std::string& utf8) override;
  void set_icon(const std::vector<icon_image>& images) override;
  void set_primary(const std::string& utf8) override;

  // What the host calls when the display is lost: the connection to the X
  // server broken (the server gone, the connection killed) or the window
  // destroyed by another client, what saying which. It must not return.
  // Without one the host says so on standard error and ends the program
  // with status 1.
  using lost_display = void (*)(const std::string& what);
  void when_display_lost(lost_display fn);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace host
