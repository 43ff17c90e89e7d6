/*
 * Draws the simulated board from the program's bytes. form_ekran fetches 16 glyphs through
 * get_simbol into the frame brd.ekran, get_pixel_ekran reads single dots from it, and put_pixel
 * and rolling paint them as boxes of MX x MY pixels. The line mode set last decides where those
 * boxes land and how high they are.
 */
#include "board/simboard.h"

#include "board/fonts.h"
#include "board/program.h"
#include "gfx/kit.h"

namespace board {

board_state brd;

const std::array<tbs, 16> tab_rol = {{
    {2, {7, 8}},
    {4, {6, 7, 8, 9}},
    {6, {5, 6, 7, 8, 9, 10}},
    {8, {4, 5, 6, 7, 8, 9, 10, 11}},
    {10, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {12, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {13, {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}},
    {12, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}},
    {10, {0, 1, 2, 3, 4, 11, 12, 13, 14, 15}},
    {8, {0, 1, 2, 3, 12, 13, 14, 15}},
    {6, {0, 1, 2, 13, 14, 15}},
    {4, {0, 1, 14, 15}},
    {3, {0, 14, 15}},
    {2, {15, 15}},
}};

void set_upper_line() {
  brd.SV = 0;
  brd.MX = 4;
  brd.MY = 4;
}

void set_lower_line() {
  brd.SV = 1;
  brd.MX = 4;
  brd.MY = 4;
}

void set_both_lines() {
  brd.SV = 0;
  brd.MX = 4;
  brd.MY = 8;
}

void get_simbol(uint8_t sim) {
  const auto& f = fonts.font[fonts.tek_font & 3];
  for (int r = 0; r < 8; ++r) brd.simbol[r] = f.data[16 * sim + r];
}

uint8_t get_pixel(int x8, int y8) {
  // Dot 0 is shifted down by 7 places, so it reads bit 7, the leftmost.
  return (brd.simbol[y8 & 7] >> (7 - (x8 & 7))) & 1 ? lit : dark;
}

uint8_t get_pixel_ekran(int x8, int y8) {
  return (brd.ekran[(x8 >> 3) & 15].y[y8 & 7] >> (7 - (x8 & 7))) & 1 ? lit : dark;
}

void form_ekran(int poz) {
  for (int m = 0; m < 16; ++m) {
    int i = poz + m;
    // Cells before or behind the buffer get the glyph of byte 0, so poz may be negative: poz = -3
    // fills cells 0 to 2 that way.
    get_simbol(i >= 0 && i < buf_size ? prog.text_buf[i] : 0);
    brd.ekran[m].y = brd.simbol;
  }
}

// A dot is MX x MY pixels; one filled box paints exactly those points.
void put_pixel(gfx::mode m, int color, int x, int y) {
  int px = win_x + x * brd.MX, py = line_top() + y * brd.MY;
  gfx::drwfillbox(m, color, px, py, px + brd.MX - 1, py + brd.MY - 1);
}

void rolling(int poz, int kory, int down) {
  int x1 = win_x + poz * 8 * brd.MX;
  int x2 = x1 + 8 * brd.MX - 1;
  // The scroll moves the cell by one dot row and frees row 0 (down) or row 7 (up), which the loop
  // below paints from the frame.
  int row = down == 1 ? 0 : 7;
  if (down == 1)
    gfx::scrolldn(x1, line_top(), x2, line_bottom(), brd.MY, dark);
  else
    gfx::scrollup(x1, line_top(), x2, line_bottom(), brd.MY, dark);
  for (int b = 0; b < 8; ++b)
    put_pixel(gfx::mode::set, get_pixel_ekran(8 * poz + b, kory), 8 * poz + b, row);
}

void p_pixel(gfx::mode m, int color, int x, int y) {
  gfx::drwfillbox(m, color, x, y, x + 2, y + 2);
}

}  // namespace board
