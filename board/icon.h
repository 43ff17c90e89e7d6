// The program's icon: the board's "16" (its 16 characters to a line) lit in
// red LEDs on a square panel of 16 x 16 dots, drawn from a board font at any
// size that is a multiple of 16. The same drawing makes the icons that are
// installed for the desktop's icon theme (tools/mkicon, from fon1.fon) and
// the one the program's window shows (from the fon1.fon it has read).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/kit.h"
#include "host/host.h"

namespace icon {

// A font file's bytes: glyph c at 8 * c, one byte per dot row, top row first,
// bit 7 the leftmost dot.
using font_bytes = std::array<uint8_t, 2048>;

// The font the icons are drawn from: board font 1, as in fon1.fon.
constexpr int font_number = 1;

// The sizes a desktop's icon theme asks for (hicolor NxN/apps), in pixels.
constexpr std::array<int, 6> sizes = {16, 32, 48, 64, 128, 256};
// The sizes the window offers its desktop, which picks the one nearest its
// need (a taskbar 16 to 48, a window switcher 64 or 128): each a drawing of
// its own, so the small ones stay dot for dot.
constexpr std::array<int, 5> window_sizes = {16, 32, 48, 64, 128};

constexpr int dots = 16;       // the panel's dots across and down
constexpr int text_row = 4;    // the panel row of the glyphs' top row
constexpr char text[] = "16";  // the two glyphs, side by side, 8 dots each

struct rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};
constexpr rgba lit_colour{255, 48, 32, 255};   // a lit LED
constexpr rgba dim_colour{72, 16, 14, 255};    // an LED that is off
constexpr rgba panel_colour{26, 26, 28, 255};  // the panel between the LEDs

// Whether the panel's dot at (col, row), 0 to 15 each, is lit: a dot of the
// glyphs of text in font.
bool lit(const font_bytes& font, int col, int row);

// The icon of size x size pixels (size a multiple of 16, at least 16), each
// pixel 4 bytes as rgba, row by row; empty for another size. At 16 and 32
// pixels a dot is a square of 1 or 2 pixels, all LED; at 48 and 64 the LED is
// its square but for a line of panel right and below; from 128 on it is
// round. From 48 on the panel's corners are rounded into transparency, edges
// smoothed by 4 x 4 samples a pixel.
std::vector<uint8_t> draw(const font_bytes& font, int size);

// The bytes of a font file that give the font record f (its 8 top rows of
// each glyph).
font_bytes bytes_of(const gfx::Font& f);

// The window's icon in every one of window_sizes.
std::vector<host::icon_image> window_icon(const font_bytes& font);

}  // namespace icon
