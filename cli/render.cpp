#include "cli/render.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/screen.h"
#include "app/shell.h"
#include "board/fonts.h"
#include "board/program.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "effects/player.h"
#include "gfx/gif.h"
#include "host/file_io.h"
#include "host/headless.h"
#include "host/host.h"

namespace cli {

scale_range scales(render_look look) {
  return look == render_look::leds ? scale_range{4, 16, 8} : scale_range{1, 4, 4};
}

bool play_program(const std::vector<uint8_t>& program,
                  const std::function<void(const gfx::Frame&, int64_t)>& on_present,
                  int64_t& end_ms, std::string& error) {
  host::Host* const before = host::current_or_null();
  host::Headless hh;
  host::set_current(&hh);
  struct restore {
    host::Host* h;
    ~restore() { host::set_current(h); }
  } put_back{before};

  if (!board::read_fonts(error)) return false;
  // The state the program starts in, the program loaded, the main screen
  // drawn; then the editor opened on it with the cursor on its first byte.
  gfx::reset();
  board::set_font(0);
  board::make_empty();
  board::assign(program);
  app::read_font_size();
  app::set_screen();
  board::set_position(0, 0);
  board::set_font(0);
  editor::put_text(board::prog.golova);
  editor::open_program();
  editor::put_text(board::prog.golova);
  board::set_font(0);
  app::put_font();

  hh.on_present = on_present;
  effects::imitat();
  // The line cleared at the end stands as the key wait after the preview shows it.
  gfx::show();
  hh.on_present = nullptr;
  end_ms = hh.now_ms();
  return true;
}

render_result render_gif(const std::vector<uint8_t>& program, render_look look, int scale,
                         int out_fd, const std::string& out) {
  const std::string shown = out_fd >= 0 ? "standard output" : out;
  // The fonts first, so that a start-up failure leaves no file behind.
  std::string error;
  if (!board::read_fonts(error)) return {status::startup, error};
  const gfx::gif_view view = app::board_window_view(
      scale, look == render_look::leds ? gfx::gif_look::leds : gfx::gif_look::pixels);
  std::unique_ptr<gfx::gif_recorder> rec;
  if (out_fd >= 0)
    rec = std::make_unique<gfx::gif_recorder>(host::unique_fd(::fcntl(out_fd, F_DUPFD_CLOEXEC, 0)),
                                              view);
  else
    rec = std::make_unique<gfx::gif_recorder>(out, view);
  if (const host::file_result r = rec->result(); !r)
    return {status::file_error, "Could not write " + shown + ": " + host::reason(r) + "."};

  int64_t end_ms = 0;
  if (!play_program(
          program, [&](const gfx::Frame& f, int64_t t) { rec->add(f, t); }, end_ms, error))
    return {status::startup, error};
  if (!rec->finish(end_ms)) {
    const host::file_result r = rec->result();
    return {status::file_error,
            "Could not write " + shown + ": " + (r ? "nothing was shown" : host::reason(r)) + "."};
  }
  return {};
}

}  // namespace cli
