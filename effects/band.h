// What the effect routines share: the current line's band as they pass it to
// the kit, and the copying of frame dots into the line. Private to effects/.
#pragma once

#include "board/simboard.h"

namespace effects::band {

// The band's left edge and the right edge the effects pass to the kit: one
// pixel column beyond the last dot column (531), as the system computes it.
constexpr int x1 = board::win_x;
constexpr int x2 = app::layout::board_window.x2 + 1;

inline int T() { return board::line_top(); }
inline int B() { return board::line_bottom(); }
inline int MX() { return board::brd.MX; }
inline int MY() { return board::brd.MY; }

// Paints dot (c2, r2) of the line in the colour of frame dot (c, r).
inline void copy_dot(int c, int r, int c2, int r2) {
  board::put_pixel(gfx::mode::set, board::get_pixel_ekran(c, r), c2, r2);
}
inline void copy_dot(int c, int r) { copy_dot(c, r, c, r); }

// All 1024 frame dots into the line, rows 0 to 7, each from column 0 to 127.
inline void copy_frame() {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 128; ++c) copy_dot(c, r);
}

}  // namespace effects::band
