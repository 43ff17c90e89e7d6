#include "editor/edit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/block_state.h"
#include "editor/blocks.h"
#include "editor/clipboard.h"
#include "editor/history.h"
#include "editor/pickers.h"
#include "editor/texts.h"
#include "editor/typing.h"
#include "editor/view.h"
#include "effects/player.h"
#include "files/core/file_state.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/host.h"
#include "host/keys.h"
#include "screen/screen.h"
#include "ui/added_keys.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace editor {

namespace vga = app::vga;

edit_state ed;

namespace {

using board::prog;

using namespace texts;
const std::string t_no_message = "            ";  // 12 spaces over the block message

// The window scrolls by one row; the text is redrawn from the new golova.
void scroll_down() {
  prog.golova = static_cast<int16_t>(prog.golova + cols);
  app::fill(app::layout::editor_last_row, vga::light_grey);
  put_text(prog.golova);
}

void scroll_up() {
  prog.golova = static_cast<int16_t>(prog.golova - cols);
  put_text(prog.golova);
}

void refresh() {
  put_text(prog.golova);
  app::limit(1);
  app::test_font();
  set_cursor();
  files::fst.yes_edit = 1;
}

// One step right without drawing; true when the window scrolled.
bool step_right() {
  prog.adr_text = static_cast<int16_t>(prog.adr_text + 1);
  if (prog.curx != last_x) {
    prog.curx = static_cast<int16_t>(prog.curx + cell_w);
    return false;
  }
  prog.curx = grid_x;
  if (prog.cury != last_y) {
    prog.cury = static_cast<int16_t>(prog.cury + cell_h);
    return false;
  }
  prog.golova = static_cast<int16_t>(prog.golova + cols);
  return true;
}

void key_left() {
  if (prog.adr_text == 0) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(prog.adr_text - 1);
  if (prog.curx == grid_x) {
    prog.curx = last_x;
    if (prog.cury == grid_y)
      scroll_up();
    else
      prog.cury = static_cast<int16_t>(prog.cury - cell_h);
  } else {
    prog.curx = static_cast<int16_t>(prog.curx - cell_w);
  }
  app::test_font();
  set_cursor();
}

void key_right() {
  if (on_end_cell()) return;
  clr_cursor();
  if (step_right()) {
    app::fill(app::layout::editor_last_row, vga::light_grey);
    put_text(prog.golova);
  }
  app::test_font();
  set_cursor();
}

void key_up() {
  if (prog.adr_text < cols) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(prog.adr_text - cols);
  if (prog.cury == grid_y)
    scroll_up();
  else
    prog.cury = static_cast<int16_t>(prog.cury - cell_h);
  app::test_font();
  set_cursor();
}

void key_down() {
  if (prog.adr_text + cols > prog.xvost) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(prog.adr_text + cols);
  if (prog.cury == last_y)
    scroll_down();
  else
    prog.cury = static_cast<int16_t>(prog.cury + cell_h);
  app::test_font();
  set_cursor();
}

void key_home() {
  clr_cursor();
  prog.adr_text = prog.golova = 0;
  put_text(0);
  app::test_font();
  prog.curx = grid_x;
  prog.cury = grid_y;
  set_cursor();
}

void key_end() {
  clr_cursor();
  bool scrolled = false;
  while (!on_end_cell()) scrolled |= step_right();
  if (scrolled) {
    app::fill(app::layout::editor_window, vga::light_grey);
    put_text(prog.golova);
  }
  app::test_font();
  set_cursor();
}

void key_backspace() {
  if (prog.curx == grid_x) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(prog.adr_text - 1);
  prog.curx = static_cast<int16_t>(prog.curx - cell_w);
  board::erase_bytes(prog.adr_text, 1);
  put_text(prog.golova);
  draw_end_text(vga::light_grey);
  app::limit(1);
  app::test_font();
  set_cursor();
  files::fst.yes_edit = 1;
}

void key_del() {
  if (on_end_cell()) return;
  clr_cursor();
  board::erase_bytes(prog.adr_text, 1);
  draw_end_text(vga::light_grey);
  refresh();
}

void key_ins() {
  board::font_scope f0(0);
  app::draw_button(app::button::mode, ed.vstavka ? t_insert : t_replace, 1);
  app::beep();
  ed.vstavka = ed.vstavka ? 0 : 1;
  app::draw_button(app::button::mode, ed.vstavka ? t_insert : t_replace, 0);
}

// F6: the next font, as a font code under the cursor, which stays, so that
// F6 again steps the code on. On the end cell there is no byte to replace:
// the code is appended and the cursor moves on past it, as after a typed
// character, so that what is typed next follows the code; F6 again there
// steps on the code just placed.
void key_font() {
  int at = prog.adr_text;
  bool append = on_end_cell() && !(at > 0 && board::is_font_code(prog.text_buf[at - 1]));
  if (append && program_full()) {
    memory_full();
    return;
  }
  clr_cursor();
  app::beep();
  board::set_font(board::fonts.tek_font + 1);
  app::put_font();
  uint8_t code = static_cast<uint8_t>(board::CMD_FONT0 + board::fonts.tek_font);
  if (append)
    enter_byte(code, true);
  else
    board::put_byte(on_end_cell() ? at - 1 : at, code);
  redraw_keeping_font();
  if (append) kor_adr(1);
  set_cursor();
  files::fst.yes_edit = 1;
  app::limit(1);
}

// F7 and F8: the button pressed, a click, raised again; then the picker.
void key_picker(app::button b, const std::string& caption, void (*picker)()) {
  {
    board::font_scope f0(0);
    app::draw_button(b, caption, 1);
    app::beep();
    app::draw_button(b, caption, 0);
  }
  picker();
  app::limit(1);
}

void key_mark() {
  if (on_end_cell()) return;
  WorkBlock();
  put_text(prog.golova);
  app::test_font();
  set_cursor();
}

// Ctrl-D, Ctrl-F8, Ctrl-F9 with a block marked: the block message erased and
// the block unmarked, then the operation.
bool unmark() {
  if (blk.MarkBlock != 1) return false;
  clr_cursor();
  const app::box& w = app::boxes[app::board_box];
  type(vga::blue, vga::black, w.x, w.y, w.w, w.h, t_no_message);
  blk.MarkBlock = 0;
  return true;
}

// Any other key; true when it entered a character.
bool key_other(int k) {
  bool character = k >= 32 && k <= 255;
  bool entered = false;
  if (program_full() && (ed.vstavka == 1 || (character && on_end_cell()))) {
    memory_full();
  } else if (character) {
    clr_cursor();
    enter_byte(static_cast<uint8_t>(k), ed.vstavka == 1 || on_end_cell());
    redraw_keeping_font();
    if (prog.adr_text < prog.xvost) {
      kor_adr(1);
      app::test_font();
      set_cursor();
    }
    files::fst.yes_edit = 1;
    entered = true;
  }
  app::limit(1);
  return entered;
}

// Ctrl-Z and Ctrl-Y: a step of the history back or forward. The window is
// drawn afresh, as after a block deletion, so that no cell stays past the
// end; the block's message follows the block.
void key_undo(bool back) {
  const uint8_t marked = blk.MarkBlock;
  clr_cursor();
  if (back ? history::undo() : history::redo()) {
    app::fill(app::layout::editor_window, vga::light_grey);
    put_text(prog.golova);
    app::limit(1);
    app::test_font();
    if (blk.MarkBlock != marked) block_message(blk.MarkBlock == 1);
  }
  set_cursor();
}

// Ctrl-C: the marked block onto the clipboard, as readable program text;
// the block stays marked.
void key_copy() {
  const std::string bytes = marked_bytes();
  if (bytes.empty()) return;
  host::current().set_clipboard(clipboard_text(bytes));
  app::beep();
}

// Ctrl-V and Shift-Ins: the clipboard's text in front of the cursor, as
// typing in insert mode enters it; the cursor follows it.
void key_paste() {
  const pasted p = paste_of(host::current().clipboard());
  if (!p.refused.empty()) {
    app::editor_box(p.refused);
    return;
  }
  if (p.bytes.empty()) return;
  if (prog.xvost + static_cast<int>(p.bytes.size()) > board::capacity) {
    memory_full();
    return;
  }
  clr_cursor();
  const std::vector<uint8_t> bytes(p.bytes.begin(), p.bytes.end());
  board::insert_bytes(prog.adr_text, bytes);
  bool scrolled = false;
  for (size_t i = 0; i < bytes.size(); ++i) scrolled |= step_right();
  if (scrolled) app::fill(app::layout::editor_window, vga::light_grey);
  refresh();
}

// PgUp and PgDn: the cursor 31 rows up or down, or as many as Up and Down
// could step; the view moves as many rows with it, so that the cursor keeps
// its row on the screen, but never before the program's start.
void key_page(int dir) {
  const int can = dir < 0 ? prog.adr_text / cols : (prog.xvost - prog.adr_text) / cols;
  const int n = std::min(rows, can);
  if (n == 0) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(prog.adr_text + dir * n * cols);
  const int golova = std::max(0, prog.golova + dir * n * cols);
  prog.cury = static_cast<int16_t>(grid_y + (prog.adr_text - golova) / cols * cell_h);
  if (golova != prog.golova) {
    prog.golova = static_cast<int16_t>(golova);
    app::fill(app::layout::editor_window, vga::light_grey);
    put_text(prog.golova);
  }
  app::test_font();
  set_cursor();
}

// A press in the window: the cursor onto the cell pressed, or onto the end
// cell for a press past it. The view stays.
void key_click(const host::mouse_event& m) {
  const int at = cell_at(m.x, m.y);
  if (at < prog.golova || at == prog.adr_text) return;
  clr_cursor();
  prog.adr_text = static_cast<int16_t>(at);
  prog.curx = static_cast<int16_t>(grid_x + cell_w * ((at - prog.golova) % cols));
  prog.cury = static_cast<int16_t>(grid_y + cell_h * ((at - prog.golova) / cols));
  app::test_font();
  set_cursor();
}

void key_help() {
  clr_cursor();
  {
    board::font_scope f0(0);
    app::key_help(texts::t_keys);
  }
  set_cursor();
}

}  // namespace

