#include "cli/render.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/screen.h"
#include "app/shell.h"
#include "board/fonts.h"
#include "board/program.h"
#include "cli/own_host.h"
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

namespace {

// Plays program on hh, the host now current, with the fonts read; the time
// the preview ends.
int64_t play(host::Headless& hh, const std::vector<uint8_t>& program,
             const std::function<void(const gfx::Frame&, int64_t)>& on_present) {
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
  return hh.now_ms();
}

}  // namespace

bool play_program(const std::vector<uint8_t>& program,
                  const std::function<void(const gfx::Frame&, int64_t)>& on_present,
                  int64_t& end_ms, std::string& error) {
  own_host on_own;
  if (!board::read_fonts(error)) return false;
  end_ms = play(on_own.hh(), program, on_present);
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

  own_host on_own;
  const int64_t end_ms =
      play(on_own.hh(), program, [&](const gfx::Frame& f, int64_t t) { rec->add(f, t); });
  if (!rec->finish(end_ms)) {
    const host::file_result r = rec->result();
    return {status::file_error,
            "Could not write " + shown + ": " + (r ? "nothing was shown" : host::reason(r)) + "."};
  }
  return {};
}

}  // namespace cli
