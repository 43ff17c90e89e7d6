// The line transitions: effects that treat the current line as one picture.
#include "board/program.h"
#include "board/simboard.h"
#include "effects/band.h"
#include "effects/effects.h"
#include "gfx/kit.h"

namespace effects {

using namespace band;
using board::dark;
using board::lit;

void mode0() { gfx::drwfillbox(gfx::mode::set, dark, x1, T(), x2, B()); }

void mode1(int poz) {
  board::form_ekran(poz + 1);
  for (int s = 0; s < 64; ++s) {
    gfx::delay(20);
    gfx::scrolllt(x1, T(), 275, B(), MX(), dark);
    gfx::scrollrt(276, T(), x2, B(), MX(), dark);
    for (int r = 0; r < 8; ++r) copy_dot(s, r, 63, r);
    for (int r = 0; r < 8; ++r) copy_dot(127 - s, r, 64, r);
  }
  // Why no closing 1-pixel scroll of the right half: after the 64 steps the
  // frame columns already stand in their own dot columns, and one more pixel
  // would split every dot of the right half across two columns.
}

void mode2() {
  // 65 steps, not 64: the halves are 257 and 256 pixels wide.
  for (int s = 0; s < 65; ++s) {
    gfx::delay(20);
    gfx::scrollrt(x1, T(), 276, B(), MX(), dark);
    gfx::scrolllt(277, T(), x2, B(), MX(), dark);
  }
}

// The band rectangles of Rising and Falling line reach row B, one pixel row
// below the line: in the upper-line mode pixel row 436 of the lower line moves
// with the upper line, as the system has it.
void mode7(int poz) {
  board::form_ekran(poz + 1);
  for (int s = 0; s < 8; ++s) {
    gfx::delay(40);
    gfx::scrollup(x1, T(), x2, B(), MY(), dark);
    for (int c = 0; c < 128; ++c) copy_dot(c, s, c, 7);
  }
}

void mode9(int poz) {
  board::form_ekran(poz + 1);
  for (int s = 0; s < 8; ++s) {
    gfx::delay(20);
    gfx::scrolldn(x1, T(), x2, B(), MY(), dark);
    for (int c = 0; c < 128; ++c) copy_dot(c, 7 - s, c, 0);
  }
}

void mode10(int poz) {
  constexpr int win_x2 = x2, win_y2 = board::win_y + 63;
  board::form_ekran(poz + 1);
  // Each block takes exactly its rectangle: 513 x (8 MY + 1) + 4 bytes for the
  // band, 513 x 64 + 4 for the window.
  gfx::blkget(x1, T(), x2, B(), fx.blkdata);
  copy_frame();
  gfx::blkget(x1, board::win_y, win_x2, win_y2, fx.blkdata1);
  for (int n = 0; n < 10; ++n) {
    gfx::delay(300);
    gfx::blkput(gfx::mode::set, x1, T(), fx.blkdata);
    gfx::delay(300);
    gfx::blkput(gfx::mode::set, x1, board::win_y, fx.blkdata1);
  }
  gfx::RasterBlock().swap(fx.blkdata);  // released, not just emptied
  gfx::RasterBlock().swap(fx.blkdata1);
}

void mode15(int poz) {
  board::form_ekran(poz + 1);
  copy_frame();
}

void mode22(int poz) {
  board::form_ekran(poz + 1);
  for (int c = 0; c < 128; ++c) {
    for (int r = 0; r < 8; ++r) board::put_pixel(gfx::mode::set, lit, c, r);
    gfx::delay(40);
    for (int r = 0; r < 8; ++r) copy_dot(c, r);
  }
}

void mode23(int poz) {
  std::array<uint8_t, 120> table = rnd;
  int num = 0;
  board::form_ekran(poz + 1);
  for (int takt = 0; takt < 15; ++takt) {
    gfx::delay(60);
    for (int r = 0; r < 8; ++r) {
      uint8_t maska = table[num++];
      for (int b = 0; b < 8; ++b, maska = static_cast<uint8_t>(maska << 1))
        if (maska & 0x80)
          for (int m = 0; m < 16; ++m) copy_dot(8 * m + b, r);
    }
  }
}

}  // namespace effects
