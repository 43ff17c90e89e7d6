/*
 * Turns palette frames into window pixels. paint takes a rectangle such as changed finds and a
 * placement such as place computes, and writes each frame pixel as a square through a table of
 * pixel values. to_frame goes the other way, from window to frame. No state is kept between calls.
 */
#include "host/present.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host {

namespace {

// Only the low 6 bits count, as on the VGA's colour converter.
uint32_t widen(uint8_t v) {
  v &= 63;
  return static_cast<uint32_t>((v << 2) | (v >> 4));
}

}  // namespace

uint32_t to_argb(gfx::RGB c) {
  return 0xFF000000u | widen(c.r) << 16 | widen(c.g) << 8 | widen(c.b);
}

placement place(int w, int h) {
  placement p;
  // A 1500 x 1000 window gives min(2, 2) = 2, and so the corner (110, 20).
  p.k = std::max(1, std::min(w / gfx::screen_w, h / gfx::screen_h));
  p.x = (w - gfx::screen_w * p.k) / 2;
  p.y = (h - gfx::screen_h * p.k) / 2;
  return p;
}

bool to_frame(const placement& p, int wx, int wy, int& x, int& y) {
  // Tested before dividing, because division rounds towards zero: at scale 2, one pixel left of
  // the picture would give -1 / 2 = 0, a valid column.
  if (wx < p.x || wy < p.y) return false;
  x = (wx - p.x) / p.k;
  y = (wy - p.y) / p.k;
  return x < gfx::screen_w && y < gfx::screen_h;
}

dirty changed(const gfx::Frame& a, const gfx::Frame& b) {
  dirty d;
  const uint8_t* pa = a.px.data();
  const uint8_t* pb = b.px.data();
  for (int y = 0; y < gfx::screen_h; ++y) {
    const uint8_t* ra = pa + y * gfx::screen_w;
    const uint8_t* rb = pb + y * gfx::screen_w;
    if (std::memcmp(ra, rb, gfx::screen_w) == 0) continue;
    // The rows are known to differ, so both scans stop inside the row without a bounds check.
    int x1 = 0, x2 = gfx::screen_w - 1;
    while (ra[x1] == rb[x1]) ++x1;
    while (ra[x2] == rb[x2]) --x2;
    if (d.empty()) {
      d = {x1, y, x2, y};
    } else {
      d.x1 = std::min(d.x1, x1);
      d.x2 = std::max(d.x2, x2);
      // Rows are visited downwards, so y1 stays at the first differing row and y2 takes the
      // latest.
      d.y2 = y;
    }
  }
  return d;
}

window_rect paint(const gfx::Frame& f, const dirty& r, const placement& p,
                  const std::array<uint32_t, 256>& lut, const pixels& out) {
  if (r.empty()) return {};
  // The window pixels of the rectangle, cut to the buffer.
  const int wx1 = std::max(0, p.x + r.x1 * p.k), wy1 = std::max(0, p.y + r.y1 * p.k);
  const int wx2 = std::min(out.w - 1, p.x + (r.x2 + 1) * p.k - 1);
  const int wy2 = std::min(out.h - 1, p.y + (r.y2 + 1) * p.k - 1);
  if (wx1 > wx2 || wy1 > wy2) return {};
  const size_t row_bytes = static_cast<size_t>(wx2 - wx1 + 1) * out.bpp;
  int last_sy = -1;
  for (int wy = wy1; wy <= wy2; ++wy) {
    const int sy = (wy - p.y) / p.k;
    uint8_t* dst =
        out.data + static_cast<size_t>(wy) * out.pitch + static_cast<size_t>(wx1) * out.bpp;
    // The rows of one frame row are alike: the first is painted, the others copied.
    if (sy == last_sy) {
      // last_sy starts at -1, so the first row is painted in full and the row above is there to
      // copy.
      std::memcpy(dst, dst - out.pitch, row_bytes);
      continue;
    }
    last_sy = sy;
    const uint8_t* src = f.px.data() + sy * gfx::screen_w;
    int sx = (wx1 - p.x) / p.k;
    int left = p.k - (wx1 - p.x) % p.k;  // window pixels left of frame pixel sx
    uint32_t v = lut[src[sx]];
    for (int wx = wx1; wx <= wx2; ++wx) {
      if (out.bpp == 4) {
        std::memcpy(dst, &v, 4);
      } else {
        for (int b = 0; b < out.bpp; ++b) dst[b] = static_cast<uint8_t>(v >> (8 * b));
      }
      dst += out.bpp;
      // The wx < wx2 test stops src being read past the last pixel needed.
      if (--left == 0 && wx < wx2) {
        v = lut[src[++sx]];
        left = p.k;
      }
    }
  }
  return {wx1, wy1, wx2 - wx1 + 1, wy2 - wy1 + 1};
}

}  // namespace host
