// Draws the splash picture, a lit board reading "ТАБЛО", and writes it as
// zastavka.pcx in the system's palette.
//   mksplash OUT.pcx
#include <array>
#include <cstdio>
#include <cstdlib>

#include "gfx/kit.h"

namespace {

constexpr int width = 440, height = 280;
constexpr int pitch = 10;  // pixels from one board dot to the next
constexpr int cols = width / pitch, rows = height / pitch;

// 5 x 7 dot letters, top row first, bit 4 leftmost.
constexpr std::array<std::array<uint8_t, 7>, 5> title = {{
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // Т
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // А
    {0x1F, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x1E},  // Б
    {0x07, 0x09, 0x09, 0x09, 0x09, 0x09, 0x11},  // Л
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // О
}};

// The palette entry nearest to a colour.
int nearest(int r, int g, int b) {
  const auto& pal = gfx::vga_palette();
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    int d = (pal[i].r - r) * (pal[i].r - r) + (pal[i].g - g) * (pal[i].g - g) +
            (pal[i].b - b) * (pal[i].b - b);
    if (d < best_d) best = i, best_d = d;
  }
  return best;
}

bool lit(int c, int r) {
  constexpr int top = 4, left = (cols - 29) / 2;
  int rr = r - top, cc = c - left;
  if (rr >= 0 && rr < 7 && cc >= 0 && cc < 29 && cc % 6 != 5)
    return (title[cc / 6][rr] >> (4 - cc % 6)) & 1;
  // Two lines of the board below the title, a running dash on each.
  if ((r == 15 || r == 20) && c >= 4 && c < cols - 4) return (c / 2 + r) % 5 < 3;
  return false;
}

// A round board dot of radius 4 centred in its pitch cell.
void dot(int c, int r, int colour) {
  int cx = c * pitch + pitch / 2, cy = r * pitch + pitch / 2;
  for (int y = -4; y <= 3; ++y)
    for (int x = -4; x <= 3; ++x)
      if ((2 * x + 1) * (2 * x + 1) + (2 * y + 1) * (2 * y + 1) <= 60)
        gfx::drwpoint(1, colour, cx + x, cy + y);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mksplash OUT.pcx\n");
    return 2;
  }
  gfx::reset();
  int dark = nearest(14, 2, 2), on = 12, rim = nearest(40, 10, 10);
  gfx::drwfillbox(1, 0, 0, 0, width - 1, height - 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) dot(c, r, lit(c, r) ? on : dark);
  gfx::drwbox(1, 7, 0, 0, width - 1, height - 1);
  gfx::drwbox(1, 8, 1, 1, width - 2, height - 2);
  gfx::drwbox(1, rim, 2, 2, width - 3, height - 3);
  if (gfx::pcxmake(0, 0, width - 1, height - 1, argv[1]) != gfx::pcx_result::ok) {
    std::fprintf(stderr, "mksplash: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
