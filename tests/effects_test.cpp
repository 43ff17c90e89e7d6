/*
 * Plays the board's text effects on the simulated screen and checks their waits, the pictures in
 * between and the line they leave. A case selects a line mode, writes a command code and 16
 * operand bytes into the program buffer, paints a known old picture, copies the screen and then
 * runs the routine for that code. Expectations are functions of a dot's column 0 to 127 and row 0
 * to 7, giving the operand's glyph dot, the old dot or a fixed colour. The program buffer, screen,
 * clock, line mode and current font are shared state, so each setup step must come before the
 * effect runs.
 */
#include "effects/effects.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "dots.h"
#include "fixture.h"

namespace {

using board::prog;
using test::anything;
using test::colour;
using test::old;
using test::rep;
using test::want;

// The operand follows the code directly, so it fills text_buf[11] to text_buf[26], and the effects
// are called with this index rather than with a pointer to the text.
constexpr int poz = 10;  // where the command code stands

// 16 operand bytes: letters, a space, the zero byte, command codes and the
// byte 4 among them, all to be drawn as their glyphs.
constexpr uint8_t operand[16] = {0x86, 'a',  2,   ' ', '7', 0x11, 'Q',  0,
                                 '#',  0xB1, ' ', 'z', 4,   'M',  0xE0, '%'};

// A line mode to repeat the cases in: the name goes only into failure traces, and set changes the
// board's state until another mode is set.
struct line_mode {
  const char* name;
  void (*set)();
};
// The order matters: the flicker test picks its modes by index, 0 and 1 for the single lines and 2
// for both.
constexpr line_mode modes[] = {
    {"upper line", board::set_upper_line},
    {"lower line", board::set_lower_line},
    {"both lines", board::set_both_lines},
};

// GoogleTest builds a new fixture for each test, but the loops inside one test keep using the same
// one. The snapshot, the wait log and the hook on hh therefore carry over from case to case, and
// each case has to set again what it relies on.
class Effects : public test::Fixture {
 protected:
  void SetUp() override {
    test::Fixture::SetUp();
    board::set_font(2);  // operands render in the current font, not font 0
  }

  // Reads exactly 16 bytes from op, so shorter texts must be padded by the caller. It only fills
  // the buffer; nothing is drawn until an effect is called with poz.
  void program(uint8_t code, const uint8_t* op) {
    prog.text_buf[poz] = code;
    std::copy(op, op + 16, prog.text_buf.begin() + poz + 1);
  }

  // The operand's dot (c, r) in the current font.
  static int F(const uint8_t* op, int c, int r) {
    // The font is looked up on each call, so an expectation follows whatever font is current when
    // the comparison runs, not when the case was written.
    return test::glyph_dot(board::fonts.font[board::fonts.tek_font], op, c, r);
  }

  // Plays code over the old picture, recording its waits.
  std::vector<int> play(uint8_t code) {
    // The snapshot must come after the painting and before the effect, since every old dot in an
    // expectation is looked up in it. The log is emptied as well, so waits of the previous case do
    // not count towards this one.
    test::paint_old_screen();
    before = gfx::screen.px;
    log = {};
    log.attach(hh);
    const int64_t t0 = hh.now_ms();
    effects::effect_of(code)(poz);
    std::vector<int> w = log.waits(hh.now_ms());
    // The clock must have moved by exactly the sum of the recorded waits, so time that passes
    // without being logged as a wait fails here, whichever effect is playing.
    EXPECT_EQ(hh.now_ms() - t0, std::accumulate(w.begin(), w.end(), 0));
    return w;
  }

  // The whole screen as it was before the effect, used both for the old dots within the line and
  // for finding changes outside it.
  test::Pixels before{};
  test::wait_log log;
};

TEST_F(Effects, each_code_has_its_routine_and_no_other_byte_has_one) {
  // The 22 codes that have a routine. Giving a new code an effect means adding it here, or the
  // loop below fails at that byte.
  const std::set<int> with = {1,  2,  3,  5,  8,  9,  10, 11, 12, 13, 14,
                              15, 16, 21, 22, 23, 24, 25, 27, 29, 30, 31};
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(effects::effect_of(static_cast<uint8_t>(b)) != nullptr, with.count(b) == 1);
  }
}

