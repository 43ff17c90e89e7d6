#include "editor/pickers.h"

#include <algorithm>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/edit_state.h"
#include "editor/history.h"
#include "editor/texts.h"
#include "editor/typing.h"
#include "editor/view.h"
#include "files/core/file_state.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace editor {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;

// The effect picker's pop-up (462, 98)-(634, 402) and its list.
constexpr int rez_x = 462, rez_y = 98, rez_dx = 172, rez_dy = 304;
constexpr int rez_text_x = 468, rez_text_y = 110;

// The character picker's pop-up (474, 114)-(632, 302) and its table.
constexpr int chr_x = 474, chr_y = 114, chr_dx = 158, chr_dy = 188;
constexpr int chr_cell_x = 480, chr_cell_y = 120, chr_pitch = 10;
constexpr int first_code = 32, last_code = 255, per_row = 15, last_row = 14;

void draw_rez_row(int r, bool lit) {
  gfx::drwstring(gfx::mode::set, lit ? vga::black : vga::white, lit ? vga::light_cyan : vga::brown,
                 board::rezim[r].k, rez_text_x, rez_text_y + 10 * r);
}

void draw_code(int code, bool lit) {
  const char c = static_cast<char>(code);
  int i = code - first_code;
  gfx::drwstring(gfx::mode::set, lit ? vga::yellow : vga::light_grey, lit ? vga::red : vga::blue,
                 std::string_view(&c, 1), chr_cell_x + chr_pitch * (i % per_row),
                 chr_cell_y + chr_pitch * (i / per_row));
}

// Enter in the effect picker: the code goes in as a typed character would.
void enter_command(uint8_t code) {
  bool insert = ed.vstavka == 1 || on_end_cell();
  if (insert && program_full()) {
    memory_full();
    return;
  }
  app::beep();
  clr_cursor();
  enter_byte(code, insert);
  redraw_keeping_font();
  if (prog.adr_text < prog.xvost) {
    kor_adr(1);
    app::test_font();
    set_cursor();
  }
  board::set_font(0);
  app::put_font();
  files::fst.yes_edit = 1;
}

// Enter in the character picker: the character overwrites the byte under the
// cursor in either typing mode; on the end cell it is appended.
void enter_character(uint8_t code) {
  bool append = on_end_cell();
  if (append && program_full()) {
    memory_full();
    return;
  }
  app::beep();
  clr_cursor();
  enter_byte(code, append);
  redraw_keeping_font();
  if (prog.adr_text < prog.xvost) {
    kor_adr(1);
    set_cursor();
  }
  app::put_font();
  files::fst.yes_edit = 1;
}

}  // namespace

int next_rez_row(int r, int k) {
  if (k == key::up && r > 0) return r - 1;
  if (k == key::down && r < board::max_box_text) return r + 1;
  return r;
}

int next_code(int code, int k) {
  int row = (code - first_code) / per_row;
  switch (k) {
    case key::left:
      return code > first_code ? code - 1 : code;
    case key::right:
      return code < last_code ? code + 1 : code;
    case key::up:
      return row > 0 ? code - per_row : code;
    // From column 14 of row 13 there is no cell below: the last code instead.
    case key::down:
      return row < last_row ? std::min(code + per_row, last_code) : code;
    default:
      return code;
  }
}

int rez_row_at(const host::mouse_event& m) {
  return app::row_at(m, rez_x + 1, rez_x + rez_dx - 1, rez_text_y, board::max_box_text + 1);
}

int code_at(const host::mouse_event& m) {
  // A cell's square runs from a pixel before its glyph to the pixel before the next.
  const int dx = m.x - chr_cell_x + 1, dy = m.y - chr_cell_y + 1;
  if (dx < 0 || dy < 0 || dx / chr_pitch >= per_row || dy / chr_pitch > last_row) return -1;
  const int code = first_code + per_row * (dy / chr_pitch) + dx / chr_pitch;
  return code <= last_code ? code : -1;
}

void menu_rez() {
  const uint8_t opened_in = board::fonts.tek_font;
  board::set_font(0);
  app::Popup pop(rez_x, rez_y, rez_dx, rez_dy);
  gfx::drwfillbox(gfx::mode::set, vga::brown, rez_x, rez_y, rez_x + rez_dx, rez_y + rez_dy);
  pop.border(vga::white, 0);
  gfx::drwline(gfx::mode::set, vga::white, rez_x, 372, rez_x + rez_dx, 372);
  for (int r = 0; r <= board::max_box_text; ++r) draw_rez_row(r, false);
  int r = 0;
  draw_rez_row(r, true);
  gfx::drwstring(gfx::mode::set, vga::black, vga::brown, t_rez_esc, rez_text_x, 377);
  gfx::drwstring(gfx::mode::set, vga::black, vga::brown, t_rez_enter, rez_text_x, 387);

  host::mouse_event m;
  for (int k; (k = app::wait_input(m)) != key::esc && k != key::close;) {
    int next = next_rez_row(r, k);
    // A press on a row moves there; a double click takes it, as Enter.
    if (k == key::mouse) {
      next = rez_row_at(m);
      if (next < 0) continue;
      if (app::takes(m)) k = key::enter;
    }
    if (next != r) {
      draw_rez_row(r, false);
      r = next;
      draw_rez_row(r, true);
    }
    if (k == key::enter) {
      const place from = history::before();  // each Enter is a step of its own
      enter_command(board::rezim[r].kod);
      history::after(from);
    }
  }
  pop.close();
  board::set_font(opened_in);
  app::put_font();
}

void show_font() {
  app::Popup pop(chr_x, chr_y, chr_dx, chr_dy, vga::blue, vga::white);
  gfx::drwline(gfx::mode::set, vga::white, chr_x + 2, 275, chr_x + chr_dx - 2, 275);
  for (int code = first_code; code <= last_code; ++code) draw_code(code, false);
  int code = first_code;
  draw_code(code, true);
  {
    board::font_scope f0(0);
    gfx::drwstring(gfx::mode::set, vga::black, vga::blue, t_font_esc, 501, 280);
    gfx::drwstring(gfx::mode::set, vga::black, vga::blue, t_font_enter, 501, 290);
  }

  host::mouse_event m;
  for (int k; (k = app::wait_input(m)) != key::esc && k != key::close;) {
    int next = next_code(code, k);
    // A press on a cell moves there; a double click takes it, as Enter.
    if (k == key::mouse) {
      next = code_at(m);
      if (next < 0) continue;
      if (app::takes(m)) k = key::enter;
    }
    if (next != code) {
      draw_code(code, false);
      code = next;
      draw_code(code, true);
    }
    if (k == key::enter) {
      const place from = history::before();  // each Enter is a step of its own
      enter_character(static_cast<uint8_t>(code));
      history::after(from);
    }
  }
}

}  // namespace editor
