/*
 * Checks the text form of the board fonts against the binary files in data. Most tests take a
 * font, either a synthetic pattern or one of the four committed files, format it as text,
 * optionally rearrange or damage that text line by line, and parse it back. Good text must give
 * identical bytes, while damaged text must be refused with an exact line number and leave the
 * output font as it was. The closing tests skip the parser and compare glyph bytes within and
 * between the committed fonts.
 */
#include "tools/lib/fontsrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "host/cp866.h"

namespace {

using fontsrc::font_file;

// An unreadable file counts as a failure here, yet the test goes on with an empty string, so
// callers have to cope with zero bytes.
std::string read_all(const std::string& path) {
  std::string bytes = test::read_file(path);
  EXPECT_FALSE(bytes.empty()) << "cannot read " << path;
  return bytes;
}

std::string fon_path(int n) {
  return std::string(TABLO_SOURCE_DIR "/data/fon") + std::to_string(n) + ".fon";
}
std::string txt_path(int n) {
  return std::string(TABLO_SOURCE_DIR "/data/fonts/fon") + std::to_string(n) + ".txt";
}

// The committed font file n.
font_file committed(int n) {
  // A wrong length is reported without stopping, since a function that returns a value cannot use
  // ASSERT. The copy is bounded by the shorter of the two sizes, and a short file leaves the tail
  // of the font zero.
  std::string bytes = read_all(fon_path(n));
  font_file fon{};
  EXPECT_EQ(bytes.size(), fon.size()) << fon_path(n);
  std::copy_n(bytes.begin(), std::min(bytes.size(), fon.size()), fon.begin());
  return fon;
}

// Code c owns eight consecutive bytes starting at 8 * c, so 0x41 is bytes 520 to 527. Codes must
// stay within 0..255, as nothing checks the range.
std::vector<uint8_t> glyph(const font_file& fon, int c) {
  return {fon.begin() + 8 * c, fon.begin() + 8 * c + 8};
}
bool blank(const font_file& fon, int c) {
  for (uint8_t row : glyph(fon, c))
    if (row) return false;
  return true;
}
// Distinct rows everywhere, so a glyph read at the wrong offset or a row
// out of order shows.
font_file pattern_font() {
  font_file fon;
  // 37 is odd, so 256 consecutive bytes are all different. The i / 256 term shifts each further
  // block of 32 glyphs by one: byte 0 is 0 and byte 256 is 1, which keeps glyph 0x20 from
  // equalling glyph 0x00.
  for (size_t i = 0; i < fon.size(); ++i) fon[i] = static_cast<uint8_t>(i * 37 + i / 256);
  return fon;
}

// Splits without inventing an empty line after the final newline, but keeps blank lines inside:
// "a\n\nb\n" gives "a", "" and "b". Line numbers computed from the indexes depend on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}
// Each line gets a newline, the last one included, so this undoes lines_of for text that ends in a
// newline.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}
// Index (0-based) of the "==" line of glyph c.
size_t glyph_line(const std::vector<std::string>& lines, int c) {
  // "== 0x41" is seven characters and fills the buffer exactly with its terminating zero.
  char head[8];
  std::snprintf(head, sizeof head, "== 0x%02X", c);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(head, 0) == 0) return i;
  ADD_FAILURE() << head;
  return 0;
}

TEST(fonts, format_then_parse_gives_the_same_bytes) {
  struct case_ {
    std::string name;
    font_file fon;
  } cases[] = {{"pattern", pattern_font()},
               {"fon0", committed(0)},
               {"fon1", committed(1)},
               {"fon2", committed(2)},
               {"fon3", committed(3)}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-line title makes sure that a newline inside the title does not spill into something
    // the parser rejects.
    std::string text = fontsrc::format_font_source(c.fon, "A title\nover two lines");
    font_file back{};
    std::string error;
    ASSERT_TRUE(fontsrc::parse_font_source(text, back, error)) << error;
    EXPECT_EQ(back, c.fon);
  }
}

// Guards against a source edited without rebuilding its .fon file, or the reverse: the parsed text
// must equal the binary byte for byte.
TEST(fonts, committed_font_files_are_builds_of_their_sources) {
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(txt_path(n));
    font_file built{};
    std::string error;
    ASSERT_TRUE(fontsrc::parse_font_source(read_all(txt_path(n)), built, error)) << error;
    EXPECT_EQ(built, committed(n))
        << "rebuild with: fontc build data/fonts/fon" << n << ".txt data/fon" << n << ".fon";
  }
}

