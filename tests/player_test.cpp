#include "effects/player.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "dots.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"

namespace {

using board::prog;
using test::colour;
using test::old;

class Player : public test::Fixture {
 protected:
  // The program in its editor form: the bytes, the end cell, 17 zeros.
  void program(const std::string& bytes) {
    test::set_program(bytes);
    editor::open_program();
    test::paint_old_screen();
    editor::put_text(0);
    board::set_font(0);
    before = gfx::screen.px;
  }

  // Glyph dot (c, r) of byte b in font n.
  static int G(int n, uint8_t b, int c, int r) {
    return (board::fonts.font[n].data[16 * b + r] >> (7 - c)) & 1 ? board::lit : board::dark;
  }

  // Pixels of colour k in the 8 x 8 cell at (x, y).
  static int count(int k, int x, int y, int w = 8, int h = 8) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) n += gfx::screen.at(i, j) == k;
    return n;
  }

  // The dots of glyph b in font n.
  static int lit_bits(int n, uint8_t b) {
    int k = 0;
    for (int r = 0; r < 8; ++r) k += std::popcount(board::fonts.font[n].data[16 * b + r]);
    return k;
  }

  test::Pixels before{};
};

const std::string op16 = "0123456789abcdef";

// A command code as a one-byte string.
std::string code(uint8_t b) { return std::string(1, static_cast<char>(b)); }
using namespace board;

// Whole runs from position 0: how long they wait on the virtual clock, where
// the position ends, and how often the speaker sounds (once at the end or
// once for the stop).
TEST_F(Player, runs_end_where_the_rules_say) {
  struct case_ {
    const char* name;
    std::string bytes;
    std::vector<host::script_key> script;
    std::vector<int> typed;  // pending before the run
    int waited_ms;
    int end_pos;
    size_t keys_left = 0;  // script keys the run leaves for the editor
  } cases[] = {
      {"AB and the end cell", "AB", {}, {}, 24 * 20, 2},
      {"the empty program plays its end cell", "", {}, {}, 8 * 20, 0},
      {"a pause waits 500 ms", code(CMD_PAUSE), {}, {}, 500 + 8 * 20, 1},
      {"an operand that runs past the end", code(CMD_OPEN_CENTER) + "xyz", {}, {}, 64 * 20, 4},
      {"an operand ending on the end cell",
       code(CMD_OPEN_CENTER) + op16.substr(1),
       {},
       {},
       64 * 20,
       16},
      {"an operand, then text", code(CMD_RISE_LINE) + op16 + "A", {}, {}, 8 * 40 + 16 * 20, 18},
      {"no operand: on by one", code(CMD_ERASE_EACH) + "A", {}, {}, 16 * 80 + 16 * 20, 2},
      {"line and font commands take no time",
       code(CMD_LOWER_LINE) + code(CMD_FONT1) + code(CMD_BOTH_LINES) + code(CMD_UPPER_LINE) +
           code(CMD_FONT2),
       {},
       {},
       8 * 20,
       5},
      {"F5 pending before the first item", "AB", {}, {key::f5}, 0, 0},
      {"F5 pending, one byte", "A", {}, {key::f5}, 0, 0},
      {"F5 during an effect",
       code(CMD_OPEN_CENTER) + op16 + "AB",
       {{key::f5, 100}},
       {},
       64 * 20,
       16},
      {"F5 during running text", "ABC", {{key::f5, 30}}, {}, 8 * 20, 0},
      {"the stop leaves the next script key", "ABC", {{key::f5, 30}, {'q', 0}}, {}, 8 * 20, 0, 1},
      {"another key is swallowed", "AB", {{'x', 30}}, {}, 24 * 20, 2},
      {"F5 typed behind another key goes with it", "AB", {}, {'x', key::f5}, 24 * 20, 2},
      {"a script key after a swallowed one counts",
       "ABC",
       {{'x', 30}, {key::f5, 0}},
       {},
       2 * 8 * 20,
       1},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    host::Headless& h = hh;
    program(c.bytes);
    const std::vector<uint8_t> bytes_before(prog.text_buf.begin(), prog.text_buf.end());
    h.script(c.script);
    for (int k : c.typed) h.press(k);
    effects::imitat(editor::preview_cursor());
    EXPECT_EQ(h.now_ms(), c.waited_ms);
    EXPECT_EQ(prog.adr_text, c.end_pos);
    EXPECT_EQ(prog.curx, 50 + 8 * c.end_pos);
    EXPECT_EQ(h.clicks, 1);
    EXPECT_EQ(h.key_waiting(), c.keys_left > 0);
    EXPECT_EQ(h.script_left(), c.keys_left);
    EXPECT_EQ(std::vector<uint8_t>(prog.text_buf.begin(), prog.text_buf.end()), bytes_before);
    EXPECT_EQ(test::line_mismatch(before, [](int, int) { return colour(board::dark); }), "");
    EXPECT_GT(count(11, prog.curx, prog.cury), 0) << "the cursor stands on the end position";
    EXPECT_EQ(count(11, prog.curx, prog.cury) + count(0, prog.curx, prog.cury), 64);
  }
}

