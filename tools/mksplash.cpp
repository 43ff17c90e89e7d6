// Draws the splash picture, a lit board reading "ТАБЛО" with the program's
// name under it in board font 0, and writes it as zastavka.pcx in the
// system's palette.
//   mksplash FON0.fon OUT.pcx
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/file_io.h"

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
  return false;
}

// A round board dot of radius 4 centred in its pitch cell.
void dot(int c, int r, int colour) {
  int cx = c * pitch + pitch / 2, cy = r * pitch + pitch / 2;
  for (int y = -4; y <= 3; ++y)
    for (int x = -4; x <= 3; ++x)
      if ((2 * x + 1) * (2 * x + 1) + (2 * y + 1) * (2 * y + 1) <= 60)
        gfx::drwpoint(gfx::mode::set, colour, cx + x, cy + y);
}

}  // namespace

// Text centred across the picture at y, in the current font.
void centred(const std::string& utf8, int y, int fg) {
  std::string text = cp866::from_utf8(utf8);
  gfx::drwstring(gfx::mode::set, fg, 0, text, (width - 8 * static_cast<int>(text.size())) / 2, y);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mksplash FON0.fon OUT.pcx\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!host::read_file(argv[1], bytes) || bytes.size() != board::font_file_size) {
    std::fprintf(stderr, "mksplash: %s is not a font file\n", argv[1]);
    return 1;
  }
  gfx::Font font;
  board::fill_font(font, bytes.data(), bytes.size());
  gfx::reset();
  gfx::fontset(font);
  int dark = nearest(14, 2, 2), on = 12, rim = nearest(40, 10, 10);
  gfx::drwfillbox(gfx::mode::set, 0, 0, 0, width - 1, height - 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) dot(c, r, lit(c, r) ? on : dark);
  // The program's name on a dark strip across the lower half.
  gfx::drwfillbox(gfx::mode::set, 0, 20, 150, width - 21, 229);
  gfx::drwbox(gfx::mode::set, rim, 20, 150, width - 21, 229);
  centred("Редактор и загрузчик программ", 166, 15);
  centred("бегущей строки", 180, 15);
  centred("2 строки по 16 знаков, 22 эффекта", 202, 14);
  gfx::drwbox(gfx::mode::set, 7, 0, 0, width - 1, height - 1);
  gfx::drwbox(gfx::mode::set, 8, 1, 1, width - 2, height - 2);
  gfx::drwbox(gfx::mode::set, rim, 2, 2, width - 3, height - 3);
  if (gfx::pcxmake(0, 0, width - 1, height - 1, argv[2]) != gfx::pcx_result::ok) {
    std::fprintf(stderr, "mksplash: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