TEST_F(Effects, random_dots_table_names_every_dot_of_a_cell_once) {
  std::array<int, 64> named{};
  // The table is read as 15 steps of 8 bytes, one byte per row, with bit 0x80 as the leftmost
  // column. Byte 10 thus belongs to step 1, row 2, and its bit 0x20 counts for dot 2 * 8 + 2 = 18.
  // A dot named in no step would stay old for good, so each count must be exactly 1.
  for (int i = 0; i < 120; ++i)
    for (int b = 0; b < 8; ++b)
      if (effects::rnd[i] & (0x80 >> b)) ++named[(i % 8) * 8 + b];
  for (int p = 0; p < 64; ++p) EXPECT_EQ(named[p], 1) << "row " << p / 8 << " column " << p % 8;
}

// Every effect in every line mode: the waits it makes, one by one, and the
// line it leaves, dot for dot, over an old picture; nothing outside the band
// rectangle (20, T)-(532, B) changes.
TEST_F(Effects, every_effect_waits_as_listed_and_leaves_its_line) {
  // What the line holds at the end: frame means the operand's glyph dots, dark means every dot is
  // dark.
  enum class ends { frame, dark };
  struct case_ {
    const char* name;
    uint8_t code;
    ends result;
    // A function rather than a ready list, because the vertical rotation makes a number of waits
    // that depends on MY. The lambdas capture nothing, which lets them convert to this plain
    // function pointer.
    std::vector<int> (*waits)(int my);
  } cases[] = {
      {"mode0 clear", board::CMD_CLEAR, ends::dark, [](int) { return std::vector<int>{}; }},
      {"mode1 open from centre", board::CMD_OPEN_CENTER, ends::frame,
       [](int) { return rep(64, 20); }},
      {"mode2 close to centre", board::CMD_CLOSE_CENTER, ends::dark,
       [](int) { return rep(65, 20); }},
      {"mode24 horizontal rotation", board::CMD_ROTATE_HORIZ, ends::frame,
       [](int) {
         // Each turn: 500, 4 closing and 4 opening steps, 500, 4 and 4 again.
         const std::vector<int> turn = rep(1, 500, rep(8, 40, rep(1, 500, rep(8, 40))));
         // The upright line is held once before the first turn, so the list has 1 + 5 * 18 = 91
         // waits, 8,700 ms in all.
         std::vector<int> w = {500};
         for (int t = 0; t < 5; ++t) w.insert(w.end(), turn.begin(), turn.end());
         return w;
       }},
      {"mode3 down from the right", board::CMD_DOWN_RIGHT, ends::frame,
       [](int) { return rep(128, 20); }},
      {"mode4 up from the left", board::CMD_UP_LEFT, ends::frame, [](int) { return rep(128, 20); }},
      {"mode5 vertical rotation", board::CMD_ROTATE_VERT, ends::frame,
       [](int my) {
         std::vector<int> w = {500};
         for (int m = 0; m < 16; ++m) {
           // One cell costs a wait of 50, then my waits of 40 and 4 more of 40. Over 16 cells that
           // makes 1 + 16 * (my + 5) waits, counting the first 500.
           std::vector<int> cell = rep(1, 50, rep(my, 40, rep(4, 40)));
           w.insert(w.end(), cell.begin(), cell.end());
         }
         return w;
       }},
      {"mode6 up from the right", board::CMD_UP_RIGHT, ends::frame,
       [](int) { return rep(128, 20); }},
      {"mode7 rising line", board::CMD_RISE_LINE, ends::frame, [](int) { return rep(8, 40); }},
      {"mode8 down from the left", board::CMD_DOWN_LEFT, ends::frame,
       [](int) { return rep(128, 20); }},
      {"mode9 falling line", board::CMD_FALL_LINE, ends::frame, [](int) { return rep(8, 20); }},
      {"mode10 flicker", board::CMD_FLICKER, ends::frame, [](int) { return rep(20, 300); }},
      {"mode11 typewriter", board::CMD_TYPEWRITER, ends::frame, [](int) { return rep(16, 60); }},
      {"mode12 erase one by one", board::CMD_ERASE_EACH, ends::dark,
       [](int) { return rep(16, 80); }},
      {"mode14 fast exit to the left", board::CMD_FLY_LEFT, ends::dark,
       [](int) { return rep(256, 20); }},
      {"mode15 instant line", board::CMD_INSTANT_LINE, ends::frame,
       [](int) { return std::vector<int>{}; }},
      {"mode18 bubble down", board::CMD_BUBBLE_DOWN, ends::frame, [](int) { return rep(16, 30); }},
      {"mode20 bubble up", board::CMD_BUBBLE_UP, ends::frame, [](int) { return rep(16, 30); }},
      {"mode21 scissors", board::CMD_SCISSORS, ends::frame, [](int) { return rep(8, 30); }},
      {"mode22 curtain", board::CMD_CURTAIN, ends::frame, [](int) { return rep(128, 40); }},
      {"mode23 random dots", board::CMD_RANDOM_DOTS, ends::frame, [](int) { return rep(15, 60); }},
  };
  for (const line_mode& lm : modes)
    for (const case_& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lm.name);
      // The mode has to be set before playing, because the effect, MY and the line's top and
      // bottom used below all have to belong to the same mode.
      lm.set();
      program(c.code, operand);
      EXPECT_EQ(play(c.code), c.waits(board::brd.MY));
      // The mismatch comes back as text, empty when all dots agree, so a failure prints where the
      // picture differs.
      EXPECT_EQ(test::line_mismatch(before,
                                    [&](int x, int y) {
                                      return colour(c.result == ends::dark ? board::dark
                                                                           : F(operand, x, y));
                                    }),
                "");
      EXPECT_EQ(test::changed_outside(before, 20, board::line_top(), 532, board::line_bottom()), 0);
    }
}

