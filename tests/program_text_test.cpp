/*
 * Checks that a board program, a string of raw bytes, and its readable text form turn into each
 * other without loss. The table tests pin the exact text that to_text prints, the looser spellings
 * that from_text also takes, and the position and wording of its errors. The byte-by-byte and
 * random tests push programs through expect_round_trip, which prints, builds back and compares.
 * Success is a result whose line is 0; a failure gives a line and column counted from 1, a message
 * and no bytes.
 */
#include "files/core/program_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "board/program.h"
#include "files.h"
#include "host/cp866.h"

namespace {

using namespace board;

// The error cases below spell this limit out as 5900 in their messages and count columns from it,
// so a change of capacity means changing those texts too.
constexpr size_t file_max = capacity;  // the demo builder's limit: what a program file holds

// The source literals are UTF-8, while a program holds one code page 866 byte per character;
// expected programs with Cyrillic go through here so that operand lengths count right.
std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }
// The count-and-character constructor keeps a zero byte as a string of length 1; building from a C
// string would give an empty one.
std::string b(uint8_t code) { return std::string(1, static_cast<char>(code)); }
std::string sp(size_t n) { return std::string(n, ' '); }
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Program bytes for a failure message: hex, so that every byte shows.
std::string dump(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size() && i < 80; ++i) {
    // Room for two hex digits, the space and the terminating zero.
    char s[4];
    // Without the cast a byte such as FF would be a negative char and print as FFFFFFFF, cut off
    // by the buffer.
    std::snprintf(s, sizeof s, "%02X ", static_cast<uint8_t>(p[i]));
    out += s;
  }
  if (p.size() > 80) out += "... (" + std::to_string(p.size()) + " bytes)";
  return out;
}

// from_text(to_text(p)) == p, with the text in the message when not.
void expect_round_trip(const std::string& p) {
  const std::string text = files::to_text(p);
  const files::text_build back = files::from_text(text, capacity);
  // An ASSERT here leaves only this helper, not the test that called it, so callers with long
  // loops look at HasFailure or HasFatalFailure themselves.
  ASSERT_EQ(back.line, 0) << back.error << "\nprogram: " << dump(p) << "\ntext:\n" << text;
  ASSERT_EQ(back.bytes, p) << "program: " << dump(p) << "\ntext:\n" << text;
}

std::string read(const std::string& path) { return test::read_file(path); }

// ----- the printer -----

