#include "files/program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/history.h"
#include "files/core/file_state.h"
#include "files/core/names.h"
#include "files/core/program_io.h"
#include "files/texts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "host/l10n.h"
#include "screen/screen.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace files {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;
constexpr size_t field_max = 8;

// A message box in the loader's colours: yellow on red.
void red_box(std::string_view message) {
  board::font_scope f0(0);
  app::Popup box(160, 100, 280, 30, vga::red, vga::yellow);
  box.line(0, message, vga::yellow, vga::red);
  box.line(1, t_press, vga::yellow, vga::red);
  app::wait_press();
  app::beep();
}

// Where the last part of a shown name starts: after its last '/' or '\'.
size_t last_part_at(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Whether the user may make files in dir.
bool writable_dir(const std::string& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The keys this program has added to the system's own (paste, the pages,
// full screen, help, undo and copy, the close request): never a character
// of a name, whatever their low 8 bits.
constexpr int own_keys[] = {key::shift_ins, key::pgup,   key::pgdn,   key::f11,    key::f12,
                            key::ctrl_c,    key::ctrl_v, key::ctrl_y, key::ctrl_z, key::close};

// The line for standard error that says why the program was not saved.
std::string not_saved(const name_choice& c, const file_result& r, const write_note& note) {
  if (!note.state_dir.empty())
    return l10n::fill(l10n::tr("Could not save {1}: {2}."), {c.path, note.state_dir});
  std::string why = host::reason(r);
  if (r.failed == host::file_step::exists && !c.replace)
    why = l10n::fill(l10n::tr("{1} (a save from a directory that cannot be written never "
                              "replaces a file of the current directory)"),
                     {why});
  if (!note.kept.empty())
    return l10n::fill(l10n::tr("Could not save {1}: {2}; the whole new program is kept in {3}."),
                      {c.path, why, note.kept});
  return l10n::fill(l10n::tr("Could not save {1}: {2}."), {c.path, why});
}

}  // namespace

int load_file(const std::string& path, host::file_result* result) {
  std::vector<uint8_t> program;
  // A full program of 5900 bytes, as the editor makes and saves it, loads again.
  const file_result r = read_program(path, program, board::capacity);
  if (result) *result = r;
  if (r.failed == host::file_step::too_large) red_box(t_too_big);
  if (!r) return 1;
  board::assign(program);
  fst.yes_edit = 0;
  board::set_position(0, 0);
  editor::history::reset(true);
  return 0;
}

std::string display_name(std::string_view fs_name) {
  std::string name = cp866::from_utf8(fs_name, nullptr, unshown);
  if (name.size() <= tek_file_max) return name;
  return shown_name(last_part(fs_name), tek_file_max);
}

std::string field_start(std::string_view tek_file) {
  std::string_view part = tek_file.substr(last_part_at(tek_file));
  return std::string(part.substr(0, std::min(part.find('.'), field_max)));
}

bool takes_name_key(int key, size_t n) {
  if (std::find(std::begin(own_keys), std::end(own_keys), key) != std::end(own_keys)) return false;
  int b = key & 0xFF;
  // The separators never, so a name cannot leave its directory.
  return n < field_max && b > 32 && b != '/' && b != '\\';
}

name_choice choose_name(std::string_view start, std::string_view field, bool edited, size_t kept) {
  // The name field as it started from the current file: that file itself,
  // whose name the field may show only in part or with stand-ins.
  if (!edited && !fst.path.empty() && !fst.tek_file.empty()) return {fst.path, fst.tek_file, true};
  // A stand-in of the start still in an edited field names no file; a '?'
  // or '~' of the name's own is a character like any other. The stand-ins
  // are where two readings with different stand-ins differ.
  if (!shown_exactly(last_part(fst.path))) {
    const std::string_view own = last_part(fst.path);
    const std::string one = cp866::from_utf8(own, nullptr, unshown);
    const std::string other = cp866::from_utf8(own, nullptr, cut_mark);
    for (size_t i = 0; i < kept && i < start.size(); ++i)
      if (i >= one.size() || one[i] != other[i]) return {};
  }
  // A name of the operator's own: beside the current file when its
  // directory can be written (an installed sample's cannot), else in the
  // current directory, where it must not replace a file the operator never
  // chose.
  std::string dir = program_dir();
  bool replace = true;
  if (!fst.path.empty() && !writable_dir(dir)) {
    dir = ".";
    replace = false;
  }
  const std::string name = std::string(field) + std::string(program_ext);
  return {in_dir(dir, cp866::to_utf8(name)), name, replace};
}

bool save_file() {
  const std::string start = field_start(fst.tek_file);
  std::string field = start;
  bool edited = false;
  size_t kept = start.size();  // the characters of the start still in the field
  {
    board::font_scope f0(0);
    app::Popup dialog(200, 150, 168, 42, vga::light_green, vga::light_blue);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, t_name, 206, 157);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, t_type, 206, 175);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, field + "_", 294, 157);
    for (int k; (k = app::wait_answer()) != key::enter;) {
      if (k == key::esc) return false;  // the save taken back: nothing written
      if (k == key::backspace) {
        if (field.empty()) continue;
        field.pop_back();
        kept = std::min(kept, field.size());
        gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, "         ", 294, 157);
      } else if (takes_name_key(k, field.size())) {
        field += static_cast<char>(k & 0xFF);
      } else {
        continue;
      }
      edited = true;
      gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, field + "_", 294, 157);
    }
  }
  const name_choice c = choose_name(start, field, edited, kept);
  // The bytes up to xvost: the empty program of start-up (xvost 0) is one
  // zero byte, which loads back as the empty program.
  const std::span<const uint8_t> bytes(prog.text_buf.data(), static_cast<size_t>(prog.xvost + 1));
  if (c.path.empty()) {
    app::report(
        l10n::tr("Could not save: the name still holds a mark that stands for part of the "
                 "file's name that cannot be shown; type that part anew."));
    red_box(t_not_saved);
    return false;
  }
  write_note note;
  if (const file_result r =
          c.replace ? write_program(c.path, bytes, &note) : create_program(c.path, bytes);
      !r) {
    app::report(not_saved(c, r, note));
    red_box(t_not_saved);
    return false;
  }
  fst.tek_file = c.shown;
  fst.path = c.path;
  app::put_tek_file(fst.tek_file);
  fst.yes_edit = 0;
  board::set_position(0, 0);
  editor::history::saved();
  return true;
}

}  // namespace files
