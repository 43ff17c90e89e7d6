// The frame the kit draws on and the host shows: 640 x 480 palette indexes
// with a palette of 6-bit channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gfx {

constexpr int screen_w = 640;
constexpr int screen_h = 480;

// One palette entry, each channel 0..63.
struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

using Palette = std::array<RGB, 256>;

// The standard VGA 256-colour palette the kit starts with.
const Palette& vga_palette();

struct Frame {
  std::array<uint8_t, screen_w * screen_h> px{};  // palette indexes, row by row
  Palette pal = vga_palette();
  uint8_t at(int x, int y) const { return px[y * screen_w + x]; }
};

}  // namespace gfx
