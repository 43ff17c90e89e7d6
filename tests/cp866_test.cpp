/*
 * Checks the conversion between CP866 and UTF-8: every byte of the upper half there and back,
 * known texts in both directions, and input that has no CP866 byte. The tests of from_utf8 set the
 * ok flag to the opposite of the expected answer first, so a call that left it alone would fail.
 * The last two tests take the steps singly: cutting one code point off a string, and finding the
 * byte for it.
 */
#include "host/cp866.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(cp866, every_upper_byte_goes_through_utf8_and_back) {
  // An int counts here because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 128; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string one(1, static_cast<char>(b));
    std::string utf8 = cp866::to_utf8(one);
    // Code points from U+0080 up take two bytes or more in UTF-8, so a size of 1 would mean the
    // byte went through unconverted.
    EXPECT_GE(utf8.size(), 2u);
    bool ok = false;
    EXPECT_EQ(cp866::from_utf8(utf8, &ok), one);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cp866::from_unicode(cp866::to_unicode(static_cast<uint8_t>(b))), b);
  }
}

TEST(cp866, converts_russian_text_both_ways) {
  const struct case_ {
    const char* utf8;
    std::string cp866;
  } cases[] = {
      {"Привет", bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})},
      {"Ё", bytes({0xF0})},
      {"ё", bytes({0xF1})},
      {"АЯая", bytes({0x80, 0x9F, 0xA0, 0xEF})},
      {"Нажмите любую клавишу",
       bytes({0x8D, 0xA0, 0xA6, 0xAC, 0xA8, 0xE2, 0xA5, 0x20, 0xAB, 0xEE, 0xA1,
              0xE3, 0xEE, 0x20, 0xAA, 0xAB, 0xA0, 0xA2, 0xA8, 0xE8, 0xE3})},
      {"file1.$$$", "file1.$$$"},
      {"░▒▓│", bytes({0xB0, 0xB1, 0xB2, 0xB3})},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.utf8);
    bool ok = false;
    EXPECT_EQ(cp866::from_utf8(c.utf8, &ok), c.cp866);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cp866::to_utf8(c.cp866), c.utf8);
  }
}

TEST(cp866, leaves_out_what_it_cannot_convert) {
  const struct case_ {
    const char* name;
    // Some literals are split after a hex escape because A and b are hex digits too: "\xD0A" would
    // be read as one escape.
    std::string utf8;
    std::string cp866;
  } cases[] = {
      {"euro sign", "a€b", "ab"},
      {"emoji", "x\xF0\x9F\x98\x80y", "xy"},
      {"Latin letter with accent", "é", ""},
      {"lone continuation byte", "a\x80z", "az"},
      {"truncated two-byte sequence", "a\xD0", "a"},
      {"broken continuation",
       "\xD0"
       "A",
       "A"},
      {"byte that never starts a sequence",
       "\xFF\xFE"
       "b",
       "b"},
      {"NUL character", std::string("a\0b", 3), "ab"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    EXPECT_EQ(cp866::from_utf8(c.utf8, &ok), c.cp866);
    EXPECT_FALSE(ok);
  }
}

TEST(cp866, decodes_one_code_point_at_a_time) {
  const struct case_ {
    const char* name;
    std::string utf8;
    char32_t cp;
    // Bytes still in the view after the call: "Яx" is three bytes, two are taken, 1 is left.
    // Malformed input gives 0xFFFD and loses one byte only, so the four bytes past Unicode leave
    // 3.
    size_t left;
  } cases[] = {
      {"ASCII", "ab", U'a', 1},
      {"two bytes", "Яx", U'Я', 1},
      {"three bytes", "€", U'€', 0},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 0},
      {"malformed drops one byte",
       "\xD0"
       "A",
       0xFFFD, 1},
      {"truncated drops one byte", "\xE2\x82", 0xFFFD, 1},
      {"an overlong slash is no slash", "\xC0\xAF", 0xFFFD, 1},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0xFFFD, 2},
      {"a surrogate", "\xED\xA0\x80", 0xFFFD, 2},
      {"past Unicode", "\xF4\x90\x80\x80", 0xFFFD, 3},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view s = c.utf8;
    EXPECT_EQ(cp866::next_code_point(s), c.cp);
    EXPECT_EQ(s.size(), c.left);
  }
}

TEST(cp866, characters_cp866_lacks_have_no_byte) {
  for (char32_t cp : {U'\0', U'€', U'é', U'Ω', char32_t{0x1F600}, char32_t{0xFFFD}}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    // 0 is the answer for "no byte", which is why U+0000 is in the list as well.
    EXPECT_EQ(cp866::from_unicode(cp), 0);
  }
}

}  // namespace
