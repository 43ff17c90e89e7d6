/*
 * Checks the arguments, loads the program, and opens a board window that plays it until the
 * preview ends. The same loading step serves twice: once here, so that a source error is told
 * before a window exists, and again inside shell::preview through the options. Standard input is
 * read whole beforehand and kept, so a later load can use the same bytes. Each failure writes a
 * message to c.err and returns its own exit status, and the fonts must be read before the window
 * is made.
 */
#include "cli/preview.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "cli/status.h"
#include "fields/fields.h"
#include "gfx/view.h"
#include "host/board_window.h"
#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "shell/preview.h"
#include "shell/shell.h"

namespace cli {

namespace {

// The picture of the board window in the look: the LEDs at 8 pixels a dot;
// the window's pixels one for one, shown twice their size.
host::board_picture picture_of(bool leds, const std::string& title) {
  const gfx::gif_view view =
      app::board_window_view(leds ? 8 : 4, leds ? gfx::gif_look::leds : gfx::gif_look::pixels);
  // Shared because the paint function outlives this call: its copy of the pointer keeps the
  // painter alive as long as the picture is held.
  auto painter = std::make_shared<const gfx::view_picture>(view);
  host::board_picture p;
  p.w = painter->width();
  p.h = painter->height();
  p.scale = leds ? 1 : 2;
  p.paint = [painter](const gfx::Frame& f, uint8_t* px) { painter->paint(f, px); };
  p.title = title;
  return p;
}

}  // namespace

int run_preview(const preview_args& a, const console& c) {
  const bool leds = a.look.empty() || a.look == "leds";
  if (!leds && a.look != "pixels") {
    *c.err << l10n::fill(l10n::tr("tablo preview: --look takes leds or pixels, not {1}"),
                         {host::shown_name(a.look)})
           << "\n";
    return code(status::usage);
  }
  const bool from_stdin = a.file == "-";
  if (from_stdin && a.watch) {
    *c.err << l10n::tr("tablo preview: --watch needs a file, not standard input") << "\n";
    return code(status::usage);
  }
  // Standard input is read once; a file at each load.
  std::vector<uint8_t> input;
  if (from_stdin) {
    // One byte more than the limit is asked for, so that an input of exactly most_source bytes
    // passes and a longer one is seen to be too large.
    host::file_result r = host::read_all(c.in_fd, input, most_source + 1);
    if (r && input.size() > most_source) r = {host::file_step::too_large, 0};
    if (!r || input.empty()) {
      *c.err << l10n::fill(l10n::tr("Cannot read program file from standard input: {1}."),
                           {r ? l10n::tr("it is empty") : host::reason(r)})
             << "\n";
      return code(status::file_error);
    }
  }
  const std::string base_dir =
      from_stdin ? "" : std::filesystem::path(a.file).parent_path().string();
  // Captures by reference the arguments, the input and base_dir, so it may be called only while
  // run_preview is running; shell::preview is called from here and meets that.
  auto load = [&]() {
    fields::moment m;
    const host::Host* h = host::current_or_null();
    // Time is taken anew at each load, from the current host's clock if there is one, else from
    // the real clock.
    m.wall_ms = h ? host::current().wall_ms() : host::real_wall_ms();
    m.base_dir = base_dir;
    fields::loaded l =
        from_stdin ? fields::load_bytes(input, fields::stdin_name, a.text, m, board::capacity)
                   : fields::load(a.file, a.text, m, board::capacity);
    shell::preview_load p;
    p.program = std::move(l.program);
    p.error = std::move(l.error);
    // The program's own file comes first, then the files its fields used; from standard input only
    // the latter are listed.
    if (!from_stdin) p.files.push_back(a.file);
    p.files.insert(p.files.end(), l.used.files.begin(), l.used.files.end());
    return p;
  };
  const shell::preview_load first = load();
  if (!first.error.empty()) {
    *c.err << first.error << "\n";
    return code(status::file_error);
  }
  std::string error;
  if (!board::read_fonts(error)) {
    *c.err << error << "\n";
    return code(status::startup);
  }
  if (!c.board_window) {
    *c.err << l10n::tr("tablo preview: this program was built without its window") << "\n";
    return code(status::startup);
  }
  const std::string name =
      from_stdin ? std::string("-") : std::filesystem::path(a.file).filename().string();
  const std::unique_ptr<host::Host> window = c.board_window(picture_of(leds, name + " — ТАБЛО"));
  if (window->video_family() == 0) {
    *c.err << "tablo preview: " << window->no_video() << "\n";
    return code(status::startup);
  }
  if (!window->open_screen()) {
    *c.err << l10n::tr("tablo preview: the window cannot be opened") << "\n";
    return code(status::startup);
  }
  shell::preview_options o;
  o.load = load;
  o.watch = a.watch;
  // The first load is handed over so that it need not be repeated. The screen is closed before the
  // outcome is looked at, so both paths leave it closed.
  const bool played = shell::preview(*window, first, o, *c.err, error);
  window->close_screen();
  if (!played) {
    *c.err << "tablo preview: " << error << "\n";
    return code(status::file_error);
  }
  return code(status::done);
}

}  // namespace cli
