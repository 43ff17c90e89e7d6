/*
 * Draws the program as a grid of cells starting at golova and keeps the cursor in step with it.
 * The fields adr_text, golova, curx and cury describe one position between them, so a change to
 * one must be matched in the others. A move runs clr_cursor, kor_adr and set_cursor in that order,
 * because the pixels saved under the cursor go back at the current curx and cury.
 */
#include "editor/view.h"

#include <algorithm>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/block_state.h"
#include "screen/screen.h"
#include "ui/layout.h"

namespace editor {

namespace vga = app::vga;

view_state view;
block_state blk;

namespace {

using board::prog;

// One byte as a one-character string; 0 gives the empty string.
std::string_view one(const uint8_t& b) {
  // The view points at b itself, so b must outlive the drawing call.
  return b == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(&b), 1);
}

// x + (span - n * fontwidth + 1) / 2, the halving done on the unsigned 16-bit value.
int centre_x(int x, int span, int n) {
  // A span of 100 with five 8-pixel characters gives 61, halved to 30.
  uint16_t across = static_cast<uint16_t>(span - n * app::scr.fontwidth + 1);
  return static_cast<int16_t>(x + across / 2);
}

}  // namespace

void put_text(int addr) {
  // The font in force at the first cell drawn, the cell's own byte counted.
  board::set_font(std::max(board::font_before(addr + 1), 0));
  app::put_font();

  int x = grid_x, y = grid_y, operand = 0;
  for (int i = addr; i <= prog.xvost && i < board::buf_size; ++i) {
    uint8_t b = prog.text_buf[i];
    int fg, bg;
    // The marked block outranks the operand colours, but operand still counts down beneath it, so
    // the yellow resumes correctly after the block.
    if (blk.MarkBlock == 1 && blk.BegBlock <= i && i <= blk.EndBlock)
      fg = 15, bg = 1;
    else if (operand > 0)
      fg = 0, bg = 14;
    else if (b >= 32)
      fg = 12, bg = 0;
    else
      fg = 0, bg = 7;
    gfx::drwstring(gfx::mode::set, fg, bg, one(b), x, y);
    if (operand > 0) --operand;
    // Switched after drawing, so a font code acts from the next cell on.
    if (board::is_font_code(b)) board::set_font(b - board::CMD_FONT0);
    // The next 16 bytes are marked black on yellow.
    if (board::marks_operand(b) && operand == 0) operand = board::operand_len;
    x += cell_w;
    if (x > last_x) {
      x = grid_x;
      y += cell_h;
      if (y > last_y) break;
    }
  }
}

void set_cursor() {
  int adr = prog.adr_text;
  const uint8_t& b = prog.text_buf[adr >= 0 && adr < board::buf_size ? adr : 0];
  // Saved before the highlight is drawn; a second call on the same cell without clr_cursor would
  // save the highlight itself.
  gfx::blkget(prog.curx, prog.cury, prog.curx + 8, prog.cury + 8, view.blkcur);
  gfx::drwstring(gfx::mode::set, vga::black, vga::light_cyan, one(b), prog.curx, prog.cury);
  if (b >= 1 && b <= 31) draw_rez(b);
}

void clr_cursor() {
  gfx::blkput(gfx::mode::set, prog.curx, prog.cury, view.blkcur);
  app::fill(app::layout::code_name_line, vga::black);
}

void draw_end_text(int color) {
  // With xvost 120 and golova 50, d is 71: column 21 of the second row.
  int d = prog.xvost - prog.golova + 1;
  if (d > cells) return;
  // The empty program once the editor has closed (xvost 0, no byte) had its
  // end cell at 0; in every other case the cell after xvost was the end cell.
  int x = grid_x + cell_w * (d % cols) - (prog.text_buf[0] == 0 ? cell_w : 0);
  int y = grid_y + cell_h * (d / cols);
  gfx::drwfillbox(gfx::mode::set, color, x, y, x + 8, y + 8);
}

void type(int sim, int fon, int x, int y, int dx, int dy, std::string_view text) {
  {
    board::font_scope f0(0);
    int n = static_cast<int>(text.size());
    int textx = centre_x(x, dx, n);
    int texty = y + 1 + (dy - app::scr.fontheight + 1) / 2;
    gfx::drwstring(gfx::mode::set, sim, fon, text, textx + 1, texty + 1);
  }
  // Runs after the font 0 scope has ended, so it works with the caller's font.
  app::put_font();
}

void draw_rez(uint8_t kod) {
  const board::box_text* row = board::find_rezim(kod);
  if (row == nullptr) return;
  const app::area& line = app::layout::code_name_line;
  type(vga::white, vga::black, line.x1, line.y1, line.x2 - line.x1, line.y2 - line.y1, row->k);
}

// put_text changes the current font as it meets font codes; the scope puts back the one in force
// before.
void redraw_keeping_font() {
  board::font_scope kept(board::fonts.tek_font);
  put_text(prog.golova);
}

int cell_at(int x, int y) {
  const app::area& w = app::layout::editor_window;
  if (x < w.x1 || x > w.x2 || y < w.y1 || y > w.y2) return -1;
  const int col = std::clamp((x - grid_x) / cell_w, 0, cols - 1);
  const int row = std::clamp((y - grid_y) / cell_h, 0, rows - 1);
  // With golova 100, row 2 and column 7 give 207, or xvost if that is smaller.
  return std::min(prog.golova + cols * row + col, static_cast<int>(prog.xvost));
}

void scroll_redraw(bool clear_bottom_row) {
  // Text scrolled up may end before the bottom row is full, and put_text stops at the end cell, so
  // old characters would stay there.
  if (clear_bottom_row) app::fill(app::layout::editor_last_row, vga::light_grey);
  redraw_keeping_font();
}

// Forward steps are not checked against xvost here; the pickers compare adr_text with it first.
void kor_adr(int kor) {
  if (kor > 0) {
    prog.adr_text = static_cast<int16_t>(prog.adr_text + kor);
    if (prog.curx + cell_w * kor <= last_x) {
      prog.curx = static_cast<int16_t>(prog.curx + cell_w * kor);
      return;
    }
    // Wraps by one row at most, hence the limit of 50: from column 48, a kor of 5 lands in column
    // 3.
    prog.curx = static_cast<int16_t>(prog.curx + cell_w * (kor - cols));
    if (prog.cury < last_y) {
      prog.cury = static_cast<int16_t>(prog.cury + cell_h);
      return;
    }
    prog.golova = static_cast<int16_t>(prog.golova + cols);
    scroll_redraw(true);
    return;
  }
  if (prog.adr_text == 0) return;
  prog.adr_text = static_cast<int16_t>(prog.adr_text - 1);
  if (prog.curx > grid_x) {
    prog.curx = static_cast<int16_t>(prog.curx - cell_w);
    return;
  }
  prog.curx = last_x;
  if (prog.cury > grid_y) {
    prog.cury = static_cast<int16_t>(prog.cury - cell_h);
    return;
  }
  // The cursor stays in the top row, now at its last column, while the text moves down a row.
  prog.golova = static_cast<int16_t>(prog.golova - cols);
  scroll_redraw(false);
}

}  // namespace editor