// Pictures in the middle of an effect, at the wait with index k (the screen as
// it stands during that wait), in every line mode.
TEST_F(Effects, pictures_midway_show_old_and_new_where_the_rules_put_them) {
  using fn = want (*)(const uint8_t* op, int c, int r);
  struct case_ {
    const char* name;
    uint8_t code;
    // Counts waits from 0, not steps. Some effects wait before a step and others after it, so the
    // scissors show their first step at k = 0 while the rising line shows its first row at k = 1.
    size_t k;
    fn want_of;
  } cases[] = {
      {"open from centre after 10 steps", board::CMD_OPEN_CENTER, 10,
       [](const uint8_t* op, int c, int r) {
         // The old halves slide outwards by 10 columns, so column 0 shows old column 10 and column
         // 74 shows old column 64. The gap from 54 to 73 holds the outer edges of the new line:
         // its columns 0 to 9 on the left and 118 to 127 on the right.
         if (c < 54) return old(c + 10, r);
         if (c < 64) return colour(F(op, c - 54, r));
         if (c < 74) return colour(F(op, c - 64 + 118, r));
         return old(c - 10, r);
       }},
      {"rising line after one row", board::CMD_RISE_LINE, 1,
       [](const uint8_t* op, int c, int r) {
         // The new line enters from below with its top row first, while the old rows have each
         // moved up by one.
         return r == 7 ? colour(F(op, c, 0)) : old(c, r + 1);
       }},
      {"falling line after one row", board::CMD_FALL_LINE, 1,
       [](const uint8_t* op, int c, int r) {
         // The mirror case: the new line's bottom row enters at the top, and the old rows move
         // down by one.
         return r == 0 ? colour(F(op, c, 7)) : old(c, r - 1);
       }},
      {"flicker showing the new line", board::CMD_FLICKER, 0,
       [](const uint8_t* op, int c, int r) { return colour(F(op, c, r)); }},
      {"flicker showing the old line again", board::CMD_FLICKER, 1,
       [](const uint8_t*, int c, int r) { return old(c, r); }},
      {"curtain's bar at column 50", board::CMD_CURTAIN, 50,
       [](const uint8_t* op, int c, int r) {
         return c < 50 ? colour(F(op, c, r)) : c == 50 ? colour(board::lit) : old(c, r);
       }},
      {"random dots after the first step", board::CMD_RANDOM_DOTS, 1,
       [](const uint8_t* op, int c, int r) {
         // Only the table's first 8 bytes have been applied, one per row, and the same mask serves
         // all 16 cells. The shift takes c % 8 first, so column 10 tests bit 0x80 >> 2 = 0x20.
         return effects::rnd[r] & (0x80 >> c % 8) ? colour(F(op, c, r)) : old(c, r);
       }},
      {"down from the right, first row of cell 15", board::CMD_DOWN_RIGHT, 1,
       [](const uint8_t* op, int c, int r) {
         // Cell 15 begins at column 15 * 8 = 120; the cells to its left have not been touched yet.
         if (c < 120) return old(c, r);
         return r == 0 ? colour(F(op, c, 7)) : old(c, r - 1);
       }},
      {"down from the left, first row of cell 0", board::CMD_DOWN_LEFT, 1,
       [](const uint8_t* op, int c, int r) {
         if (c >= 8) return old(c, r);
         return r == 0 ? colour(F(op, c, 7)) : old(c, r - 1);
       }},
      {"up from the left, first row of cell 0", board::CMD_UP_LEFT, 1,
       [](const uint8_t* op, int c, int r) {
         if (c >= 8) return old(c, r);
         return r == 7 ? colour(F(op, c, 0)) : old(c, r + 1);
       }},
      {"up from the right, first row of cell 15", board::CMD_UP_RIGHT, 1,
       [](const uint8_t* op, int c, int r) {
         if (c < 120) return old(c, r);
         return r == 7 ? colour(F(op, c, 0)) : old(c, r + 1);
       }},
      {"down from the right, cell 15 done", board::CMD_DOWN_RIGHT, 8,
       [](const uint8_t* op, int c, int r) { return c < 120 ? old(c, r) : colour(F(op, c, r)); }},
      {"typewriter after three cells", board::CMD_TYPEWRITER, 3,
       [](const uint8_t* op, int c, int r) { return c < 24 ? colour(F(op, c, r)) : old(c, r); }},
      {"erase after three cells", board::CMD_ERASE_EACH, 3,
       [](const uint8_t*, int c, int r) { return c < 24 ? colour(board::dark) : old(c, r); }},
      {"fast exit, cell 0 gone", board::CMD_FLY_LEFT, 7,
       [](const uint8_t*, int c, int r) { return c < 8 ? colour(board::dark) : old(c, r); }},
      {"fast exit, cell 1 jumped into cell 0", board::CMD_FLY_LEFT, 16,
       [](const uint8_t*, int c, int r) {
         // Cell 1 now stands where cell 0 was, so columns 0 to 7 show old columns 8 to 15, and the
         // place it left is dark.
         return c < 8 ? old(c + 8, r) : c < 16 ? colour(board::dark) : old(c, r);
       }},
      {"horizontal rotation standing upright", board::CMD_ROTATE_HORIZ, 0,
       [](const uint8_t* op, int c, int r) { return colour(F(op, c, r)); }},
      {"horizontal rotation upside down mid-turn", board::CMD_ROTATE_HORIZ, 10,
       [](const uint8_t* op, int c, int r) { return colour(F(op, c, 7 - r)); }},
      {"vertical rotation standing mirrored", board::CMD_ROTATE_VERT, 0,
       [](const uint8_t* op, int c, int r) { return colour(F(op, c / 8 * 8 + 7 - c % 8, r)); }},
      {"bubble down, cells 7 and 8 first", board::CMD_BUBBLE_DOWN, 7,
       [](const uint8_t* op, int c, int r) {
         // Cells 7 and 8 cover columns 56 to 71 and are complete by now. Cell 15 has not begun,
         // and the cells between are left unchecked.
         if (c >= 56 && c < 72) return colour(F(op, c, r));
         return c >= 120 ? old(c, r) : anything();
       }},
      {"bubble up, cells 7 and 8 first", board::CMD_BUBBLE_UP, 7,
       [](const uint8_t* op, int c, int r) {
         if (c >= 56 && c < 72) return colour(F(op, c, r));
         return c >= 120 ? old(c, r) : anything();
       }},
      {"scissors after one step", board::CMD_SCISSORS, 0,
       [](const uint8_t* op, int c, int r) {
         // Neighbouring cells move in opposite directions: even cells come down and odd cells go
         // up. Column 20 lies in cell 2 and so moves down; column 12 lies in cell 1 and moves up.
         if (c / 8 % 2 == 0) return r == 0 ? colour(F(op, c, 7)) : old(c, r - 1);
         return r == 7 ? colour(F(op, c, 0)) : old(c, r + 1);
       }},
  };
  for (const line_mode& lm : modes)
    for (const case_& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lm.name);
      lm.set();
      program(c.code, operand);
      // This text stays if the effect ends before wait k, so a case whose picture is never reached
      // fails instead of passing unchecked.
      std::string seen = "no such wait";
      // The previous case's hook refers to that case's local variables, which no longer exist, so
      // it is removed before the screen is painted again.
      hh.on_present = nullptr;
      test::paint_old_screen();
      before = gfx::screen.px;
      size_t n = 0;
      hh.on_present = [&](const gfx::Frame&, int64_t) {
        // The comparison has to happen inside the hook, while the screen still shows this wait; by
        // the time the effect returns, the picture has moved on.
        if (n++ == c.k)
          seen =
              test::line_mismatch(before, [&](int x, int y) { return c.want_of(operand, x, y); });
      };
      effects::effect_of(c.code)(poz);
      EXPECT_EQ(seen, "");
    }
}

