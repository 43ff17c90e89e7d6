/*
 * Checks the board's program buffer, its command and font tables and what it draws, against values
 * worked out by hand. The code under test keeps its state in globals (prog, board::fonts,
 * board::brd, gfx::screen), so a test sets them directly, calls one function and reads them back.
 * Tests that loop over a table of cases and change that state clear it between rows with fresh()
 * or gfx::reset(), or overwrite what they need. Pixel checks rest on one geometry: the line begins
 * at x 20, y 404, and a dot is 4 pixels wide.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "fixture.h"
#include "host/cp866.h"

namespace {

using Board = test::Fixture;
using board::prog;

// xvost is the index of the last byte, so the length is xvost + 1: 4 gives 5. With xvost 0 that is
// ambiguous, and the first byte decides: 0 means empty, 'A' means a program of one byte.
TEST_F(Board, length_tells_the_empty_program_from_one_byte) {
  struct case_ {
    int xvost;
    uint8_t first;
    int length;
    bool empty;
  } cases[] = {
      {0, 0, 0, true},    {-1, 0, 0, true},    {0, 'A', 1, false},
      {4, 'A', 5, false}, {-1, 'A', 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "xvost " << c.xvost << " first " << int{c.first});
    prog.xvost = static_cast<int16_t>(c.xvost);
    prog.text_buf[0] = c.first;
    EXPECT_EQ(board::is_empty(), c.empty);
    // The row with xvost -1 and 'A' is checked only for not being empty; the length in its column
    // is never compared.
    if (c.xvost >= 0 || c.empty) {
      EXPECT_EQ(board::length(), c.length);
    }
  }
}

// Nothing is set here: the values are those every test starts from. Cursor 50,50 is also where
// set_position(0, 0) puts it.
TEST_F(Board, start_up_begins_with_the_empty_program) {
  EXPECT_EQ(prog.xvost, 0);
  EXPECT_EQ(prog.text_buf[0], 0);
  EXPECT_EQ(prog.curx, 50);
  EXPECT_EQ(prog.cury, 50);
  EXPECT_TRUE(board::is_empty());
}

TEST_F(Board, the_operand_rule_covers_every_byte_value) {
  // These are the codes marked true in the next test's table, less 26 and 28: has_operand() and
  // marks_operand() differ on those two line selectors.
  const std::set<int> with = {2, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 22, 24, 25, 27, 29, 30, 31};
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(board::has_operand(static_cast<uint8_t>(b)), with.count(b) == 1);
  }
}

TEST_F(Board, the_command_table_says_what_every_byte_below_32_is) {
  using board::play;
  struct case_ {
    int code;
    const char* id;
    play action;
    bool marks;
  } cases[] = {
      {0, nullptr, play::none, false},
      {1, "CLEAR", play::effect, false},
      {2, "OPEN_CENTER", play::effect, true},
      {3, "CLOSE_CENTER", play::effect, false},
      {4, nullptr, play::glyph, false},
      {5, "ROTATE_HORIZ", play::effect, true},
      {6, "BOTH_LINES", play::both_lines, false},
      {7, "PAUSE", play::pause, false},
      {8, "DOWN_RIGHT", play::effect, true},
      {9, "UP_LEFT", play::effect, true},
      {10, "ROTATE_VERT", play::effect, true},
      {11, "UP_RIGHT", play::effect, true},
      {12, "RISE_LINE", play::effect, true},
      {13, "DOWN_LEFT", play::effect, true},
      {14, "FALL_LINE", play::effect, true},
      {15, "FLICKER", play::effect, true},
      {16, "TYPEWRITER", play::effect, true},
      {17, "FONT0", play::font, false},
      {18, "FONT1", play::font, false},
      {19, "FONT2", play::font, false},
      {20, "FONT3", play::font, false},
      {21, "ERASE_EACH", play::effect, false},
      {22, "FAST_FILL", play::effect, true},
      {23, "FLY_LEFT", play::effect, false},
      {24, "INSTANT_LINE", play::effect, true},
      {25, "BUBBLE_DOWN", play::effect, true},
      {26, "UPPER_LINE", play::upper_line, true},
      {27, "BUBBLE_UP", play::effect, true},
      {28, "LOWER_LINE", play::lower_line, true},
      {29, "SCISSORS", play::effect, true},
      {30, "CURTAIN", play::effect, true},
      {31, "RANDOM_DOTS", play::effect, true},
  };
  // An assertion rather than an expectation, since the loop below looks up a row for each of the
  // 32 codes and would mean little against a table of another size.
  ASSERT_EQ(std::size(cases), board::commands.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const board::command& row = board::command_of(static_cast<uint8_t>(c.code));
    // Whether there is an id is compared before its text, so that codes 0 and 4, which have none,
    // are checked too.
    EXPECT_EQ(row.id == nullptr, c.id == nullptr);
    if (c.id) {
      EXPECT_STREQ(row.id, c.id);
    }
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(board::marks_operand(static_cast<uint8_t>(c.code)), c.marks);
    // The expected value comes from the range 17 to 20 instead of a column; these are the same
    // codes whose action is play::font.
    EXPECT_EQ(board::is_font_code(static_cast<uint8_t>(c.code)), c.code >= 17 && c.code <= 20);
  }
  // commands has 32 rows, so for bytes from 32 up command_of() must answer with a glyph row
  // without a row of their own.
  for (int b = 32; b < 256; ++b) {
    EXPECT_EQ(board::command_of(static_cast<uint8_t>(b)).action, play::glyph) << b;
    EXPECT_FALSE(board::marks_operand(static_cast<uint8_t>(b))) << b;
  }
}

// The buffer verbs on both forms of the program: outside the editor (the
// bytes, then a zero) and inside it (the end cell ' ' counted in xvost).
TEST_F(Board, buffer_verbs_keep_xvost_and_the_zeros_behind_the_program) {
  // An empty result wants xvost -1, although a program may also start out empty with xvost 0; the
  // verbs have to accept both forms and leave the first.
  struct case_ {
    const char* what;
    std::string start;  // the bytes that count; "" the empty program
    int xvost;          // as it stands before
    void (*verb)();
    std::string result;
    int want_xvost;
    bool zeros = true;  // the 17 bytes behind the result are zero
  } cases[] = {
      {"insert into the empty program (xvost 0)", "", 0,
       [] {
         // Two bytes give xvost 1, not 2: the 0 that stood there counted no byte, because the
         // first byte was zero.
         board::insert_bytes(0, std::vector<uint8_t>{'a', 'b'});
       },
       "ab", 1},
      {"insert into the empty program (xvost -1)", "", -1,
       [] { board::insert_bytes(0, std::vector<uint8_t>{'a'}); }, "a", 0},
      {"nothing into the empty program", "", 0, [] { board::insert_bytes(0, {}); }, "", -1},
      {"insert in the middle", "ABCD", 3,
       [] {
         // A zero among the inserted bytes counts like any other, so xvost goes from 3 to 6. The
         // expected string is given its length, 7, as a plain literal would end at that zero.
         board::insert_bytes(2, std::vector<uint8_t>{'x', 0, 'y'});
       },
       std::string("ABx\0yCD", 7), 6},
      {"insert in front of the end cell", "AB ", 2,
       [] { board::insert_bytes(2, std::vector<uint8_t>{'c'}); }, "ABc ", 3},
      {"append behind the end cell", "AB ", 2,
       [] { board::insert_bytes(3, std::vector<uint8_t>{'c'}); }, "AB c", 3},
      {"erase one", "ABCD", 3, [] { board::erase_bytes(1, 1); }, "ACD", 2},
      {"erase up to the end cell", "ABC ", 3, [] { board::erase_bytes(0, 3); }, " ", 0},
      {"erase all", "AB", 1, [] { board::erase_bytes(0, 2); }, "", -1},
      {"replace a byte", "ABC", 2, [] { board::put_byte(1, 'x'); }, "AxC", 2, false},
      {"assign", "ABCDEFGH", 7,
       [] {
         board::assign(std::vector<uint8_t>{'q', 'r'});
       },
       "qr", 1},
      {"assign nothing", "ABC", 2, [] { board::assign({}); }, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // The filler makes every byte a verb writes visible, zeros included, and shows where it
    // stopped writing.
    prog.text_buf.fill('#');  // whatever stood in the buffer before
    std::copy(c.start.begin(), c.start.end(), prog.text_buf.begin());
    // Just one zero is laid behind the start, so the rest of the zeros checked below must come
    // from the verb. For an empty start it is also what makes the first byte zero.
    prog.text_buf[c.start.size()] = 0;
    prog.xvost = static_cast<int16_t>(c.xvost);
    c.verb();
    EXPECT_EQ(prog.xvost, c.want_xvost);
    // Compared over the length of the result and not up to a zero, since one result holds a zero
    // inside.
    EXPECT_EQ(std::string(prog.text_buf.begin(), prog.text_buf.begin() + c.result.size()),
              c.result);
    if (!c.zeros) {  // a byte replaced, nothing else touched
      // For "ABC" index 3 is the zero laid above and index 4 must still be the filler: put_byte()
      // does not renew the zeros.
      EXPECT_EQ(prog.text_buf[c.result.size() + 1], '#');
      continue;
    }
    for (size_t i = c.result.size(); i < c.result.size() + board::end_zeros; ++i)
      EXPECT_EQ(prog.text_buf[i], 0) << i;
    // The zeros end exactly there: for "ab" they fill 2 to 18 and the filler stands again at 19.
    EXPECT_EQ(prog.text_buf[c.result.size() + board::end_zeros], '#');
  }
}

TEST_F(Board, rezim_lists_the_commands_in_picker_order) {
  // The order is not that of the codes: 10 comes before 7, 13 before 8, and 26 and 28 before 25.
  // The font codes 17 to 20 are not in the list.
  const int order[] = {1,  2,  3,  5,  6,  10, 7,  13, 8,  9,  11, 12, 14,
                       15, 16, 21, 22, 23, 24, 26, 28, 25, 27, 29, 30, 31};
  ASSERT_EQ(board::rezim.size(), std::size(order));
  for (size_t i = 0; i < board::rezim.size(); ++i) EXPECT_EQ(board::rezim[i].kod, order[i]) << i;
  EXPECT_EQ(cp866::to_utf8(board::rezim[0].k), "Очистка экрана");
  EXPECT_EQ(cp866::to_utf8(board::rezim[25].k), "Случайные точки");
  // The names are held in CP866, one byte to a character, so size() is the width in characters; in
  // UTF-8 the Cyrillic would count double.
  for (const auto& r : board::rezim) EXPECT_LE(r.k.size(), 25u);
  EXPECT_EQ(cp866::to_utf8(board::find_rezim(26)->k), "Верхняя строка");
  // Codes without an entry give a null pointer, so a caller must test the result before using it.
  for (int none : {0, 4, 17, 18, 19, 20, 32, 200}) EXPECT_EQ(board::find_rezim(none), nullptr);
}

TEST_F(Board, set_position_puts_the_cursor_on_its_cell) {
  board::set_position(0, 0);
  EXPECT_EQ(prog.curx, 50);
  EXPECT_EQ(prog.cury, 50);
  // The second argument is the position shown first. 499 - 100 = 399 is row 7, column 49 at 50
  // cells a row, so x is 50 + 49 * 8 = 442 and y is 50 + 7 * 10 = 120.
  board::set_position(50 * 7 + 49 + 100, 100);
  EXPECT_EQ(prog.curx, 442);
  EXPECT_EQ(prog.cury, 120);
}

// The file packs 8 bytes to a glyph while the record keeps 16, so glyph c moves from offset 8 * c
// to 16 * c and its rows 8 to 15 are padding.
TEST_F(Board, font_record_takes_the_file_rows_then_eight_zeros) {
  std::array<uint8_t, board::font_file_size> file{};
  // Neighbouring bytes differ, so a row or glyph taken from the wrong offset shows.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
  gfx::Font f;
  board::fill_font(f, file.data(), file.size());
  EXPECT_EQ(f.width, 8);
  EXPECT_EQ(f.height, 8);
  for (int c : {0, 1, 65, 200, 255})
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(f.data[16 * c + r], r < 8 ? file[8 * c + r] : 0) << "glyph " << c << " row " << r;
}

TEST_F(Board, a_short_font_file_reads_255_for_every_missing_byte) {
  // 2040 bytes are 255 glyphs of 8 rows, so exactly glyph 255 is missing. The file holds zeros,
  // which keeps its bytes apart from the 255 filled in.
  std::array<uint8_t, 2040> file{};
  gfx::Font f;
  board::fill_font(f, file.data(), file.size());
  for (int r = 0; r < 8; ++r) EXPECT_EQ(f.data[16 * 255 + r], 255);
  // The padding stays zero even for a missing glyph; only rows that would come from the file
  // become 255.
  for (int r = 8; r < 16; ++r) EXPECT_EQ(f.data[16 * 255 + r], 0);
  EXPECT_EQ(f.data[16 * 254 + 7], 0);
}

TEST_F(Board, read_fonts_names_a_missing_file) {
  auto dir = std::filesystem::temp_directory_path() / "tablo_fonts_test";
  std::filesystem::create_directories(dir);
  // Files left by an earlier run that broke off would hide the missing one.
  for (int n = 0; n < 4; ++n) std::filesystem::remove(dir / ("fon" + std::to_string(n) + ".fon"));
  ASSERT_TRUE(test::write_file(dir / "fon0.fon", std::string(2048, '\x11')));
  ASSERT_TRUE(test::write_file(dir / "fon1.fon", std::string(100, '\x22')));
  host::data.dirs = {dir.string()};
  std::string error;
  EXPECT_FALSE(board::read_fonts(error));
  EXPECT_EQ(error, "Cannot open font file fon2.fon: No such file or directory.");
  // Fonts read before the failure stay loaded. A short file is no error: 100 bytes end after row 3
  // of glyph 12, so glyph 13 begins with 255.
  EXPECT_EQ(board::fonts.font[0].data[16 * 200], 0x11);
  EXPECT_EQ(board::fonts.font[1].data[16 * 12 + 3], 0x22);
  EXPECT_EQ(board::fonts.font[1].data[16 * 13], 255);
  std::filesystem::remove_all(dir);
}

// A font file in the current directory that cannot be used is an error with
// its own reason, not passed over for the bundled one; a FIFO is refused at
// once rather than waited on.
TEST_F(Board, a_font_file_that_cannot_be_used_is_told_with_its_reason) {
  const auto dir = std::filesystem::temp_directory_path() / "tablo_font_reason_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end, before the directory is removed.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::string error;
  // With no font files here the read succeeds, so each failure below comes from the entry just
  // made. Each is removed before the next, or its error would be the one reported.
  ASSERT_TRUE(board::read_fonts(error)) << error;  // the bundled fonts
  std::filesystem::create_directory("fon1.fon");
  EXPECT_FALSE(board::read_fonts(error));
  EXPECT_EQ(error, "Cannot open font file fon1.fon: Is a directory.");
  std::filesystem::remove("fon1.fon");
  ASSERT_EQ(mkfifo("fon2.fon", 0600), 0);
  EXPECT_FALSE(board::read_fonts(error));
  EXPECT_EQ(error, "Cannot open font file fon2.fon: is not a regular file.");
  std::filesystem::remove("fon2.fon");
  // A link to nowhere is an entry that exists but cannot be opened. It is an error, unlike a name
  // that is absent, which falls back to the bundled font.
  std::filesystem::create_directory_symlink("/nonexistent", "fon3.fon");
  EXPECT_FALSE(board::read_fonts(error));
  EXPECT_EQ(error, "Cannot open font file fon3.fon: No such file or directory.");
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

// The result is the code less 17, or -1 when there is none. The byte at the position itself does
// not count: with 18 at index 1, position 1 gives -1 and position 2 gives 1. Other commands in
// between are passed over, and a position far behind the program is allowed.
TEST_F(Board, font_before_is_the_last_font_code_below_the_position) {
  struct case_ {
    std::vector<uint8_t> program;
    int pos;
    int font;
  } cases[] = {
      {{65, 18, 66, 67}, 3, 1},  {{65, 18, 66, 67}, 2, 1}, {{65, 18, 66, 67}, 1, -1},
      {{65, 18, 66, 67}, 0, -1}, {{19, 65, 66}, 2, 2},     {{20, 17, 65}, 2, 0},
      {{20, 2, 65}, 3, 3},       {{17, 65}, 6000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    fresh();
    std::copy(c.program.begin(), c.program.end(), prog.text_buf.begin());
    EXPECT_EQ(board::font_before(c.pos), c.font);
  }
}

TEST_F(Board, a_font_scope_makes_its_font_current_and_puts_the_old_one_back) {
  board::set_font(2);
  {
    board::font_scope f(3);
    EXPECT_EQ(board::fonts.tek_font, 3);
    // Drawn inside the scope at x 0 and after it at x 8, so the pixels show that drawing follows
    // the current font, not just that tek_font changed.
    gfx::drwstring(gfx::mode::set, 15, 0, "A", 0, 0);
  }
  EXPECT_EQ(board::fonts.tek_font, 2);
  gfx::drwstring(gfx::mode::set, 15, 0, "A", 8, 0);
  // Font 3's 'A' first, font 2's after it.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Bit 7 of a glyph row is its leftmost pixel, hence the shift by 7 - c.
      EXPECT_EQ(gfx::screen.at(c, r),
                (board::fonts.font[3].data[16 * 'A' + r] >> (7 - c)) & 1 ? 15 : 0);
      EXPECT_EQ(gfx::screen.at(8 + c, r),
                (board::fonts.font[2].data[16 * 'A' + r] >> (7 - c)) & 1 ? 15 : 0);
    }
}

// The pixels a dot covers in each line mode.
TEST_F(Board, dots_cover_their_pixels_in_each_line_mode) {
  // A dot's left edge is 20 + 4 * c: column 127 begins at 528. Its top is 404 + 4 * r in the upper
  // line and 436 + 4 * r in the lower. With both lines a dot is 8 high, so row 7 begins at 404 +
  // 56 = 460.
  struct case_ {
    const char* mode;
    void (*set)();
    int c, r;
    int x1, y1, x2, y2;
  } cases[] = {
      {"upper", board::set_upper_line, 0, 0, 20, 404, 23, 407},
      {"upper", board::set_upper_line, 127, 7, 528, 432, 531, 435},
      {"lower", board::set_lower_line, 0, 0, 20, 436, 23, 439},
      {"lower", board::set_lower_line, 5, 2, 40, 444, 43, 447},
      {"both", board::set_both_lines, 3, 7, 32, 460, 35, 467},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.c << "," << c.r);
    gfx::reset();
    c.set();
    board::put_pixel(gfx::mode::set, 12, c.c, c.r);
    // The area reaches 8 pixels beyond both lines on every side, so paint outside the band is
    // caught as well. The assertion ends the test at the first wrong pixel instead of reporting
    // thousands.
    for (int y = 396; y < 476; ++y)
      for (int x = 12; x < 540; ++x) {
        bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
        ASSERT_EQ(gfx::screen.at(x, y), inside ? 12 : 0) << x << "," << y;
      }
  }
}

// The bottom is one past the last pixel row: the upper line's 8 dots of 4 pixels fill 404 to 435,
// and 436 is already the lower line's top.
TEST_F(Board, line_bands_run_from_t_to_b) {
  board::set_upper_line();
  EXPECT_EQ(board::line_top(), 404);
  EXPECT_EQ(board::line_bottom(), 436);
  board::set_lower_line();
  EXPECT_EQ(board::line_top(), 436);
  EXPECT_EQ(board::line_bottom(), 468);
  board::set_both_lines();
  EXPECT_EQ(board::line_top(), 404);
  EXPECT_EQ(board::line_bottom(), 468);
}

TEST_F(Board, form_ekran_renders_sixteen_bytes_as_glyphs) {
  test::fake_font(board::fonts.font[1], 0x5A);
  board::set_font(1);
  const char text[] = "ABC             ";
  std::copy(text, text + 16, prog.text_buf.begin() + 10);
  // Index 14 is cell 4 of the sixteen from 10. The code does not switch fonts here: this cell and
  // those after it are still expected from font 1.
  prog.text_buf[14] = board::CMD_FONT2;  // a command among them shows its glyph
  board::form_ekran(10);
  for (int m = 0; m < 16; ++m)
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(board::brd.ekran[m].y[r], board::fonts.font[1].data[16 * prog.text_buf[10 + m] + r])
          << m << "," << r;
}

// Column 9 is cell 9 / 8 = 1 and bit 7 - 9 % 8 = 6, which is 0x40. The neighbours on both sides
// are read to catch a shift by one.
TEST_F(Board, frame_dot_9_2_is_bit_6_of_cell_1_row_2) {
  board::brd.ekran[1].y[2] = 0x40;
  EXPECT_EQ(board::get_pixel_ekran(9, 2), 12);
  EXPECT_EQ(board::get_pixel_ekran(8, 2), 0);
  EXPECT_EQ(board::get_pixel_ekran(10, 2), 0);
  // simbol holds a single glyph with the same bit order: column 7 is bit 0.
  board::brd.simbol[5] = 0x01;
  EXPECT_EQ(board::get_pixel(7, 5), 12);
  EXPECT_EQ(board::get_pixel(6, 5), 0);
}

TEST_F(Board, rolling_turns_one_cell_by_a_dot_row) {
  board::set_upper_line();
  // Cell 0 shows a dot at row 0, cell 1 a dot at row 0 too.
  board::put_pixel(gfx::mode::set, 12, 0, 0);
  // Column 8 is the first of cell 1, at x 52; cell 0 covers x 20 to 51.
  board::put_pixel(gfx::mode::set, 12, 8, 0);
  gfx::drwpoint(gfx::mode::set, 9, 20, 436);  // the row below the band moves with it
  // 0x81 sets columns 0 and 7, at x 20 and x 48, so both edges of the cell are tested, with column
  // 1 at x 24 staying dark.
  board::brd.ekran[0].y[7] = 0x81;
  board::rolling(0, 7, 1);
  // The old dot moved down one row; frame row 7 entered at the top.
  EXPECT_EQ(gfx::screen.at(20, 408), 12);
  EXPECT_EQ(gfx::screen.at(20, 404), 12);
  EXPECT_EQ(gfx::screen.at(24, 404), 0);
  EXPECT_EQ(gfx::screen.at(48, 404), 12);
  EXPECT_EQ(gfx::screen.at(51, 407), 12);
  EXPECT_EQ(gfx::screen.at(52, 404), 12);  // cell 1 did not move
  EXPECT_EQ(gfx::screen.at(52, 408), 0);
  EXPECT_EQ(gfx::screen.at(20, 436), 0);  // pushed out: (20, 404)-(51, 436) scrolled by 4
  EXPECT_EQ(gfx::screen.at(20, 440), 0);

  // The last argument is the direction: 1 moves the cell down, 0 up. The dot at 408 returns to
  // 404, and the new row enters at 432, where column 2 (x 28) is not set in 0x81.
  board::rolling(0, 7, 0);  // and back up, frame row 7 entering at the bottom
  EXPECT_EQ(gfx::screen.at(20, 404), 12);
  EXPECT_EQ(gfx::screen.at(20, 432), 12);
  EXPECT_EQ(gfx::screen.at(28, 432), 0);
}

TEST_F(Board, p_pixel_paints_a_3_by_3_square) {
  gfx::drwfillbox(gfx::mode::set, 8, 470, 310, 490, 330);
  // Painted with colour 0 over a filled box, so that the square shows as a hole. The given point
  // is its top left corner, not its centre, and the scan adds a margin of 2 pixels all round.
  board::p_pixel(gfx::mode::set, 0, 478, 320);
  for (int y = 318; y <= 324; ++y)
    for (int x = 476; x <= 482; ++x)
      EXPECT_EQ(gfx::screen.at(x, y), (x >= 478 && x <= 480 && y >= 320 && y <= 322) ? 0 : 8);
}

// A glyph has 8 dot rows, so a cell has fully changed after 8 rolls; one more or fewer would leave
// it out of step.
TEST_F(Board, bubble_schedule_rolls_every_cell_eight_times) {
  std::array<int, 16> count{};
  for (const auto& step : board::tab_rol)
    for (int i = 0; i < step.num; ++i) ++count[step.k[i]];
  for (int c = 0; c < 16; ++c) EXPECT_EQ(count[c], 8) << c;
  // A step may name the same cell twice: step 15 rolls cell 15 by two rows, and the count above
  // takes both.
  EXPECT_EQ(board::tab_rol[15].num, 2);
  EXPECT_EQ(board::tab_rol[15].k[0], 15);
  EXPECT_EQ(board::tab_rol[15].k[1], 15);
}

}  // namespace
