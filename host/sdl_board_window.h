// The board's own window through SDL: the picture of each frame at a whole
// scale, centred, painted only when it changed; the keys of the window as
// the program's window gives them, Space as its character, the window's
// close as key::close. Its waits are poll() on the caller's descriptors
// and the display's connection, so a window that waits takes no CPU.
#pragma once

#include <memory>

#include "host/board_window.h"
#include "host/host.h"

namespace host {

class Sdl_board_window final : public Host {
 public:
  explicit Sdl_board_window(const board_picture& p);
  ~Sdl_board_window() override;
  Sdl_board_window(const Sdl_board_window&) = delete;
  Sdl_board_window& operator=(const Sdl_board_window&) = delete;

  int cpu_class() override { return 486; }
  // 0 when there is no display, as for the program's window.
  int video_family() override;
  const char* no_video() override;
  int video_memory_kb() override { return 16384; }
  bool open_screen() override;
  void close_screen() override;

  void present(const gfx::Frame& frame) override;
  void click() override {}

  bool key_waiting() override;
  int take_key() override;
  void drop_typeahead() override;

  int64_t now_ms() override;
  void sleep_until(int64_t t_ms) override { wait_on(nullptr, 0, t_ms); }
  int wait_on(pollfd* fds, size_t n, int64_t until_ms) override;
  void pump() override;

  std::string clipboard() override { return {}; }
  void set_clipboard(const std::string&) override {}

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace host
