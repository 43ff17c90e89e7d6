#include "shell/render.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "effects/player.h"
#include "gfx/gif.h"
#include "host/datafile.h"
#include "host/file_io.h"
#include "host/headless.h"
#include "host/host.h"
#include "host/l10n.h"
#include "host/own_host.h"
#include "screen/screen.h"
#include "shell/shell.h"

namespace shell {

scale_range scales(render_look look) {
  return look == render_look::leds ? scale_range{4, 16, 8} : scale_range{1, 4, 4};
}

namespace {

// The board, the screen and the editor are the process's own: one render at a time.
std::mutex rendering;

// Plays program on hh, the host now current, with the fonts read; the time
// the preview ends.
int64_t play(host::Headless& hh, const std::vector<uint8_t>& program,
             const std::function<void(const gfx::Frame&, int64_t)>& on_present) {
  set_up_play(program);
  hh.on_present = on_present;
  play_set_up();
  hh.on_present = nullptr;
  return hh.now_ms();
}

}  // namespace

void set_up_play(const std::vector<uint8_t>& program) {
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
}

void play_set_up() {
  effects::imitat(editor::preview_cursor());
  // The line cleared at the end stands as the key wait after the preview shows it.
  gfx::show();
}

bool play_program(const std::vector<uint8_t>& program,
                  const std::function<void(const gfx::Frame&, int64_t)>& on_present,
                  int64_t& end_ms, std::string& error) {
  const std::lock_guard lock(rendering);
  host::own_host on_own;
  if (!board::read_fonts(error)) return false;
  end_ms = play(on_own.hh(), program, on_present);
  return true;
}

render_result render_gif(const std::vector<uint8_t>& program, render_look look, int scale,
                         int out_fd, const std::string& out, const std::string& in, int in_fd) {
  const std::lock_guard lock(rendering);
  const std::string shown = out_fd >= 0 ? l10n::tr("standard output") : out;
  // The fonts first, so that a start-up failure leaves no file behind.
  std::string error;
  if (!board::read_fonts(error)) return {render_result::fault::fonts, error};
  // What the render reads, which the GIF must not replace: the program's
  // file and the fonts.
  std::vector<host::file_id> inputs;
  auto keep = [&](bool known, const host::file_id& id) {
    if (known) inputs.push_back(id);
  };
  host::file_id id;
  keep(in_fd >= 0 ? host::identify(in_fd, id) : !in.empty() && host::identify(in, id), id);
  for (int n = 0; n < 4; ++n)
    keep(host::identify(host::data_file("fon" + std::to_string(n) + ".fon"), id), id);
  // Standard output too may be one of them (opened without truncating).
  const bool out_is_input = out_fd >= 0 && host::identify(out_fd, id) &&
                            std::find(inputs.begin(), inputs.end(), id) != inputs.end();
  host::output_file file =
      out_fd >= 0 ? host::output_file(host::unique_fd(::fcntl(out_fd, F_DUPFD_CLOEXEC, 0)))
                  : host::output_file(out, inputs);
  const host::file_result r = file.result();
  if (out_is_input || r.failed == host::file_step::is_input)
    return {
        render_result::fault::output,
        l10n::fill(l10n::tr("Will not write the GIF over {1}, a file the render reads."), {shown})};
  if (!r)
    return {render_result::fault::output,
            l10n::fill(l10n::tr("Could not write {1}: {2}."), {shown, host::reason(r)})};
  const gfx::gif_view view = app::board_window_view(
      scale, look == render_look::leds ? gfx::gif_look::leds : gfx::gif_look::pixels);
  gfx::gif_recorder rec(std::move(file), view);

  host::own_host on_own;
  const int64_t end_ms =
      play(on_own.hh(), program, [&](const gfx::Frame& f, int64_t t) { rec.add(f, t); });
  if (!rec.finish(end_ms)) {
    const host::file_result r = rec.result();
    return {render_result::fault::output,
            r ? l10n::fill(l10n::tr("Could not write {1}: nothing was shown."), {shown})
              : l10n::fill(l10n::tr("Could not write {1}: {2}."), {shown, host::reason(r)})};
  }
  return {};
}

bool render_gif_bytes(const std::vector<uint8_t>& program, render_look look, int scale,
                      std::vector<uint8_t>& gif, std::string& error) {
  const host::unique_fd mem(::memfd_create("tablo-render", MFD_CLOEXEC));
  if (mem.get() < 0) {
    error = "Could not make the picture: " + std::string(std::strerror(errno)) + ".";
    return false;
  }
  const render_result r = render_gif(program, look, scale, mem.get(), "");
  if (r.f != render_result::fault::none) {
    error = r.error;
    return false;
  }
  gif.clear();
  uint8_t chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(mem.get(), chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Could not read the picture back: " + std::string(std::strerror(errno)) + ".";
      return false;
    }
    if (n == 0) break;
    gif.insert(gif.end(), chunk, chunk + n);
    at += n;
  }
  return true;
}

}  // namespace shell
