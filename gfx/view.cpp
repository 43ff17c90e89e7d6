#include "gfx/view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace gfx {

namespace {

// The colours of the leds look, as the nearest colours of the VGA palette to
// these: the gap, a lit LED, the spot of light on it, an unlit one.
constexpr uint32_t gap_rgb = 0x000000, lit_rgb = 0xFF1000, shine_rgb = 0xFF8080, dim_rgb = 0x400000;

// The colour of colours nearest to rgb (0xRRGGBB) by the sum of the squares
// of the channels' differences; the first of equals (black is 0, not 16).
uint8_t nearest(const gif_colours& colours, uint32_t rgb) {
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int i = 0; i < 256; ++i) {
    int64_t d = 0;
    for (int k = 0; k < 3; ++k) {
      const int64_t e = colours[3 * i + k] - static_cast<int64_t>(rgb >> (16 - 8 * k) & 0xFF);
      d += e * e;
    }
    if (d < best_d) best = i, best_d = d;
  }
  return static_cast<uint8_t>(best);
}

// How much of pixel (x, y) lies in the disc of radius r about (cx, cy): the
// points of a 16 x 16 grid over it that do, of 256. Lengths are in 32nds of
// a pixel, and the grid stands alike in every pixel, half a step in from its
// edges, so that a disc centred in the tile is exactly symmetric.
int cover(int x, int y, int cx, int cy, int r) {
  int n = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      const int dx = 32 * x + 2 * i + 1 - cx, dy = 32 * y + 2 * j + 1 - cy;
      n += dx * dx + dy * dy <= r * r;
    }
  return n;
}

// The two tiles of n x n pixels of the leds look: lit, then dim. A pixel
// belongs to the disc when more than half of it does. The disc leaves a gap
// of a quarter of the tile, and never less than a pixel on either side; the
// spot of light, a third of the disc across, sits up and left of its centre
// by a fifth of the disc each way.
std::vector<uint8_t> led_tiles(int n, const gif_colours& colours) {
  const uint8_t gap = nearest(colours, gap_rgb), lit = nearest(colours, lit_rgb),
                shine = nearest(colours, shine_rgb), dim = nearest(colours, dim_rgb);
  const int d = n - std::max(2, n / 4);
  const int c = 16 * n, r = 16 * d;
  const int spot = c - 32 * d / 5, spot_r = 16 * d / 3;
  std::vector<uint8_t> tiles(2 * n * n, gap);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (cover(x, y, c, c, r) <= 128) continue;
      const bool shines = n >= 8 && cover(x, y, spot, spot, spot_r) > 128;
      tiles[y * n + x] = shines ? shine : lit;
      tiles[n * n + y * n + x] = dim;
    }
  return tiles;
}

}  // namespace

gif_colours vga_colours() {
  gif_colours c{};
  const Palette& pal = vga_palette();
  for (int i = 0; i < 256; ++i) {
    c[3 * i] = static_cast<uint8_t>(pal[i].r << 2 | pal[i].r >> 4);
    c[3 * i + 1] = static_cast<uint8_t>(pal[i].g << 2 | pal[i].g >> 4);
    c[3 * i + 2] = static_cast<uint8_t>(pal[i].b << 2 | pal[i].b >> 4);
  }
  return c;
}

view_picture::view_picture(const gif_view& v) : leds_(v.look == gif_look::leds), dark_(v.dark) {
  x_ = std::clamp(v.x1, 0, screen_w - 1);
  y_ = std::clamp(v.y1, 0, screen_h - 1);
  const int rw = std::max(1, std::clamp(v.x2, 0, screen_w - 1) - x_ + 1);
  const int rh = std::max(1, std::clamp(v.y2, 0, screen_h - 1) - y_ + 1);
  cell_ = std::clamp(v.cell_px, 1, std::min(rw, rh));
  dot_ = leds_ ? std::clamp(v.dot_px, 4, 16) : std::clamp(v.dot_px, 1, 64);
  w_ = rw / cell_ * dot_;
  h_ = rh / cell_ * dot_;
  for (int x = 0; x < w_; ++x) column_.push_back(x_ + x / dot_ * cell_ + cell_ / 2);
  if (leds_) {
    const std::vector<uint8_t> tiles = led_tiles(dot_, vga_colours());
    bands_.resize(2 * static_cast<size_t>(dot_) * w_);
    for (size_t y = 0; y < 2 * static_cast<size_t>(dot_); ++y)
      for (int x = 0; x < w_; x += dot_)
        std::copy_n(tiles.begin() + y * dot_, dot_, bands_.begin() + y * w_ + x);
  }
}

void view_picture::paint(const Frame& frame, uint8_t* px) const {
  if (leds_) {
    // Each row of cells as runs of cells alike, each copied row by row from
    // the same cells of the row all lit or all dim.
    struct run {
      int x, w;  // its first column and its width, in pixels
      bool dim;
    };
    std::array<run, screen_w> runs;
    const int half = cell_ / 2;
    const size_t band = static_cast<size_t>(dot_) * w_;
    for (int cy = 0; cy < h_ / dot_; ++cy) {
      const uint8_t* src = frame.px.data() + (y_ + cy * cell_ + half) * screen_w;
      int count = 0;
      for (int x = 0; x < w_; x += dot_) {
        const bool dim = src[column_[x]] == dark_;
        if (count > 0 && runs[count - 1].dim == dim)
          runs[count - 1].w += dot_;
        else
          runs[count++] = {x, dot_, dim};
      }
      uint8_t* row = px + cy * band;
      for (int r = 0; r < dot_; ++r, row += w_)
        for (int i = 0; i < count; ++i) {
          const run& u = runs[i];
          std::memcpy(row + u.x, bands_.data() + (u.dim ? band : 0) + r * w_ + u.x, u.w);
        }
    }
  } else if (cell_ == 1 && dot_ == 1) {
    for (int y = 0; y < h_; ++y)
      std::copy_n(frame.px.begin() + (y_ + y) * screen_w + x_, w_, px + y * w_);
  } else {
    // Each row of cells once, through the columns each output pixel
    // samples, then again for the rows of its dots.
    const int half = cell_ / 2;
    for (int cy = 0; cy < h_ / dot_; ++cy) {
      const uint8_t* src = frame.px.data() + (y_ + cy * cell_ + half) * screen_w;
      uint8_t* row = px + static_cast<size_t>(cy) * dot_ * w_;
      for (int x = 0; x < w_; ++x) row[x] = src[column_[x]];
      for (int r = 1; r < dot_; ++r) std::copy_n(row, w_, row + r * w_);
    }
  }
}

}  // namespace gfx
