// The graphics kit: one 640 x 480 frame of 8-bit palette indexes and the
// drawing verbs over it. Coordinates are pixels, (0, 0) top left; rectangles
// are inclusive of both corners. Every public call clips to the frame, so
// nothing draws outside it whatever the coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/frame.h"

namespace gfx {

// How a drawing call puts its colour on the pixels it covers. The system
// draws with set alone; a value other than the three combining ones
// overwrites as set does.
enum class mode : int { set = 1, xor_bits = 2, or_bits = 3, and_bits = 4 };

// The screen the system draws on.
extern Frame screen;

// A text font: 8 x 8 glyphs, 16 bytes per byte value (8 row bytes, bit 7 the
// leftmost dot, then 8 unused bytes).
struct Font {
  uint8_t width = 8;
  uint8_t height = 8;
  std::array<uint8_t, 4096> data{};
};

// An image block: two 16-bit little-endian size words (width, then height),
// then the pixels row by row; (x2 - x1 + 1) * (y2 - y1 + 1) + 4 bytes.
using RasterBlock = std::vector<uint8_t>;

// Back to the start-up state: black frame, VGA palette, no current font.
void reset();

void drwpoint(mode m, int colour, int x, int y);
void drwline(mode m, int colour, int x1, int y1, int x2, int y2);
void drwbox(mode m, int colour, int x1, int y1, int x2, int y2);      // outline
void drwfillbox(mode m, int colour, int x1, int y1, int x2, int y2);  // filled

// Draws CP866 text (up to its first NUL byte) in the current font, top-left
// corner at (x, y); each glyph cell is painted opaquely, set dots in fg and
// clear dots in bg. Draws nothing while no font is current.
void drwstring(mode m, int fg, int bg, std::string_view text, int x, int y);

// Makes the font current; the record is referenced, not copied.
void fontset(const Font& font);
void fontgetinfo(int& width, int& height);

// Copies the rectangle into block, sized to hold exactly it. Pixels of the
// rectangle that lie outside the frame read as 0.
void blkget(int x1, int y1, int x2, int y2, RasterBlock& block);
// Draws a block with its top-left corner at (x, y).
void blkput(mode m, int x, int y, const RasterBlock& block);

// Move the rectangle's contents by count pixels and fill the uncovered strip
// with colour; an empty rectangle or a count below 1 does nothing.
void scrollup(int x1, int y1, int x2, int y2, int count, int colour);
void scrolldn(int x1, int y1, int x2, int y2, int count, int colour);
void scrolllt(int x1, int y1, int x2, int y2, int count, int colour);
void scrollrt(int x1, int y1, int x2, int y2, int count, int colour);

// Palette entries first..last of the screen.
void palget(RGB* pal, int first, int last);
void palset(const RGB* pal, int first, int last);
// A fade of entries first..last in steps of |speed| levels, one vertical
// retrace each: a negative speed fades from the current colours to black, a
// positive one from black to pal.
void palioauto(const RGB* pal, int first, int last, int speed);

// Vertical retraces of a 70 Hz screen, as whole milliseconds.
constexpr int retrace_ms = 14;
// Waits n vertical retraces.
void sdelay(int n);
// Shows the screen and waits ms milliseconds; the wait ends ms after it
// began, the showing included. Every pause of the system is one call of it.
void delay(int ms);
// Shows the screen now.
void show();

enum class pcx_result { ok, cannot_open, bad_format, write_failed, too_large };

// The most bytes a PCX picture that fits the screen can take: its header,
// every pixel of 640 x 480 as a run of one (two bytes), and the palette.
constexpr size_t pcx_max_bytes = 128 + 2 * screen_w * screen_h + 769;

// Shows an 8-bit run-length PCX picture with its top-left corner at (x, y);
// the palette is not changed. A file larger than pcx_max_bytes is too_large
// and is not read.
pcx_result pcxput(mode m, int x, int y, const std::string& path);
// Writes the rectangle as an 8-bit PCX picture with the screen's palette.
pcx_result pcxmake(int x1, int y1, int x2, int y2, const std::string& path);

// A frame as an 8-bit palette PNG, into bytes; false when libpng fails.
bool png_of(const Frame& frame, std::vector<uint8_t>& bytes);
// Writes a frame as an 8-bit palette PNG, as an output (host::write_output);
// false when it cannot be written.
bool write_png(const Frame& frame, const std::string& path);
// Writes a picture of w x h pixels, each 4 bytes (red, green, blue, alpha;
// alpha 0 transparent, not premultiplied), row by row, as a PNG; false when
// the bytes are not w * h * 4 or it cannot be written.
bool write_png_rgba(int w, int h, std::span<const uint8_t> rgba, const std::string& path);

}  // namespace gfx