TEST_F(Effects, flicker_holds_two_blocks_sized_from_their_rectangles_and_frees_them) {
  struct case_ {
    const line_mode& lm;
    // The expected size of the block for the band, which grows when both lines are in use; the
    // window's block has the same size in all three modes.
    size_t band_bytes;
  } cases[] = {{modes[0], 16933}, {modes[1], 16933}, {modes[2], 33349}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.lm.name);
    c.lm.set();
    program(board::CMD_FLICKER, operand);
    size_t band = 0, window = 0;
    hh.on_present = [&](const gfx::Frame&, int64_t) {
      // The sizes are sampled during the waits and the largest kept, because the blocks are
      // already released when the effect returns.
      band = std::max(band, effects::fx.blkdata.size());
      window = std::max(window, effects::fx.blkdata1.size());
    };
    effects::mode10(poz);
    EXPECT_EQ(band, c.band_bytes);
    EXPECT_EQ(window, 32836u);
    // Capacity is checked rather than size, since a vector that was merely cleared would have size
    // 0 and still hold its memory.
    EXPECT_EQ(effects::fx.blkdata.capacity(), 0u);
    EXPECT_EQ(effects::fx.blkdata1.capacity(), 0u);
  }
}

TEST_F(Effects, flicker_on_a_dark_line_ends_with_the_text) {
  program(board::CMD_FLICKER, operand);
  // Clearing first makes the old line dark, so the flicker alternates between the text and
  // darkness. Of its 20 waits the odd ones show the old line, which gives 10 dark pictures. The
  // last wait is one of them, so the text must be put back after it.
  effects::mode0();
  before = gfx::screen.px;
  int dark_shown = 0;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (test::line_mismatch(before, [](int, int) { return colour(board::dark); }).empty())
      ++dark_shown;
  };
  effects::mode10(poz);
  EXPECT_EQ(dark_shown, 10);
  EXPECT_EQ(test::line_mismatch(before, [&](int c, int r) { return colour(F(operand, c, r)); }),
            "");
}

