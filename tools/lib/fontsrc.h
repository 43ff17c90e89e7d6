// The text source of a board font: the form in which the four fonts are kept
// and edited by hand, and from which fontc builds their 2048-byte font files.
//
//   ; a comment
//   == 0x41 'A'
//   ..###...
//   .##.##..
//   ...         (8 dot rows in all, top first: '#' lit, '.' dark)
//
// Every byte value 0x00 to 0xFF has exactly one glyph, in any order. On the
// "==" line only the byte value counts; what follows it names the character
// for the reader. Lines starting with ';' and blank lines are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fontsrc {

// A font file's bytes: glyph c at 8 * c, one byte per dot row, top row first,
// bit 7 the leftmost dot.
using font_file = std::array<uint8_t, 2048>;

// Reads a font source into out. On malformed text returns false and puts a
// one-line English message starting with "line N: " in error.
bool parse_font_source(std::string_view text, font_file& out, std::string& error);

// Writes a font as source text, all 256 glyphs in order, each named; title
// (lines of their own) heads it as comments.
std::string format_font_source(const font_file& fon, std::string_view title);

// What glyph c depicts, as a code point: the CP866 character, and for the
// command codes 1 to 31 and for 127 the pictures of the IBM PC code page
// (U+263A ☺ for 1 … U+25BC ▼ for 31, U+2302 ⌂ for 127). 0 for byte 0.
char32_t glyph_character(uint8_t c);

}  // namespace fontsrc
