// The font source reader: whatever the text, it either fails with one line
// "line N: ..." or gives a font that the source writer writes as text which
// reads back as the same font bytes.
//
// A font source reads only once all 256 glyphs stand in it, some 20 KB, so
// the input is taken two ways by its first byte: even, the rest is the text;
// odd, the rest is both the dot rows of a font (repeated) and a piece of text
// put into that font's own source at a place the second byte chooses, so
// that small inputs reach whole fonts.
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "tools/lib/fontsrc.h"

namespace {

using fuzz::check;

// The error of a failed read: "line N: " and one line of words.
bool one_line_error(const std::string& e) {
  if (!e.starts_with("line ")) return false;
  size_t i = 5;
  while (i < e.size() && e[i] >= '0' && e[i] <= '9') ++i;
  return i > 5 && e.compare(i, 2, ": ") == 0 && e.size() > i + 2 &&
         e.find('\n') == std::string::npos;
}

// The font read back from the writer's text of fon, under a title.
void round_trip(const fontsrc::font_file& fon, std::string_view title) {
  const std::string text = fontsrc::format_font_source(fon, title);
  fontsrc::font_file again{};
  std::string error;
  if (!fontsrc::parse_font_source(text, again, error))
    fuzz::fail("the writer's text of a font does not read: " + error);
  check(again == fon, "the writer's text of a font reads as another font");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reader in{data, size};
  const uint8_t how = in.byte();
  std::string text;
  if (how & 1) {
    const unsigned at = in.le16();
    const std::string_view piece = in.rest();
    fontsrc::font_file base{};
    for (size_t i = 0; i < base.size() && !piece.empty(); ++i)
      base[i] = static_cast<uint8_t>(piece[i % piece.size()]);
    round_trip(base, piece.substr(0, 64));
    text = fontsrc::format_font_source(base, "");
    text.insert(at * 8 % (text.size() + 1), piece);
  } else {
    text = std::string(in.rest());
  }

  fontsrc::font_file fon{};
  std::string error;
  if (fontsrc::parse_font_source(text, fon, error)) {
    check(error.empty(), "a text that reads left an error");
    round_trip(fon, "");
    round_trip(fon, text.substr(0, 80));
  } else {
    if (!one_line_error(error)) fuzz::fail("the error is not one line \"line N: ...\": " + error);
  }
  return 0;
}
