// The editor window: the program as a grid of 50 x 31 character cells, the
// cursor on it, the command name under it, and the stepping of the position
// with the cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/kit.h"
#include "ui/layout.h"

namespace editor {

// The grid of the main screen's layout, in the editor's words.
constexpr int cols = app::layout::grid_cols, rows = app::layout::grid_rows, cells = cols * rows;
constexpr int grid_x = app::layout::grid_x, grid_y = app::layout::grid_y;  // the first cell's pixel
constexpr int cell_w = app::layout::cell_w, cell_h = app::layout::cell_h;  // the cell pitch
constexpr int last_x = grid_x + cell_w * (cols - 1);  // the last column's pixel, 442
constexpr int last_y = grid_y + cell_h * (rows - 1);  // the last row's pixel, 350

struct view_state {
  gfx::RasterBlock blkcur;  // the screen under the cursor cell while it is shown
};
extern view_state view;

// Draws the program from index addr into the window; leaves the font in force
// at the last cell drawn current.
void put_text(int addr);
// Shows the cursor on the cell (curx, cury), and the command's name for a
// command code; removes it.
void set_cursor();
void clr_cursor();
// Blanks in colour the cell where the end cell stood before the program
// shrank by one: the cell after xvost, or cell 0 for the empty program.
void draw_end_text(int color);
// text centred in the rectangle (x, y, dx, dy), sim on fon, in font 0.
void type(int sim, int fon, int x, int y, int dx, int dy, std::string_view text);
// Shows the name of command kod in the code name line under the window.
void draw_rez(uint8_t kod);
// Moves the position by kor (1..50, or -1) and the cursor cell with it,
// scrolling the window by a row when the cursor leaves it.
void kor_adr(int kor);

// The index of the cell at the screen's pixel (x, y) of the editor window
// (its margins count as the cells beside them); past the end cell, the end
// cell's. -1 outside the window.
int cell_at(int x, int y);

// Redraws the window from golova, the current font kept across it.
void redraw_keeping_font();
// The window's bottom-row strip cleared, then the text redrawn from golova
// with the current font kept across: the one-row scroll's redraw.
void scroll_redraw(bool clear_bottom_row);

}  // namespace editor