// Each program prints as exactly this text, and the text builds back to it.
TEST(program_text, prints_commands_operands_and_text_by_its_rules) {
  // A printed text line carries at most 64 program bytes, so this is exactly one full line.
  const std::string x64(64, 'x');
  // Six words with the five spaces between them take 59 bytes; a seventh with its space would make
  // 69, past 64. The ten-word case therefore breaks after the sixth word, and the space opens the
  // next line, where no editor strips it.
  const std::string word = "abcdefghi";  // with its space, ten bytes
  // The line limit counts program bytes, not printed characters: 70 spaces print as 63 spaces and
  // {20}, which is 64 bytes, then 5 spaces and {20} for the other 6. An operand takes 16 bytes and
  // loses its trailing spaces in print, since the reader pads them back. One that the program's
  // end cuts short is closed with {END} instead, or it would come back padded to 16.
  struct case_ {
    const char* what;
    std::string program;
    std::string text;
  } cases[] = {
      {"the empty program", "", ""},
      {"text", cp("Привет, мир"), "Привет, мир\n"},
      {"a command on its own line", b(CMD_CLEAR) + "Hi", "{Очистка экрана}\nHi\n"},
      {"text around a command", "a" + b(CMD_PAUSE) + "b", "a\n{Пауза 1 секунда}\nb\n"},
      {"commands in a row", b(CMD_UPPER_LINE) + b(CMD_LOWER_LINE) + b(CMD_BOTH_LINES),
       "{Верхняя строка}\n{Нижняя строка}\n{В обе строки}\n"},
      {"the font codes from 0", b(CMD_FONT0) + b(CMD_FONT1) + b(CMD_FONT2) + b(CMD_FONT3),
       "{FONT0}\n{FONT1}\n{FONT2}\n{FONT3}\n"},
      {"a line code takes no operand", b(CMD_UPPER_LINE) + "abc", "{Верхняя строка}\nabc\n"},
      {"an operand without its padding", b(CMD_CURTAIN) + cp("Привет") + sp(10),
       "{Шторка}Привет\n"},
      {"an operand of spaces", b(CMD_CURTAIN) + sp(16), "{Шторка}\n"},
      {"an operand's leading spaces stay", b(CMD_CURTAIN) + "  x" + sp(13), "{Шторка}  x\n"},
      {"a full operand, then text", b(CMD_CURTAIN) + "0123456789ABCDEF!",
       "{Шторка}0123456789ABCDEF\n!\n"},
      {"operands in a row", b(CMD_FLICKER) + "a" + sp(15) + b(CMD_SCISSORS) + sp(15) + "z",
       "{Мерцание}a\n{Ножницы}               z\n"},
      {"an operand cut short", b(CMD_OPEN_CENTER) + "AB" + b(CMD_PAUSE),
       "{Раскрытие из центра}AB{07}{END}\n"},
      {"a cut operand keeps its spaces", b(CMD_CURTAIN) + "AB  ", "{Шторка}AB  {END}\n"},
      {"an operand cut to nothing", b(CMD_CURTAIN), "{Шторка}{END}\n"},
      {"bytes inside an operand",
       b(CMD_CURTAIN) + std::string("\0\x04\x1E\x7F\xFF{};\x11", 9) + sp(7),
       "{Шторка}{00}{04}{1E}{7F}{FF}{{};{11}\n"},
      {"bytes that show nothing", std::string("\0\x04\x7F\xFF", 4), "{00}{04}{7F}{FF}\n"},
      {"a brace", "{x}", "{{x}\n"},
      {"a braced name as text", cp("{Шторка}"), "{{Шторка}\n"},
      {"';' at a line's start", ";x;", "{3B}x;\n"},
      {"a space at a line's end", "ab ", "ab{20}\n"},
      {"spaces at a line's end", "a  ", "a {20}\n"},
      {"a space alone", " ", "{20}\n"},
      {"a space before a command", "a " + b(CMD_PAUSE), "a{20}\n{Пауза 1 секунда}\n"},
      {"a line breaks before the word that would not fit", rep(word + " ", 9) + word,
       rep(word + " ", 5) + word + "\n" + rep(" " + word, 4) + "\n"},
      {"a word that ends at 64 fits", "a " + std::string(62, 'b') + " c",
       "a " + std::string(62, 'b') + "\n c\n"},
      {"both spaces go to the next line", std::string(61, 'x') + "  yy",
       std::string(61, 'x') + "\n  yy\n"},
      {"a word longer than a line", std::string(100, 'x'),
       x64 + "\n" + std::string(36, 'x') + "\n"},
      {"a break before ';'", x64 + ";y", x64 + "\n{3B}y\n"},
      {"a run of spaces", sp(70), sp(63) + "{20}\n" + sp(5) + "{20}\n"},
      {"a command starts a fresh count", x64 + b(CMD_PAUSE) + x64,
       x64 + "\n{Пауза 1 секунда}\n" + x64 + "\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(files::to_text(c.program), c.text);
    // Building from the expected text, not from the printer's output, tests the reader on its own
    // even when the printer is wrong.
    const files::text_build back = files::from_text(c.text, capacity);
    EXPECT_EQ(back.line, 0) << back.error;
    EXPECT_EQ(back.bytes, c.program);
  }
}

// ----- the reader -----

TEST(program_text, reads_names_escapes_operands_and_layout) {
  // These are mostly spellings the printer never writes: comments, blank lines, "\r\n", the CMD_
  // names and lower-case hex. Plain spaces at an operand's end are padding and do not count, so 16
  // characters and three spaces still fit, while {20} is a real byte and fills the sixteenth
  // place. A hex escape gives just its byte, even when that byte is a command's code.
  struct case_ {
    std::string text;
    std::string program;
  } cases[] = {
      {"AB", "AB"},
      {"; a comment\n\nA\nB\n", "AB"},
      {"A\r\nB\r\n", "AB"},
      {";{Шторка}\n", ""},
      {" Привет\n дорогой", cp(" Привет дорогой")},
      {"   \nx", "   x"},
      {"{Пауза 1 секунда}A", b(CMD_PAUSE) + "A"},
      {"{Шторка}x", b(CMD_CURTAIN) + "x" + sp(15)},
      {"{CMD_CURTAIN}x", b(CMD_CURTAIN) + "x" + sp(15)},
      {"{CURTAIN}x", b(CMD_CURTAIN) + "x" + sp(15)},
      {"{FONT2}{CMD_FONT3}{FONT0}", b(CMD_FONT2) + b(CMD_FONT3) + b(CMD_FONT0)},
      {"{Шторка}Привет", b(CMD_CURTAIN) + cp("Привет") + sp(10)},
      {"{CMD_CURTAIN}  x", b(CMD_CURTAIN) + "  x" + sp(13)},
      {"{CURTAIN}", b(CMD_CURTAIN) + sp(16)},
      {"{Мгновенная строка}0123456789abcdef   ", b(CMD_INSTANT_LINE) + "0123456789abcdef"},
      {"{Шторка}{{x}\nB", b(CMD_CURTAIN) + "{x}" + sp(13) + "B"},
      {"{Шторка}x\r\n", b(CMD_CURTAIN) + "x" + sp(15)},
      {"a{{b}", "a{b}"},
      {"a}b", "a}b"},
      {"{{{Очистка экрана}", "{" + b(CMD_CLEAR)},
      {"{Верхняя строка}{Нижняя строка}{В обе строки}",
       b(CMD_UPPER_LINE) + b(CMD_LOWER_LINE) + b(CMD_BOTH_LINES)},
      {"{00}{04}{7f}{Ff}{3B}", std::string("\0\x04\x7F\xFF;", 5)},
      {"{1E}abc", b(CMD_CURTAIN) + "abc"},  // only the byte: no operand, no padding
      {"{Шторка}{07}{1e}", b(CMD_CURTAIN) + b(CMD_PAUSE) + b(CMD_CURTAIN) + sp(14)},
      {"{Шторка}0123456789abcde{20}", b(CMD_CURTAIN) + "0123456789abcde "},
      {"{Шторка}{{END}", b(CMD_CURTAIN) + "{END}" + sp(11)},
      {"{Шторка}AB {END}", b(CMD_CURTAIN) + "AB "},
      {"{Шторка}AB{END}  \n\n; the end\n   \r\n", b(CMD_CURTAIN) + "AB"},
      {"{Шторка}0123456789abcdef{END}", b(CMD_CURTAIN) + "0123456789abcdef"},
      {"\u00A0", "\xFF"},
      {std::string(file_max, 'A'), std::string(file_max, 'A')},
  };
  for (const case_& c : cases) {
    // Only the first 60 bytes go into the trace, as some cases are thousands of bytes long.
    SCOPED_TRACE(c.text.substr(0, 60));
    const files::text_build got = files::from_text(c.text, file_max);
    EXPECT_EQ(got.line, 0) << got.error;
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.bytes, c.program) << dump(got.bytes);
  }
}