TEST(fonts, source_names_each_glyph) {
  const struct case_ {
    int code;
    const char* line;
  } cases[] = {
      {0x00, "== 0x00 end of program"},
      {0x01, "== 0x01 '☺' command: Очистка экрана"},
      {0x04, "== 0x04 '♦' no command"},
      {0x11, "== 0x11 '◄' command: font 1 (fon0)"},
      {0x41, "== 0x41 'A'"},
      {0x86, "== 0x86 'Ж'"},
      {0xC9, "== 0xC9 '╔'"},
      {0xF1, "== 0xF1 'ё'"},
      {0x7F, "== 0x7F '⌂'"},
  };
  std::vector<std::string> lines = lines_of(fontsrc::format_font_source(pattern_font(), ""));
  for (const case_& c : cases) {
    SCOPED_TRACE(c.line);
    // glyph_line matches just the code at the start of the line, so this comparison is what checks
    // the picture and the command name after it.
    EXPECT_EQ(lines[glyph_line(lines, c.code)], c.line);
  }
}

TEST(fonts, parser_takes_hand_edited_layout) {
  // Glyphs in reverse order, CRLF line ends, lower-case hex, comments and
  // blank lines inside glyphs, trailing blanks, a byte order mark.
  font_file fon = pattern_font();
  std::vector<std::string> lines = lines_of(fontsrc::format_font_source(fon, "t"));
  std::string text = "\xEF\xBB\xBF; reversed\r\n";
  for (int c = 255; c >= 0; --c) {
    // The rows are looked up in the formatted source, where the eight dot rows directly follow the
    // heading, and are then rewritten in the looser layout.
    size_t at = glyph_line(lines, c);
    char head[16];
    std::snprintf(head, sizeof head, "==0x%02x  \r\n", c);
    text += head;
    for (int r = 0; r < 8; ++r) {
      if (r == 4) text += "; the lower half\r\n\r\n";
      text += lines[at + 1 + r] + " \t\r\n";
    }
  }
  font_file back{};
  std::string error;
  ASSERT_TRUE(fontsrc::parse_font_source(text, back, error)) << error;
  EXPECT_EQ(back, fon);
}