TEST_F(Player, characters_run_in_column_by_column_from_the_right) {
  program("AB");
  std::string seen = "no such wait";
  std::vector<int> waits;
  int64_t last = 0;
  hh.on_present = [&](const gfx::Frame&, int64_t t) {
    if (t > 0) waits.push_back(static_cast<int>(t - last));
    last = t;
    if (waits.size() == 15)  // 16 columns in: A in cell 14, B in cell 15
      seen = test::line_mismatch(before, [](int c, int r) {
        if (c < 112) return old(c + 16, r);
        return colour(G(0, c < 120 ? 'A' : 'B', c % 8, r));
      });
  };
  effects::imitat(editor::preview_cursor());
  waits.push_back(static_cast<int>(hh.now_ms() - last));
  EXPECT_EQ(seen, "");
  EXPECT_EQ(waits, test::rep(24, 20));
  // The lower line keeps its picture but for pixel row 436, which the band
  // rectangle reaches.
  EXPECT_EQ(test::changed_inside(before, 20, 437, 532, 467), 0);
}

// Line-mode and font commands change every later drawing and stay in force
// after the run; the indicator shows the font, which is the kit's font too.
// A font code among an operand's bytes is a glyph and changes nothing.
TEST_F(Player, line_and_font_commands_stay_in_force) {
  const std::string font0_codes(16, static_cast<char>(CMD_FONT0));
  struct case_ {
    const char* name;
    std::string bytes;  // ends with 'A', after commands that take no time
    int SV, MY, font;
    int rest;  // the glyph cells 0 to 14 show when A stands in cell 15; -1 any
  } cases[] = {
      {"lower line, font 1", code(CMD_LOWER_LINE) + code(CMD_FONT1) + "A", 1, 4, 1, -1},
      {"both lines, font 3", code(CMD_BOTH_LINES) + code(CMD_FONT3) + "A", 0, 8, 3, -1},
      {"lower, then upper line, fonts 3 then 2",
       code(CMD_LOWER_LINE) + code(CMD_FONT3) + code(CMD_UPPER_LINE) + code(CMD_FONT2) + "A", 0, 4,
       2, -1},
      {"font codes in an instant line's operand",
       code(CMD_FONT2) + code(CMD_INSTANT_LINE) + font0_codes + "A", 0, 4, 2, CMD_FONT0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    host::Headless& h = hh;
    program(c.bytes);
    std::string seen = "no such wait";
    int n = 0;
    h.on_present = [&](const gfx::Frame&, int64_t) {
      if (n++ == 7)  // A's 8 columns in: it stands in cell 15
        seen = test::line_mismatch(before, [&](int x, int y) {
          if (x >= 120) return colour(G(c.font, 'A', x % 8, y));
          return c.rest < 0 ? test::anything() : colour(G(c.font, c.rest, x % 8, y));
        });
    };
    effects::imitat(editor::preview_cursor());
    EXPECT_EQ(seen, "");
    EXPECT_EQ(board::brd.SV, c.SV);
    EXPECT_EQ(board::brd.MY, c.MY);
    EXPECT_EQ(board::fonts.tek_font, c.font);
    for (int d = 0; d < 4; ++d)
      EXPECT_EQ(count(10, 575 + 10 * d, 385) > 0, d == c.font) << "indicator digit " << d + 1;
    gfx::drwstring(gfx::mode::set, 15, 1, "A", 600, 10);
    EXPECT_EQ(count(15, 600, 10), lit_bits(c.font, 'A')) << "the kit draws in the program's font";
    if (c.SV == 1) {
      EXPECT_EQ(test::changed_inside(before, 20, 404, 532, 435), 0) << "the upper line";
    }
  }
}

TEST_F(Player, byte_4_runs_in_as_its_glyph) {
  program(code(4));
  std::string seen = "no such wait";
  int n = 0;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (n++ == 7)
      seen = test::line_mismatch(
          before, [](int x, int y) { return x < 120 ? old(x + 8, y) : colour(G(0, 4, x % 8, y)); });
  };
  effects::imitat(editor::preview_cursor());
  EXPECT_EQ(seen, "");
  EXPECT_EQ(hh.now_ms(), 2 * 8 * 20);
}