TEST(program_text, tells_the_line_and_column_in_error_and_what_is_wrong) {
  // The hint ends the messages where a lone '{' may have been meant as text.
  const std::string brace = " (write {{ for a brace)";
  const std::string after_end = "text after {END}, which ends the program";
  struct case_ {
    std::string text;
    // Columns count characters, not UTF-8 bytes: in "{Шторка}a{b" the command takes columns 1 to 8
    // and the a column 9, so the second brace is at 10.
    int line, column;
    // For a program that is too long, the position is that of the first item that does not fit,
    // but the size is that of the whole program, padding included. With 5899 letters the command
    // byte is the 5900th and fits, so the error points at its operand's x, column 5899 + 8 + 1 =
    // 5908, and the size is 5899 + 1 + 16 = 5916.
    std::string error;
  } cases[] = {
      {"A\n{Нет такой}", 2, 1, "no command is named {Нет такой}"},
      {"{FONT4}", 1, 1, "no command is named {FONT4}"},
      {"{шторка}", 1, 1, "no command is named {шторка}"},
      {"{7}{123}", 1, 1, "no command is named {7}"},
      {"{}", 1, 1, "no command is named {}"},
      {"{Шторка", 1, 1, "a command without its '}'" + brace},
      {"ok\na{b", 2, 2, "a command without its '}'" + brace},
      {"{Шторка}a{b", 1, 10, "a command without its '}'" + brace},
      {"{Шторка}a{Пауза 1 секунда}", 1, 10, "a command inside an operand" + brace},
      {"; c\n{Шторка}0123456789abcdefg", 2, 9, "an operand of 17 bytes; one board line holds 16"},
      {"{Шторка}0123456789abcdef{00}", 1, 9, "an operand of 17 bytes; one board line holds 16"},
      {"A\tB", 1, 2, "a control character (write it as {09})"},
      {"; c\r\n\r\nA\x7F", 3, 2, "a control character (write it as {7F})"},
      {std::string("A\0B", 3), 1, 2, "a control character (write it as {00})"},
      {"A\rB", 1, 2, "a control character (write it as {0D})"},
      {"цена 5 €", 1, 8, "a character code page 866 lacks (U+20AC)"},
      {"\xEF\xBF\xBD", 1, 1, "a character code page 866 lacks (U+FFFD)"},
      {"ok\n\xC3(", 2, 1, "malformed UTF-8"},
      {"{Шторка}\xC0\xAF", 1, 9, "malformed UTF-8"},
      {"{END}", 1, 1, "{END} stands only at the end of an operand"},
      {"A{Пауза 1 секунда}{END}", 1, 19, "{END} stands only at the end of an operand"},
      {"{Шторка}AB{END}C", 1, 16, after_end},
      {"{Шторка}AB{END}{END}", 1, 16, after_end},
      {"{Шторка}AB{END}\n; fine\n\n  \nX", 5, 1, after_end},
      {"{Шторка}{END}\n{Шторка}", 2, 1, after_end},
      {std::string(file_max, 'A') + "A", 1, 5901,
       "a program of 5901 bytes; a program file holds at most 5900"},
      {std::string(5000, 'A') + "\n" + std::string(900, 'B') + "\nC\nD", 3, 1,
       "a program of 5902 bytes; a program file holds at most 5900"},
      {std::string(file_max - 1, 'A') + "{Шторка}xy", 1, 5908,
       "a program of 5916 bytes; a program file holds at most 5900"},
      {std::string(file_max, 'A') + "{Шторка}xy", 1, 5901,
       "a program of 5917 bytes; a program file holds at most 5900"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const files::text_build got = files::from_text(c.text, file_max);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.column, c.column);
    EXPECT_EQ(got.error, c.error);
    // A failed build hands back no partial program.
    EXPECT_TRUE(got.bytes.empty());
  }
}

