// The rotation and drum effects: the text turned over like a sign or a drum.
#include "board/program.h"
#include "board/simboard.h"
#include "effects/band.h"
#include "effects/effects.h"
#include "gfx/kit.h"

namespace effects {

using namespace band;
using board::brd;
using board::dark;

namespace {

// Horizontal rotation's halves: the upper one (20, T)-(532, T + 4 MY - 1),
// the lower one (20, T + 4 MY)-(532, B), which reaches row B as the band does.
void halves_close() {
  const int mid = T() + 4 * MY();
  for (int n = 0; n < 4; ++n) {
    gfx::scrolldn(x1, T(), x2, mid - 1, MY(), dark);
    gfx::scrollup(x1, mid, x2, B(), MY(), dark);
    gfx::delay(40);
  }
}

// Opens from rows 3 and 4 outward; back shows the text upside down.
void halves_open(bool back) {
  const int mid = T() + 4 * MY();
  for (int y = 0; y < 4; ++y) {
    gfx::scrollup(x1, T(), x2, mid - 1, MY(), dark);
    gfx::scrolldn(x1, mid, x2, B(), MY(), dark);
    for (int c = 0; c < 128; ++c) {
      copy_dot(c, back ? 7 - y : y, c, 3);
      copy_dot(c, back ? y : 7 - y, c, 4);
    }
    gfx::delay(40);
  }
}

uint8_t mirrored(uint8_t b) {
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) out = static_cast<uint8_t>(out | (0x80 >> i));
  return out;
}

// Frame rows of cell m one place down (y[7] <- y[6] ... y[1] <- y[0]) or up.
void shift_rows(int m, bool down) {
  auto& y = brd.ekran[m].y;
  if (down)
    for (int r = 7; r > 0; --r) y[r] = y[r - 1];
  else
    for (int r = 0; r < 7; ++r) y[r] = y[r + 1];
}

void bubble(int poz, bool down) {
  board::form_ekran(poz + 1);
  for (const board::tbs& step : board::tab_rol) {
    for (int i = 0; i < step.num; ++i) {
      const int cell = step.k[i];
      board::rolling(cell, down ? 7 : 0, down ? 1 : 0);
      shift_rows(cell, down);
    }
    gfx::delay(30);
  }
}

}  // namespace

void mode24(int poz) {
  board::form_ekran(poz + 1);
  copy_frame();
  gfx::delay(500);
  for (int takt = 0; takt < 5; ++takt) {
    gfx::delay(500);
    halves_close();
    halves_open(true);
    gfx::delay(500);
    halves_close();
    halves_open(false);
  }
}

void mode5(int poz) {
  board::form_ekran(poz + 1);
  for (auto& cell : brd.ekran)
    for (auto& row : cell.y) row = mirrored(row);
  copy_frame();
  board::form_ekran(poz + 1);
  gfx::delay(500);
  for (int m = 0; m < 16; ++m) {
    const int cx = x1 + m * 8 * MX();
    gfx::delay(50);
    // These rectangles stand as the system computes them: 32 m and 16 in
    // place of m 8 MX and 4 MX, equal while MX is 4. The closing pair leaves
    // three pixel columns of dot 3 alone, and the scrolls of dots 4 to 7 reach
    // the next cell's first pixel column; the opening replaces all 32 pixel
    // columns of the cell all the same, and the next cell's turn its own.
    for (int n = 0; n < MY(); ++n) {
      gfx::scrolllt(cx + 4 * MX(), T(), x1 + 32 * m + 8 * MX(), B(), MX(), dark);
      gfx::scrollrt(cx, T(), x1 + 32 * m + 3 * MX(), B(), MX(), dark);
      gfx::delay(40);
    }
    for (int x = 0; x < 4; ++x) {
      gfx::scrollrt(cx + 16, T(), cx + 8 * MX(), B(), MX(), dark);
      gfx::scrolllt(cx, T(), cx + 4 * MX() - 1, B(), MX(), dark);
      for (int r = 0; r < 8; ++r) {
        copy_dot(8 * m + x, r, 8 * m + 3, r);
        copy_dot(8 * m + 7 - x, r, 8 * m + 4, r);
      }
      gfx::delay(40);
    }
  }
}

void mode18(int poz) { bubble(poz, true); }
void mode20(int poz) { bubble(poz, false); }

void mode21(int poz) {
  board::form_ekran(poz + 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; x += 2) {
      board::rolling(x, 7 - y, 1);
      board::rolling(x + 1, y, 0);
    }
    gfx::delay(30);
  }
}

}  // namespace effects
