// The frame as the window shows it: 8-bit palette indexes with a palette of
// 6-bit channels become the window's pixels, the picture at a whole scale,
// centred, and only what changed painted again.
#pragma once

#include <array>
#include <cstdint>

#include "host/frame.h"

namespace host {

// One palette entry as an opaque ARGB pixel; each 6-bit channel v becomes
// (v << 2) | (v >> 4), so 0 stays 0 and 63 becomes 255.
uint32_t to_argb(gfx::RGB colour);

// Where the picture stands in a window of w x h pixels: the largest whole
// scale that fits (at least 1, nearest pixels), and the top-left corner that
// centres it (negative when the window is smaller than the picture).
struct placement {
  int k = 1;
  int x = 0, y = 0;
  bool operator==(const placement&) const = default;
};
placement place(int w, int h);

// The frame pixel (x, y) under the window pixel (wx, wy) of the placement;
// false for a window pixel beside the picture.
bool to_frame(const placement& p, int wx, int wy, int& x, int& y);

// A rectangle of frame pixels, inclusive of both corners; empty when x1 > x2.
struct dirty {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  bool empty() const { return x1 > x2 || y1 > y2; }
  bool operator==(const dirty&) const = default;
};
constexpr dirty whole_frame{0, 0, gfx::screen_w - 1, gfx::screen_h - 1};

// The smallest rectangle outside which the pixels of the two frames agree.
dirty changed(const gfx::Frame& a, const gfx::Frame& b);

// A window's pixel buffer: width w and height h, pitch bytes a row, bpp
// bytes a pixel (1 to 4, the low bytes of a pixel value, little-endian).
struct pixels {
  uint8_t* data = nullptr;
  int w = 0, h = 0, pitch = 0, bpp = 4;
};

// Paints the frame's rectangle r into out as the placement puts it, each
// frame pixel a k x k square of lut[index]; what falls outside out is cut.
// Returns the window rectangle painted (x, y, w, h; w 0 when none).
struct window_rect {
  int x = 0, y = 0, w = 0, h = 0;
};
window_rect paint(const gfx::Frame& f, const dirty& r, const placement& p,
                  const std::array<uint32_t, 256>& lut, const pixels& out);

}  // namespace host
