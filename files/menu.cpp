#include "files/menu.h"

#include <array>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/history.h"
#include "editor/view.h"
#include "files/core/file_state.h"
#include "files/core/names.h"
#include "files/directory.h"
#include "files/insert.h"
#include "files/program_file.h"
#include "files/texts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/access.h"
#include "link/transfer.h"
#include "screen/screen.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace files {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;

enum entry { new_program, open_file, insert_from_file, save, save_as, read_board };

void draw_row(int r, bool highlighted) {
  gfx::drwstring(gfx::mode::set, vga::white, highlighted ? vga::magenta : vga::green, menu_rows[r],
                 406, 57 + 10 * r);
}

// The editor window cleared and the view back at the start of the program;
// in full also the simulated board's line mode back to the upper line.
void back_to_start(bool in_full) {
  app::fill(app::layout::editor_window, vga::light_grey);
  board::set_position(0, 0);
  editor::put_text(prog.golova);
  board::set_font(0);
  if (in_full) {
    board::brd.SV = 0;
    board::brd.MY = 4;
  }
  app::put_font();
}

}  // namespace

uint8_t dir_file() {
  const std::string dir = program_dir();
  const std::vector<program_entry> entries = find_programs(dir);
  if (entries.empty()) {
    no_files_box();
    return 1;
  }
  const std::vector<std::string> names = shown_names(entries);
  board::font_scope f0(0);
  app::Popup box(250, 100, 112, 310, vga::yellow, vga::black);
  name_list list(names, 250, 100);
  list.draw_all();
  list.draw_highlight();
  host::mouse_event m;
  for (;;) {
    int k = app::wait_input(m);
    // A press on a name moves there; a double click takes it, as Enter.
    if (k == key::mouse) {
      const int row = list.row_at(m);
      if (row < 0) continue;
      list.to_row(row);
      if (!app::takes(m)) continue;
      k = key::enter;
    }
    switch (k) {
      case key::up:
        list.up();
        break;
      case key::down:
        list.down();
        break;
      case key::close:
      case key::esc:
        return 1;
      case key::enter: {
        const program_entry& e = entries[list.index()];
        const std::string path = in_dir(dir, e.fs_name);
        if (load_file(path) != 0) break;
        fst.tek_file = shown_name(e.fs_name, tek_file_max);
        fst.path = path;
        app::put_tek_file(fst.tek_file);
        fst.new_file = 1;
        return 0;
      }
      default:
        break;
    }
  }
}

bool no_save_file() {
  board::font_scope f0(0);
  app::Popup box(250, 100, 216, 42, vga::blue, vga::white);
  gfx::drwstring(gfx::mode::set, vga::white, vga::blue, t_changed, 256, 107);
  gfx::drwstring(gfx::mode::set, vga::white, vga::blue, t_save, 256, 117);
  bool sav_fl = true;
  auto draw_choice = [&] {
    gfx::drwstring(gfx::mode::set, vga::white, sav_fl ? vga::red : vga::blue, t_yes, 312, 127);
    gfx::drwstring(gfx::mode::set, vga::white, sav_fl ? vga::blue : vga::red, t_no, 352, 127);
  };
  draw_choice();
  for (int k; (k = app::wait_answer()) != key::enter;) {
    // Esc takes the question back: nothing saved, nothing dropped.
    if (k == key::esc) return false;
    if ((k == key::left && !sav_fl) || (k == key::right && sav_fl)) {
      sav_fl = !sav_fl;
      draw_choice();
    }
  }
  // "Нет" goes on with the changes still unsaved: only a save, or the
  // program replaced, marks them so.
  if (!sav_fl) return true;
  const bool saved = lnk::parol(0) == 0 && save_file();
  app::beep();
  return saved;
}

namespace {

// Before the program is replaced: when it holds changes, the save prompt.
// True to go on ("Нет", or "Да" and the program saved), false to stay.
bool may_replace() { return fst.yes_edit != 1 || no_save_file(); }

}  // namespace

void menu_file() {
  board::font_scope f0(0);
  app::Popup box(400, 50, 144, 98, vga::green, vga::white);
  gfx::drwline(gfx::mode::set, vga::white, 402, 119, 542, 119);
  for (int r = 0; r < 6; ++r) draw_row(r, r == 0);
  gfx::drwstring(gfx::mode::set, vga::black, vga::green, t_esc, 406, 124);
  gfx::drwstring(gfx::mode::set, vga::black, vga::green, t_enter, 406, 134);
  int r = 0;
  host::mouse_event m;
  for (;;) {
    int k = app::wait_input(m);
    if (k == key::esc || k == key::close) {
      app::beep();
      return;
    }
    int next = r;
    if ((k == key::up && r > 0) || (k == key::down && r < 5)) next = r + (k == key::up ? -1 : 1);
    // A press on a row moves there; a double click takes it, as Enter.
    if (k == key::mouse) {
      next = app::row_at(m, 403, 541, 57, 6);
      if (next < 0) continue;
      if (app::takes(m)) k = key::enter;
    }
    if (next != r) {
      draw_row(r, false);
      r = next;
      draw_row(r, true);
    }
    if (k != key::enter) continue;
    switch (r) {
      case new_program:
        if (!may_replace()) break;
        fst.new_file = 0;
        fst.yes_edit = 0;
        fst.tek_file = "noname";
        fst.path.clear();
        app::put_tek_file(fst.tek_file);
        board::make_empty();
        editor::history::reset(true);
        box.close();
        back_to_start(true);
        return;
      case open_file:
        // Changes that were not saved stay: no other file is opened over them.
        if (!may_replace() || dir_file() != 0) break;
        box.close();
        back_to_start(true);
        return;
      case insert_from_file:
        add_file();
        box.close();
        back_to_start(false);
        return;
      case save:
        if (lnk::parol(0) == 0) save_file();
        app::beep();
        return;
      case save_as:
        if (lnk::parol(0) == 0) {
          std::string old = fst.tek_file;
          fst.tek_file.clear();
          app::put_tek_file(fst.tek_file);
          if (!save_file()) {
            fst.tek_file = old;
            app::put_tek_file(fst.tek_file);
          }
        }
        app::beep();
        return;
      case read_board: {
        if (!may_replace()) break;
        lnk::exchange_end how;
        const uint8_t no_answer = lnk::read_tablo(&how);
        if (no_answer != 0) break;
        // The board's program is a new one, of no file and not saved: a
        // save asks for its name, and leaving asks first.
        if (how.done) {
          fst.tek_file = "noname";
          fst.path.clear();
          fst.new_file = 0;
          fst.yes_edit = 1;
          app::put_tek_file(fst.tek_file);
          editor::history::reset(false);
        }
        box.close();
        back_to_start(false);
        return;
      }
      default:
        break;
    }
  }
}

}  // namespace files