// Fast fill skips spaces without drawing or waiting; the first other byte,
// bound for cell p, sweeps cells p to 15, and cells left of p keep their dots.
TEST_F(Effects, fast_fill_places_what_is_not_a_space) {
  // A byte bound for cell p makes 8 + (15 - p) = 23 - p waits of 20, and a space makes none. For
  // cells 0 and 9 that is 23 waits followed by 14.
  struct case_ {
    const char* name;
    const char* text;  // 16 operand bytes
    std::vector<int> waits;
  } cases[] = {
      {"sixteen spaces", "                ", {}},
      {"a space in cell 0", " A              ", rep(8 + 14, 20)},
      {"only cell 15", "               B", rep(8, 20)},
      {"cells 0 and 9", "A        B      ", rep(8 + 15, 20, rep(8 + 6, 20))},
      {"cells 2, 3 and 15", "  Cd           e", rep(23 - 2, 20, rep(23 - 3, 20, rep(8, 20)))},
  };
  for (const line_mode& lm : modes)
    for (const case_& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lm.name);
      lm.set();
      const auto* op = reinterpret_cast<const uint8_t*>(c.text);
      program(board::CMD_FAST_FILL, op);
      EXPECT_EQ(play(board::CMD_FAST_FILL), c.waits);
      // When the text is all spaces the search returns npos, which becomes -1 as an int, so a
      // negative first means that nothing is placed.
      const int first = static_cast<int>(std::string(c.text).find_first_not_of(' '));
      EXPECT_EQ(test::line_mismatch(before,
                                    [&](int x, int y) {
                                      // From the first placed cell on, the operand's own dots are
                                      // expected, spaces included, because the sweep has passed
                                      // over those cells. With first = 2, columns 0 to 15 keep the
                                      // old picture.
                                      return first < 0 || x < 8 * first ? old(x, y)
                                                                        : colour(F(op, x, y));
                                    }),
                "");
      EXPECT_EQ(test::changed_outside(before, 20, board::line_top(), 532, board::line_bottom()), 0);
      if (first < 0) {
        // With nothing to place, the entire screen must be unchanged, inside the band as well as
        // outside it.
        EXPECT_EQ(gfx::screen.px, before);
      }
    }
}

}  // namespace
