// The simulated board: its line modes and geometry, the glyph buffer, the
// board frame that effects render a line into, and the dot and drum
// operations every effect builds on.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/kit.h"
#include "ui/layout.h"

namespace board {

// One cell of the board frame: its 8 dot rows, bit 7 the leftmost dot.
struct ekr {
  std::array<uint8_t, 8> y{};
};

// One step of the bubble schedule: the cells it rolls, k[0] .. k[num - 1].
struct tbs {
  uint8_t num;
  std::array<uint8_t, 16> k;
};

struct board_state {
  int16_t MX = 4;                   // dot width in pixels, always 4
  int16_t MY = 4;                   // dot height in pixels: 4, or 8 with both lines
  int16_t SV = 0;                   // the selected line: 0 upper, 1 lower
  std::array<uint8_t, 8> simbol{};  // the glyph fetched last
  std::array<ekr, 16> ekran{};      // the board frame: one line of 16 cells
};
extern board_state brd;

constexpr int win_x = app::layout::board_window.x1;  // the board window's top-left pixel
constexpr int win_y = app::layout::board_window.y1;
constexpr int lit = app::vga::light_red, dark = app::vga::black;  // dot colours

extern const std::array<tbs, 16> tab_rol;

// The current line's band: first pixel row T and the row B just below it.
inline int line_top() { return win_y + brd.SV * 8 * brd.MY; }
inline int line_bottom() { return win_y + (brd.SV + 1) * 8 * brd.MY; }

// Line modes the program selects.
void set_upper_line();
void set_lower_line();
void set_both_lines();

// The glyph of byte sim in the current font into simbol.
void get_simbol(uint8_t sim);
// Dot (x8, y8) of simbol: 12 lit, 0 dark.
uint8_t get_pixel(int x8, int y8);
// Frame dot (x8, y8), x8 0..127, y8 0..7: 12 lit, 0 dark.
uint8_t get_pixel_ekran(int x8, int y8);
// Renders program bytes text_buf[poz] .. text_buf[poz + 15] into the frame,
// each as its glyph; nothing is interpreted.
void form_ekran(int poz);
// Paints dot (x, y) of the current line, x 0..127, y 0..7.
void put_pixel(gfx::mode m, int color, int x, int y);
// Turns cell poz of the current line by one dot row, bringing in frame row
// kory of the cell at the top (down 1) or at the bottom (down 0).
void rolling(int poz, int kory, int down);
// A 3 x 3 pixel square with its top-left pixel at (x, y).
void p_pixel(gfx::mode m, int color, int x, int y);

}  // namespace board