TEST(fonts, malformed_sources_are_rejected_with_their_line) {
  // Each case edits a good source and returns the 1-based line the error names.
  using edit = std::function<size_t(std::vector<std::string>&)>;
  const struct case_ {
    const char* name;
    edit change;
    const char* what;  // a word the message must hold
  } cases[] = {
      {"foreign character in a row",
       [](auto& l) {
         // glyph_line gives the heading's 0-based index, so + 3 is the third dot row. The cases
         // add 1 on return to turn an index into a line number.
         size_t i = glyph_line(l, 0x41) + 3;
         l[i][2] = 'x';
         return i + 1;
       },
       "'x'"},
      {"UTF-8 dot in a row",
       [](auto& l) {
         // The dot takes three bytes in UTF-8, and the message must quote the whole character, not
         // its first byte.
         size_t i = glyph_line(l, 0x42) + 1;
         l[i] = "..●.....";
         return i + 1;
       },
       "'●'"},
      {"row of 7 dots",
       [](auto& l) {
         size_t i = glyph_line(l, 0x43) + 8;
         l[i].pop_back();
         return i + 1;
       },
       "7 dots"},
      {"row of 9 dots",
       [](auto& l) {
         size_t i = glyph_line(l, 0x44) + 2;
         l[i] += "#";
         return i + 1;
       },
       "9 dots"},
      {"glyph of 7 rows",
       [](auto& l) {
         // With its eighth row gone, the glyph is found short only when the next heading comes.
         // One line separates glyphs, so that heading moves from index i + 10 to i + 9, which is
         // line i + 10.
         size_t i = glyph_line(l, 0x45);
         l.erase(l.begin() + i + 8);
         return i + 9 + 1;
       },
       "7 dot rows"},
      {"glyph of 9 rows",
       [](auto& l) {
         // The added row makes the glyph's old eighth row the ninth, at index i + 9, and that is
         // the row the error names.
         size_t i = glyph_line(l, 0x46);
         l.insert(l.begin() + i + 1, "........");
         return i + 9 + 1;
       },
       "more than 8"},
      {"last glyph cut short",
       [](auto& l) {
         // No heading follows the last glyph, so the shortage is reported at the last line that
         // exists.
         l.pop_back();
         return l.size();
       },
       "7 dot rows"},
      {"duplicate code",
       [](auto& l) {
         size_t i = glyph_line(l, 0x48);
         l[i] = "== 0x47 'G'";
         return i + 1;
       },
       "given at line"},
      {"missing code",
       [](auto& l) {
         // Heading and eight rows go together, leaving the neighbours well formed. That a code is
         // absent can be known only at the end of the text, hence the last line.
         size_t i = glyph_line(l, 0x49);
         l.erase(l.begin() + i, l.begin() + i + 9);
         return l.size();
       },
       "0x49"},
      {"code not hex",
       [](auto& l) {
         size_t i = glyph_line(l, 0x4A);
         l[i] = "== 0x4G";
         return i + 1;
       },
       "0xNN"},
      {"code without 0x",
       [](auto& l) {
         size_t i = glyph_line(l, 0x4B);
         l[i] = "== 4B";
         return i + 1;
       },
       "0xNN"},
      {"code of three digits",
       [](auto& l) {
         size_t i = glyph_line(l, 0x4C);
         l[i] = "== 0x14C";
         return i + 1;
       },
       "0xNN"},
      {"row before the first glyph",
       [](auto& l) {
         l.insert(l.begin(), "#.......");
         return size_t{1};
       },
       "before the first"},
      {"indented row",
       [](auto& l) {
         // Replacing the first dot keeps the row eight characters wide, so the complaint must be
         // about the blank and not about the length.
         size_t i = glyph_line(l, 0x4D) + 1;
         l[i] = " " + l[i].substr(1);
         return i + 1;
       },
       "' '"},
  };
  const std::vector<std::string> good = lines_of(fontsrc::format_font_source(pattern_font(), "t"));
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = good;
    size_t line = c.change(lines);
    font_file out{};
    // The pattern font's first byte is 0, so this marker would be lost both to a parser that
    // clears its output early and to one that stores glyphs before it has accepted the whole text.
    out[0] = 0x5A;
    std::string error;
    EXPECT_FALSE(fontsrc::parse_font_source(joined(lines), out, error));
    EXPECT_EQ(error.rfind("line " + std::to_string(line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_EQ(out[0], 0x5A) << "a rejected source leaves the font alone";
  }
  std::string error;
  font_file out{};
  EXPECT_FALSE(fontsrc::parse_font_source("", out, error));
  EXPECT_EQ(error,
            "line 1: the text ends without a glyph for 0x00, 0x01, 0x02, 0x03, 0x04, "
            "0x05, 0x06, 0x07 and 248 more");
}

TEST(fonts, every_glyph_the_system_shows_is_in_all_four_fonts) {
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(fon_path(n));
    font_file fon = committed(n);
    for (int c : {0, 32, 255}) EXPECT_TRUE(blank(fon, c)) << c;
    for (int c = 33; c <= 254; ++c) EXPECT_FALSE(blank(fon, c)) << c;
    // The editor shows the command codes with these pictures: each must be
    // there and tell its code apart.
    std::set<std::vector<uint8_t>> pictures;
    // insert returns false in second when an equal glyph is already in the set, which catches two
    // command codes with the same picture.
    for (int c = 1; c <= 31; ++c) {
      EXPECT_FALSE(blank(fon, c)) << c;
      EXPECT_TRUE(pictures.insert(glyph(fon, c)).second) << c << " looks like another code";
    }
  }
}

TEST(fonts, the_four_styles_differ_in_letters_and_digits) {
  const font_file fon[4] = {committed(0), committed(1), committed(2), committed(3)};
  for (const char* ch : {"A", "a", "5", "Ж", "я", "Ё"}) {
    SCOPED_TRACE(ch);
    // The cast matters where char is signed: the Cyrillic letters have codes above 0x7F and would
    // otherwise give a negative glyph index.
    int c = static_cast<uint8_t>(cp866::from_utf8(ch).at(0));
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        EXPECT_NE(glyph(fon[i], c), glyph(fon[j], c)) << i << " " << j;
  }
}

TEST(fonts, box_drawing_and_blocks_are_alike_in_all_fonts) {
  // So that frames drawn with them join whatever font is current.
  font_file fon0 = committed(0);
  for (int n = 1; n < 4; ++n) {
    font_file fon = committed(n);
    // In code page 866, 176..223 (0xB0..0xDF) holds the shades, the frame pieces and the solid
    // blocks.
    for (int c = 176; c <= 223; ++c)
      EXPECT_EQ(glyph(fon, c), glyph(fon0, c)) << "fon" << n << " " << c;
  }
}

}  // namespace