// The end cell is a space after the program's last byte.
void open_program() {
  const uint8_t end_cell = ' ';
  board::insert_bytes(board::length(), {&end_cell, 1});
  ed.open = true;
}

// Without its end cell the program is what it was; with no byte left it is
// the empty program of start-up (xvost 0).
void close_program() {
  board::erase_bytes(prog.xvost, 1);
  if (prog.xvost < 0) prog.xvost = 0;
  ed.open = false;
}

const effects::cursor_moves& preview_cursor() {
  static constexpr effects::cursor_moves moves{kor_adr, set_cursor, clr_cursor};
  return moves;
}

void edit() {
  app::name_key(2);
  open_program();
  put_text(prog.golova);
  if (prog.adr_text > 0) {
    app::test_font();
  } else {
    board::set_font(0);
    app::put_font();
  }
  set_cursor();
  for (;;) {
    // A press on one of the editor's buttons is its key; one elsewhere
    // stays a press (key_click). A block command's second key is read as
    // the command's own key.
    host::mouse_event m;
    int k = app::wait_input(m);
    if (const int b = k == key::mouse ? app::button_key(m, true) : 0) k = b;
    k = app::block_key(k);
    // Whatever the key changes becomes a step of the history.
    const place from = history::before();
    bool typed = false;
    switch (k) {
      case key::left:
        key_left();
        break;
      case key::right:
        key_right();
        break;
      case key::up:
        key_up();
        break;
      case key::down:
        key_down();
        break;
      case key::home:
        key_home();
        break;
      case key::end:
        key_end();
        break;
      case key::backspace:
        key_backspace();
        break;
      case key::del:
        key_del();
        break;
      case key::ins:
        key_ins();
        break;
      case key::f6:
        key_font();
        break;
      case key::f7:
        key_picker(app::button::character, t_char, show_font);
        break;
      case key::f8:
        key_picker(app::button::command, t_mode, menu_rez);
        break;
      case key::ctrl_f7:
        key_mark();
        break;
      case key::ctrl_d:
        if (unmark()) {
          BlockDel();
          refresh();
        }
        break;
      case key::ctrl_f8:
        if (unmark()) {
          BlockCopy();
          refresh();
        }
        break;
      case key::ctrl_f9:
        if (unmark()) {
          put_text(prog.golova);
          app::test_font();
          set_cursor();
        }
        break;
      // The preview, from the cursor on.
      case key::f5:
        app::show_but(app::button::start, 1);
        app::beep();
        app::show_but(app::button::stop, 0);
        effects::imitat(preview_cursor());
        break;
      case key::close:  // the window closes: the editor closes on the way
      case key::esc:
        clr_cursor();
        app::beep();
        close_program();
        draw_end_text(vga::light_grey);
        app::limit(0);
        for (const app::area& a : app::layout::editor_frames) app::outline(a, vga::dark_grey);
        app::name_key(1);
        board::set_font(0);
        history::after(from);
        return;
      case key::ctrl_z:
        key_undo(true);
        break;
      case key::ctrl_y:
        key_undo(false);
        break;
      case key::ctrl_c:
        key_copy();
        break;
      case key::ctrl_v:
      case key::shift_ins:
        key_paste();
        break;
      case key::pgup:
        key_page(-1);
        break;
      case key::pgdn:
        key_page(1);
        break;
      case key::f12:
        key_help();
        break;
      case key::mouse:
        key_click(m);
        break;
      default:
        typed = key_other(k);
        break;
    }
    history::after(from, typed);
  }
}

}  // namespace editor
