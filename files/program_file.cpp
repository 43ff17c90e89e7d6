#include "files/program_file.h"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <vector>

#include "app/layout.h"
#include "app/popup.h"
#include "app/screen.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
#include "editor/history.h"
#include "files/file_state.h"
#include "files/names.h"
#include "files/program_io.h"
#include "files/texts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"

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

// The directory a save writes into: the current file's, unless it cannot be
// written (an installed sample's), then the current directory.
std::string save_dir() {
  const std::string dir = program_dir();
  return ::access(dir.c_str(), W_OK) == 0 ? dir : ".";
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

// A key is taken by its low 8 bits when they are above 32, like the Left
// arrow (331) giving 'K'; the path separators never, so a name cannot leave
// the current directory.
bool takes_name_key(int key, size_t n) {
  int b = key & 0xFF;
  return n < field_max && b > 32 && b != '/' && b != '\\';
}

name_choice choose_name(std::string_view start, std::string_view field, bool edited, size_t kept) {
  const std::string dir = save_dir();
  // The name field as it started from the current file: its own name, which
  // the field may show only in part or with stand-ins.
  if (!edited && !fst.path.empty() && !fst.tek_file.empty()) {
    const std::string_view own = last_part(fst.path);
    return {in_dir(dir, own), fst.tek_file};
  }
  // A stand-in of the start still in an edited field names no file.
  if (!shown_exactly(last_part(fst.path)))
    for (size_t i = 0; i < kept; ++i)
      if (start[i] == unshown || start[i] == cut_mark) return {};
  const std::string name = std::string(field) + std::string(program_ext);
  return {in_dir(dir, cp866::to_utf8(name)), name};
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
  if (c.path.empty() || !write_program(c.path, bytes)) {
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