// ----- round trips -----

// Every byte value alone, in text, and in each place of every operand.
TEST(program_text, every_byte_value_comes_back_wherever_it_stands) {
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const std::string x = b(static_cast<uint8_t>(v));
    expect_round_trip(x);
    expect_round_trip("a" + x + "b");
    // Doubled and set around a space, the byte also meets itself: a space makes a run of four, and
    // an operand command takes the rest as its cut operand.
    expect_round_trip(x + x + " " + x);
    // Going by the board's own table, a new command with an operand is covered here with no change
    // to the test.
    for (const command& c : commands) {
      if (!c.operand) continue;
      const std::string cmd = b(c.code);
      expect_round_trip(cmd + x);                               // cut short
      expect_round_trip(cmd + "ab" + x);                        // cut short after text
      expect_round_trip(cmd + x + sp(15));                      // first of a full operand
      expect_round_trip(cmd + sp(15) + x);                      // last of a full operand
      expect_round_trip(cmd + std::string(16, x[0]));           // the whole operand
      // The seventeenth byte is outside the operand, so it must be printed as text or as a command
      // again.
      expect_round_trip(cmd + "0123456789abcdef" + x);          // right after the operand
      expect_round_trip(cmd + std::string(16, '-') + cmd + x);  // a second operand cut
    }
    // Stops at the first byte value that fails; otherwise one fault could repeat its message for
    // every command and value.
    if (HasFailure()) return;
  }
}

