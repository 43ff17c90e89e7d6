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
  uint8_t tek_font = 0;             // the current font: the program's choice and the kit's font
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
// Makes font tek_font the kit's current text font.
void load_font();
// Draws the font indicator "1 2 3 4", the current font's digit lit.
void put_font();
// Makes the font in force at adr_text current, and shows it.
void test_font();

// While it lives, font 0 is current, for the fixed texts of the screen; the
// font before is current again afterwards.
class font0_scope {
 public:
  font0_scope();
  ~font0_scope();
  font0_scope(const font0_scope&) = delete;
  font0_scope& operator=(const font0_scope&) = delete;

 private:
  uint8_t saved_;
};

}  // namespace board