// An effect code 3 bytes before the end cell shows those 3 glyphs, the end
// cell's space and 12 glyphs of byte 0.
TEST_F(Player, an_operand_past_the_end_shows_the_end_cell_and_zero_bytes) {
  for (int r = 0; r < 8; ++r) board::fonts.font[0].data[r] = static_cast<uint8_t>(0x81 + r);
  for (int r = 0; r < 8; ++r)
    board::fonts.font[0].data[16 * ' ' + r] = static_cast<uint8_t>(0x18 ^ r);
  program(code(CMD_OPEN_CENTER) + "xyz");
  effects::imitat(editor::preview_cursor());
  const uint8_t shown[16] = {'x', 'y', 'z', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int m = 0; m < 16; ++m)
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(board::brd.ekran[m].y[r], board::fonts.font[0].data[16 * shown[m] + r])
          << "cell " << m << " row " << r;
  EXPECT_EQ(prog.adr_text, 4);
}

// The cursor stands on the item being played, and the cell it leaves shows
// what it showed before; a command's name shows under the window meanwhile.
TEST_F(Player, the_cursor_follows_the_item_played) {
  program("A" + code(CMD_PAUSE) + "B");
  struct seen_ {
    int cursor_x = -1;  // the cell holding the cursor colour 11
    bool name_shown = false;
    bool a_cell_restored = false;
  };
  std::vector<seen_> seen;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    seen_ s;
    for (int x = 50; x <= 442 && s.cursor_x < 0; x += 8)
      if (count(11, x, 50) > 0) s.cursor_x = x;
    s.name_shown = count(15, 145, 370, 217, 17) > 0;
    s.a_cell_restored = test::changed_inside(before, 50, 50, 57, 57) == 0;
    seen.push_back(s);
  };
  effects::imitat(editor::preview_cursor());
  ASSERT_EQ(seen.size(), 8u + 1 + 8 + 8);
  EXPECT_EQ(seen[0].cursor_x, 50);  // A
  EXPECT_FALSE(seen[0].name_shown);
  EXPECT_EQ(seen[8].cursor_x, 58);  // the pause, with its name
  EXPECT_TRUE(seen[8].name_shown);
  EXPECT_TRUE(seen[8].a_cell_restored);
  EXPECT_EQ(seen[9].cursor_x, 66);  // B
  EXPECT_FALSE(seen[9].name_shown);
  EXPECT_EQ(seen[17].cursor_x, 74);  // the end cell
  EXPECT_EQ(prog.adr_text, 3);
  EXPECT_EQ(count(15, 145, 370, 217, 17), 0);
  EXPECT_EQ(test::line_mismatch(before, [](int, int) { return colour(board::dark); }), "");
}

TEST_F(Player, a_pause_draws_nothing_on_the_board) {
  program(code(CMD_PAUSE));
  std::string seen = "no such wait";
  int n = 0;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (n++ == 0) seen = test::line_mismatch(before, [](int x, int y) { return old(x, y); });
  };
  effects::imitat(editor::preview_cursor());
  EXPECT_EQ(seen, "");
}

// The run ends with the preview button released, "Пуск" in font 0, and the
// program's font current again.
TEST_F(Player, the_end_puts_the_start_button_back) {
  program(code(CMD_FONT2) + "A");
  effects::imitat(editor::preview_cursor());
  const app::box& b = app::box_of(app::button::start);
  EXPECT_EQ(gfx::screen.at(b.x + 3, b.y + 3), 7) << "the button face";
  EXPECT_EQ(test::text_at(587, 165, 4, 0), cp866::from_utf8("Пуск"));
  EXPECT_EQ(board::fonts.tek_font, 2);
  EXPECT_EQ(hh.clicks, 1);
}

}  // namespace