// Random programs of up to a full board, from a mix of commands, characters
// and odd bytes, come back exactly, also from text whose line ends an editor
// has stripped of spaces or turned into "\r\n".
TEST(program_text, random_programs_come_back_exactly) {
  const unsigned seed = test::random_seed();
  // The seed shows in each failure, so that the same programs can be made again.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);

  const std::string letters = cp("abcXYZ019АБВяЁё.,!░▓");
  // The length is given because the string starts with a zero byte, which would otherwise end it
  // at once.
  const std::string odd("\0\x04\x7F\xFF{};  \n\r\t", 12);
  // The generator is captured by reference, so each pick moves it on; a copy would go its own way
  // from the same state.
  auto pick = [&rng](const std::string& pool) { return pool[rng() % pool.size()]; };

  for (int run = 0; run < 3000; ++run) {
    // Short programs most of the time, a full board now and then.
    const size_t len = run % 10 == 0 ? capacity - rng() % 20 : rng() % (capacity + 1);
    std::string p;
    while (p.size() < len) {
      // A percentage: 15 for command codes, 45 for letters, 15 for runs of spaces, 15 for odd
      // bytes and 10 for any byte at all.
      const unsigned kind = rng() % 100;
      if (kind < 15)
        p += static_cast<char>(1 + rng() % 31);  // a command, 4 too
      else if (kind < 60)
        p += pick(letters);
      else if (kind < 75)
        p += std::string(1 + rng() % 4, ' ');
      else if (kind < 90)
        p += pick(odd);
      else
        p += static_cast<char>(rng() % 256);
    }
    // A run of up to four spaces can overshoot len by three bytes; this cuts them off and never
    // has to pad.
    p.resize(len);
    SCOPED_TRACE(run);
    expect_round_trip(p);
    if (HasFatalFailure()) return;

    // Only the near-full programs, one run in ten, go on to the check of edited text.
    if (run % 10 != 0) continue;
    const std::string text = files::to_text(p);
    std::string stripped, crlf;
    for (size_t i = 0; i < text.size();) {
      // Relies on the printer ending the last line with '\n' as well, so that a line end is found
      // each time.
      size_t nl = text.find('\n', i);
      std::string line = text.substr(i, nl - i);
      i = nl + 1;
      ASSERT_FALSE(line.empty());
      // The reader would take such a line for a comment and drop its bytes, which is why the
      // printer writes {3B} there.
      ASSERT_NE(line.front(), ';') << line;
      crlf += line + "\r\n";
      while (!line.empty() && line.back() == ' ') line.pop_back();
      stripped += line + "\n";
    }
    // As stripping changes nothing, the stripped text needs no build of its own: the round trip
    // above has already covered it.
    EXPECT_EQ(stripped, text) << "no line ends with a space";
    EXPECT_EQ(files::from_text(crlf, capacity).bytes, p) << dump(p);
  }
}

// The sample program prints and builds back to the same bytes.
TEST(program_text, the_sample_program_comes_back_from_its_printout) {
  const std::string demo = read(std::string(TABLO_SOURCE_DIR) + "/data/demo.$$$");
  // An empty read would make the comparison of bytes below prove nothing.
  ASSERT_GT(demo.size(), 0u);
  const std::string text = files::to_text(demo);
  // Pins the sample's first three commands by name, which the round trip alone would not notice if
  // printer and reader swapped two names alike.
  EXPECT_TRUE(text.starts_with("{Верхняя строка}\n{FONT0}\n{Очистка экрана}\n")) << text;
  const files::text_build back = files::from_text(text, file_max);
  ASSERT_EQ(back.line, 0) << back.error;
  EXPECT_EQ(back.bytes, demo);
}

}  // namespace
