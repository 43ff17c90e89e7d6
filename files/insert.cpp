#include "files/insert.h"

#include <algorithm>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/history.h"
#include "files/core/file_state.h"
#include "files/core/names.h"
#include "files/core/program_io.h"
#include "files/directory.h"
#include "files/texts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace files {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;
constexpr int preview_bytes = 600;

// The most bytes a file may have to go into the program.
size_t room() { return static_cast<size_t>(board::capacity - 1 - prog.xvost); }

// Shows the first bytes of the file, or why it cannot be inserted; true when
// it can.
bool preview(const std::string& path, bool first) {
  host::unique_fd fd;
  uint64_t size = 0;
  std::vector<uint8_t> head;
  if (!host::open_regular(path, fd, size)) return false;
  if (size > room()) {
    gfx::drwstring(gfx::mode::set, vga::red, vga::light_grey,
                   first ? t_too_big_first : t_too_big_later, 298, 340);
    gfx::drwstring(gfx::mode::set, vga::red, vga::light_grey, t_too_big_2, 298, 350);
    return false;
  }
  // What cannot be read is not shown.
  (void)host::read_all(fd.get(), head, preview_bytes);
  int x = 250, y = 250;
  for (uint8_t b : head) {
    if (b != 0)
      gfx::drwstring(gfx::mode::set, b >= 32 ? vga::blue : vga::black, vga::light_grey,
                     std::string_view(reinterpret_cast<char*>(&b), 1), x, y);
    if (x < 482) {
      x += 8;
    } else {
      x = 250;
      y += 10;
    }
    if (board::is_font_code(b)) {
      board::set_font(b - board::CMD_FONT0);
    }
  }
  board::set_font(0);
  return true;
}

}  // namespace

bool insert_file(const std::string& path) {
  // Read whole first: a file that cannot be read, or grew too large since
  // its preview, is taken not at all rather than in part. Its zero bytes are
  // dropped, as loading drops them: a zero would end the program there.
  std::vector<uint8_t> bytes;
  if (!read_program(path, bytes, room())) return false;
  const editor::place from = editor::history::before();
  board::insert_bytes(std::clamp<int>(prog.adr_text, 0, board::length()), bytes);
  editor::history::after(from);
  fst.yes_edit = 1;
  return true;
}

void add_file() {
  const std::string dir = program_dir();
  const std::vector<program_entry> entries = find_programs(dir);
  if (entries.empty()) {
    no_files_box();
    return;
  }
  const std::vector<std::string> names = shown_names(entries);
  auto path_of = [&](size_t i) { return in_dir(dir, entries[i].fs_name); };
  board::font_scope f0(0);
  app::Popup list_box(500, 120, 112, 310, vga::yellow, vga::black);
  name_list list(names, 500, 120);
  list.draw_all();
  // The area under the preview is kept in memory, not in a file of the
  // operator's directory.
  app::Popup preview_area(245, 245, 250, 210);
  gfx::drwfillbox(gfx::mode::set, vga::light_grey, 247, 247, 493, 453);
  gfx::drwbox(gfx::mode::set, vga::black, 247, 247, 493, 453);
  gfx::drwbox(gfx::mode::set, vga::black, 246, 246, 494, 454);
  gfx::drwbox(gfx::mode::set, vga::black, 245, 245, 495, 455);
  list.draw_highlight();
  bool er = !preview(path_of(0), true);
  host::mouse_event m;
  for (;;) {
    int k = app::wait_input(m);
    if (k == key::esc || k == key::close) return;
    // A press on a name moves there, as Up and Down do; a double click
    // takes it, as Enter.
    if (k == key::mouse) {
      const int row = list.row_at(m);
      if (row < 0) continue;
      if (row != list.row()) {
        gfx::drwfillbox(gfx::mode::set, vga::light_grey, 250, 250, 490, 450);
        list.to_row(row);
        er = !preview(path_of(list.index()), false);
      }
      if (!app::takes(m)) continue;
      k = key::enter;
    }
    if (k == key::enter) {
      if (!er && insert_file(path_of(list.index()))) return;
      continue;
    }
    if (k != key::up && k != key::down) continue;
    if ((k == key::up && list.index() == 0) || (k == key::down && list.index() + 1 >= names.size()))
      continue;
    gfx::drwfillbox(gfx::mode::set, vga::light_grey, 250, 250, 490, 450);
    if (k == key::up)
      list.up();
    else
      list.down();
    er = !preview(path_of(list.index()), false);
  }
}

}  // namespace files
