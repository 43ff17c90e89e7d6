// The four board fonts of 8 x 8 dots. They serve the simulated board and
// every text of the screen alike: the kit draws with the font made current
// last.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gfx/kit.h"

namespace board {

struct font_state {
  std::array<gfx::Font, 4> font{};  // font[n] is read from "fon<n>.fon"
  uint8_t tek_font = 0;             // the current font: the program's choice and the kit's font;
                                    // set through set_font and font_scope only
};
extern font_state fonts;

constexpr int font_file_size = 2048;

// Fills a font record from the bytes of a font file: 8 row bytes per glyph;
// bytes past the end of a short file count as 255 (all dots lit).
void fill_font(gfx::Font& f, const uint8_t* bytes, size_t n);

// Reads the four font files (each found as a data file). When one cannot be
// opened or read, returns false and puts a one-line English message naming
// the file in error.
bool read_fonts(std::string& error);
// Makes font n (0..3) current: tek_font, and the kit's text font.
void set_font(int n);
// Makes font tek_font the kit's current text font again (after the kit was reset).
void load_font();

// The font code in force at position pos of the program: the last font code
// at an index below pos, as a font index 0..3; -1 when there is none, and
// font 0 is in force.
int font_before(int pos);

// While it lives, font n is current (font 0 for the fixed texts of the
// screen); the font current before is current again afterwards.
class font_scope {
 public:
  explicit font_scope(int n);
  ~font_scope();
  font_scope(const font_scope&) = delete;
  font_scope& operator=(const font_scope&) = delete;

 private:
  uint8_t saved_;
};

}  // namespace board
