#include "board/icon.h"

namespace icon {

namespace {

constexpr int samples = 4;  // samples across and down a pixel, from 48 pixels on

// What covers the point (x, y), in units of 1/(samples * pitch) of a dot from
// the panel's top left corner: the panel's rounded corners, an LED or the
// panel. n is the panel's side in these units, pitch the units of a dot.
rgba at(const font_bytes& font, int x, int y, int n, int pitch) {
  // Each corner rounded with the radius of one dot; the point is the sample's
  // centre, at + 1/2, so everything is doubled to stay in whole numbers.
  const int radius = pitch, x2 = 2 * x + 1, y2 = 2 * y + 1;
  const int cx = x2 < 2 * radius ? 2 * radius : x2 > 2 * (n - radius) ? 2 * (n - radius) : x2;
  const int cy = y2 < 2 * radius ? 2 * radius : y2 > 2 * (n - radius) ? 2 * (n - radius) : y2;
  if ((x2 - cx) * (x2 - cx) + (y2 - cy) * (y2 - cy) > 4 * radius * radius) return {};
  const int col = x / pitch, row = y / pitch;
  if (pitch < 8 * samples) {
    // Too small to be round: the LED is its dot's square but for the last
    // pixel across and down, which is the panel's.
    if (x % pitch >= pitch - samples || y % pitch >= pitch - samples) return panel_colour;
  } else {
    // An LED of a diameter of 0.8 dots, centred on its dot.
    const int dx = x2 - (2 * col + 1) * pitch, dy = y2 - (2 * row + 1) * pitch;
    const int r = 4 * pitch / 5;  // the LED's radius, doubled
    if (dx * dx + dy * dy > r * r) return panel_colour;
  }
  return lit(font, col, row) ? lit_colour : dim_colour;
}

}  // namespace

bool lit(const font_bytes& font, int col, int row) {
  const int glyph_row = row - text_row;
  if (col < 0 || col >= dots || glyph_row < 0 || glyph_row >= 8) return false;
  const auto c = static_cast<uint8_t>(text[col / 8]);
  return (font[8 * c + glyph_row] >> (7 - col % 8)) & 1;
}

std::vector<uint8_t> draw(const font_bytes& font, int size) {
  if (size < dots || size % dots != 0) return {};
  const int pitch = size / dots;  // pixels of a dot
  std::vector<uint8_t> px;
  px.reserve(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (pitch < 3) {
        // Too small for a round LED: the dot's pixels are the LED.
        const rgba c = lit(font, x / pitch, y / pitch) ? lit_colour : dim_colour;
        px.insert(px.end(), {c.r, c.g, c.b, c.a});
        continue;
      }
      // The colour of the pixel is the mean of its samples', weighted by
      // their alpha, and its alpha the mean of theirs.
      int r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const rgba c =
              at(font, x * samples + sx, y * samples + sy, size * samples, pitch * samples);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      if (a == 0) {
        px.insert(px.end(), {0, 0, 0, 0});
        continue;
      }
      px.insert(px.end(),
                {static_cast<uint8_t>((r + a / 2) / a), static_cast<uint8_t>((g + a / 2) / a),
                 static_cast<uint8_t>((b + a / 2) / a),
                 static_cast<uint8_t>((a + samples * samples / 2) / (samples * samples))});
    }
  }
  return px;
}

font_bytes bytes_of(const gfx::Font& f) {
  font_bytes b{};
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 8; ++r) b[8 * c + r] = f.data[16 * c + r];
  return b;
}

std::vector<host::icon_image> window_icon(const font_bytes& font) {
  std::vector<host::icon_image> images;
  for (const int size : window_sizes) images.push_back({size, draw(font, size)});
  return images;
}

}  // namespace icon
