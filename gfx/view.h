// The picture of a rectangle of the frame as the recordings and the board's
// own window show it: the board window pixel for pixel or dot by dot, or its
// dots as the board's round LEDs.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gif_encode.h"
#include "host/frame.h"

namespace gfx {

// How a picture draws a cell of the frame.
enum class gif_look : uint8_t {
  pixels = 0,  // a square in the colour sampled
  leds,        // a round LED of the board, lit or dim, with a dark gap around it
};

// What a picture takes from a frame: the rectangle (x1, y1)-(x2, y2),
// inclusive, cut to the screen, as whole cells of cell_px x cell_px pixels,
// each sampled at its centre pixel (cell_px / 2 right of and below its
// top-left one) and drawn as a tile of dot_px x dot_px pixels. With cell_px =
// dot_px = 1 the picture is the rectangle pixel for pixel.
//
// With the look leds each tile is an LED as the board has them: a disc in a
// black square, bright red with a lighter spot towards its top-left (from
// tiles of 8 pixels on) where the cell's colour is any but dark, dim red
// where it is dark; the same two tiles for every cell. On the board window (cells of 4
// pixels) a dot in double height is two LEDs, as on the board.
struct gif_view {
  int x1 = 0, y1 = 0, x2 = screen_w - 1, y2 = screen_h - 1;
  int cell_px = 1;
  int dot_px = 1;  // 1 .. 64; 4 .. 16 with leds
  gif_look look = gif_look::pixels;
  uint8_t dark = 0;  // with leds: the colour of an unlit dot; any other is lit
};

// The VGA palette, its 6-bit channels as 8 bits: 0 stays 0, 63 becomes 255.
gif_colours vga_colours();

// The picture a view makes of frames: width() x height() indexes of the
// VGA palette, row by row.
class view_picture {
 public:
  explicit view_picture(const gif_view& v);

  int width() const { return w_; }
  int height() const { return h_; }
  // Paints the picture of frame into px, width() x height() bytes.
  void paint(const Frame& frame, uint8_t* px) const;

 private:
  int x_, y_, cell_, dot_, w_, h_;
  std::vector<int> column_;  // the frame's column each column of the picture samples
  bool leds_;                // the look leds
  uint8_t dark_;             // with leds: the colour of an unlit dot
  // With leds: a row of cells of the picture all lit, then one all dim.
  std::vector<uint8_t> bands_;
};

}  // namespace gfx
