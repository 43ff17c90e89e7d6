// The character-by-character effects: the line as 16 cells, one at a time.
#include "board/program.h"
#include "board/simboard.h"
#include "effects/band.h"
#include "effects/effects.h"
#include "gfx/kit.h"

namespace effects {

using namespace band;
using board::dark;

namespace {

// The falling and rising family: cells taken from the right (or the left),
// each character dropping in from above (down) or climbing in from below,
// one dot row per step.
void into_cells(int poz, bool from_right, bool down) {
  board::form_ekran(poz + 1);
  for (int pz = 0; pz < 16; ++pz) {
    const int m = from_right ? 15 - pz : pz;
    const int baza = x1 + m * 8 * MX();
    // Why baza + 8 MX - 1 and not baza + 8 MX: the cell's own pixel columns
    // only. One column further is the first pixel column of the next cell,
    // which would be scrolled dark in every cell finished before.
    const int right = baza + 8 * MX() - 1;
    for (int x = 0; x < 8; ++x) {
      gfx::delay(20);
      if (down) {
        gfx::scrolldn(baza, T(), right, B(), MY(), dark);
        for (int j = 0; j < 8; ++j) copy_dot(8 * m + j, 7 - x, 8 * m + j, 0);
      } else {
        gfx::scrollup(baza, T(), right, B(), MY(), dark);
        for (int j = 0; j < 8; ++j) copy_dot(8 * m + j, x, 8 * m + j, 7);
      }
    }
  }
}

// Cell 0, the rectangle (20, T)-(19 + 8 MX, B), one dot column to the left.
void cell0_left() {
  gfx::scrolllt(x1, T(), x1 - 1 + 8 * MX(), B(), MX(), dark);
  gfx::delay(20);
}

}  // namespace

void mode3(int poz) { into_cells(poz, true, true); }
void mode8(int poz) { into_cells(poz, false, true); }
void mode4(int poz) { into_cells(poz, false, false); }
void mode6(int poz) { into_cells(poz, true, false); }

void mode11(int poz) {
  board::form_ekran(poz + 1);
  for (int pz = 0; pz < 16; ++pz) {
    gfx::delay(60);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) copy_dot(8 * pz + c, r);
  }
}

void mode12() {
  for (int pz = 0; pz < 16; ++pz) {
    gfx::delay(80);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) board::put_pixel(gfx::mode::set, dark, 8 * pz + c, r);
  }
}

void mode13(int poz) {
  const int cell_px = 8 * MX();
  for (int pz = 0; pz < 16; ++pz) {
    const uint8_t ch = board::prog.text_buf[poz + 1 + pz];
    if (ch == ' ') continue;
    board::get_simbol(ch);
    for (int x = 0; x < 8; ++x) {
      gfx::scrolllt(x2 - cell_px, T(), x2, B(), MX(), dark);
      for (int y = 0; y < 8; ++y) board::put_pixel(gfx::mode::set, board::get_pixel(x, y), 127, y);
      gfx::delay(20);
    }
    for (int n = 0; n < 15 - pz; ++n) {
      gfx::scrolllt(x1 + pz * cell_px, T(), x2, B(), cell_px, dark);
      gfx::delay(20);
    }
  }
}

void mode14() {
  for (int n = 0; n < 8; ++n) cell0_left();
  for (int k = 1; k <= 16; ++k) {
    for (int n = 0; n < k - 1; ++n) {
      gfx::scrolllt(x1, T(), x1 - 1 + k * 8 * MX(), B(), 8 * MX(), dark);
      gfx::delay(20);
    }
    for (int n = 0; n < 8; ++n) cell0_left();
  }
}

}  // namespace effects
