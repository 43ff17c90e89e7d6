/*
 * Drives the editor's two pop-up pickers, the effect list opened with F8 and the character table
 * opened with F7, through scripted keys, and judges them by the pixels shown and the program bytes
 * left behind. The movement rules are first checked as plain functions of position and key. The
 * other tests set a program, run the editor to its end, then compare the recorded frames, the text
 * and the cursor. Frames are indexed by key wait, so a frame's number tells which keys were
 * already handled. Tests that loop over cases call fresh() before each run, as the editor works on
 * global state.
 */
#include "editor/pickers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/block_state.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "files/core/file_state.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"

namespace {

using board::prog;

// Whether the 8 x 8 cell at (x, y) of a frame shows glyph c of font f, set
// dots in fg and clear dots in bg.
bool shows(const gfx::Frame& frame, int x, int y, const gfx::Font& f, int c, int fg, int bg) {
  // Glyphs lie 16 bytes apart though 8 rows are compared, and bit 7 is the leftmost dot: row 2 of
  // code 65 is byte 16 * 65 + 2 = 1042.
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 8; ++b)
      if (frame.at(x + b, y + r) != ((f.data[16 * c + r] >> (7 - b)) & 1 ? fg : bg)) return false;
  return true;
}

// Whether text stands at (x, y) in font 0, fg on bg.
bool says(const gfx::Frame& frame, int x, int y, const std::string& text, int fg, int bg) {
  // The cast to uint8_t keeps CP866 codes from 128 up from turning into negative glyph indices
  // where char is signed.
  for (size_t i = 0; i < text.size(); ++i)
    if (!shows(frame, x + 8 * static_cast<int>(i), y, board::fonts.font[0],
               static_cast<uint8_t>(text[i]), fg, bg))
      return false;
  return true;
}

// The first pixel where two frames differ, "" when none does.
std::string first_difference(const gfx::Frame& a, const gfx::Frame& b) {
  // Rows are the outer loop, so the pixel reported is the topmost difference, and the leftmost one
  // in that row.
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      if (a.at(x, y) != b.at(x, y))
        return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.at(x, y)) +
               " vs " + std::to_string(b.at(x, y));
  return "";
}

// The character table's cell of a code.
int cell_x(int code) { return 480 + 10 * ((code - 32) % 15); }
// Codes 32 to 255 fill 15 columns at a pitch of 10 pixels. Code 255 is index 223, row 14 and
// column 13, so its cell is at (610, 260); the last row thus has 14 cells, with none in column 14.
int cell_y(int code) { return 120 + 10 * ((code - 32) / 15); }

// The keys that take the character picker's highlight from 32 to code.
std::vector<int> keys_to(int code) {
  // Down comes first, in column 0, where the short last row cuts no move off. For 255 that is 14
  // Downs to 242, then 13 Rights.
  std::vector<int> k((code - 32) / 15, key::down);
  k.insert(k.end(), (code - 32) % 15, key::right);
  return k;
}

// The left side is taken by value, so joining keys leaves a case's own list unchanged.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parentheses matter: in braces, n and k would become a list of two elements instead of n
// copies of k.
std::vector<int> repeat(int k, int n) { return std::vector<int>(n, k); }

class Pickers : public test::EditorFixture {
 protected:
  // With shots set, keeps the frame shown at every key wait (shot k: waiting
  // for key k).
  void edit(const std::vector<int>& keys, bool shots = false) {
    // The frame is copied, since the editor goes on drawing after the wait.
    if (shots) hh.on_present = [this](const gfx::Frame& f, int64_t) { frames.push_back(f); };
    run_editor(keys);
  }

  // Adds up over several calls of edit(); a test that runs more than one case must clear it before
  // counting or indexing.
  std::vector<gfx::Frame> frames;
};

// Rows run from 0 to 25 with no wrap at either end, and a key other than Up or Down returns the
// row it was given.
TEST_F(Pickers, effect_picker_rows_stop_at_the_ends_of_the_list) {
  struct case_ {
    int r, k, want;
  } cases[] = {
      {0, key::up, 0},   {0, key::down, 1},  {25, key::down, 25}, {25, key::up, 24},
      {7, key::left, 7}, {7, key::right, 7}, {7, key::f1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.r << " key " << c.k);
    EXPECT_EQ(editor::next_rez_row(c.r, c.k), c.want);
  }
}

// Left and Right step through the codes in order, so they cross row ends. Down adds 15, but from
// row 13 it is held to 255: 241 + 15 would be 256. From row 14 it does nothing, so 242 stays 242
// and does not jump to 255.
TEST_F(Pickers, character_picker_moves_at_the_edges_of_the_table) {
  struct case_ {
    const char* what;
    int code, k, want;
  } cases[] = {
      {"left inside a row", 33, key::left, 32},
      {"left from 32", 32, key::left, 32},
      {"left from column 0 to column 14 above", 47, key::left, 46},
      {"right inside a row", 50, key::right, 51},
      {"right from column 14 to column 0 below", 46, key::right, 47},
      {"right onto 255", 254, key::right, 255},
      {"right from 255", 255, key::right, 255},
      {"up from row 0", 40, key::up, 40},
      {"up a row", 62, key::up, 47},
      {"down a row", 32, key::down, 47},
      {"down into row 14", 227, key::down, 242},
      {"down from column 14 of row 12", 226, key::down, 241},
      {"down from column 14 of row 13 lands on 255", 241, key::down, 255},
      {"down from column 13 of row 13", 240, key::down, 255},
      {"down from row 14", 242, key::down, 242},
      {"down from 255", 255, key::down, 255},
      {"other keys", 100, key::f1, 100},
      {"a character key", 100, 'a', 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(editor::next_code(c.code, c.k), c.want);
  }
}

TEST_F(Pickers, effect_picker_draws_its_list_and_restores_the_screen) {
  program("ABC");
  app::set_screen();
  edit({key::f8, key::down, key::down, key::down, key::esc}, true);
  // Five keys give six shots: shot 0 is the editor before F8, shot 1 the picker just opened, shot
  // 4 the list after three Downs, and shot 5 the editor after the picker's Esc.
  ASSERT_EQ(frames.size(), 6u);
  const gfx::Frame& open = frames[1];
  struct px {
    int x, y, colour;
  } pixels[] = {{462, 98, 15},  {634, 98, 15},  {462, 402, 15}, {634, 402, 15}, {462, 250, 15},
                {634, 250, 15}, {463, 99, 6},   {633, 401, 6},  {463, 371, 6},  {462, 372, 15},
                {550, 372, 15}, {634, 372, 15}, {465, 200, 6},  {633, 373, 6}};
  for (const auto& p : pixels) EXPECT_EQ(open.at(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Rows are 10 pixels apart, so row 25 stands at y = 360, above the dividing line at 372. The lit
  // row is colour 0 on 11, the others 15 on 6.
  for (int r = 0; r <= board::max_box_text; ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(says(open, 468, 110 + 10 * r, board::rezim[r].k, r == 0 ? 0 : 15, r == 0 ? 11 : 6));
  }
  EXPECT_TRUE(says(open, 468, 377, cp866::from_utf8("  ESC   - выход"), 0, 6));
  EXPECT_TRUE(says(open, 468, 387, cp866::from_utf8("  ENTER - взять"), 0, 6));

  // Three rows down: row 3 lit, row 0 plain again.
  EXPECT_TRUE(says(frames[4], 468, 110, board::rezim[0].k, 15, 6));
  // Row 3 stands at 110 + 10 * 3 = 140.
  EXPECT_TRUE(says(frames[4], 468, 140, board::rezim[3].k, 0, 11));

  EXPECT_EQ(first_difference(frames[5], frames[0]), "");  // closed: every pixel as before
}

// Enter leaves the picker open, so repeated Enters put in the same code again. In insert mode at
// position 1 of ABC, three Enters push BC right and leave the position at 4; in replace mode each
// one overwrites a byte, or appends once the end cell is reached.
TEST_F(Pickers, effect_picker_enters_codes_as_typed_characters) {
  struct case_ {
    const char* what;
    std::string start;
    bool insert;
    std::vector<int> before;  // keys in the editor before F8
    // The number of Downs pressed, which may exceed the last row: 40 still ends on row 25. The
    // code entered is not simply the row plus one, as row 4 gives 6 and row 25 gives 0x1F.
    int row;
    int enters;
    // Octal escapes are used where a letter from A to F follows: \003 ends after three digits,
    // while \x03BC would be read as one hex number.
    std::string result;
    int adr_text;
  } cases[] = {
      {"three Enters in insert mode", "ABC", true, {key::right}, 2, 3, "A\003\003\003BC", 4},
      {"replace overwrites", "ABC", false, {key::right}, 0, 1, "A\001C", 2},
      {"replace overwrites twice", "ABC", false, {}, 4, 2, "\006\006C", 2},
      {"replace appends on the end cell", "AB", false, {key::end}, 0, 2, "AB\x01\x01", 4},
      {"the last row, into the empty program", "", false, {}, 25, 1, "\x1F", 1},
      {"Down past the last row stays on it", "", true, {}, 40, 1, "\x1F", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    editor::ed.vstavka = c.insert;
    program(c.start);
    edit(c.before + std::vector<int>{key::f8} + repeat(key::down, c.row) +
         repeat(key::enter, c.enters) + std::vector<int>{key::esc});
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(prog.adr_text, c.adr_text);
    // Cells are 8 pixels wide from x = 50, so position 4 puts the cursor at 82.
    EXPECT_EQ(prog.curx, 50 + 8 * c.adr_text);
    EXPECT_EQ(files::fst.yes_edit, 1);
  }
}

TEST_F(Pickers, effect_picker_shows_font_0_after_an_entry_and_the_opening_font_after) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> before;
    int font;
  } cases[] = {
      {"after a font code", "\023ABC", {key::right}, 2},
      {"on a font code placed with F6", "ABC", {key::f6}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    frames.clear();
    program(c.start);
    // The keys before F8 take one wait each, so this is the index of the shot that waits for F8
    // itself.
    int waits = static_cast<int>(c.before.size());
    edit(c.before + std::vector<int>{key::f8, key::down, key::enter, key::esc}, true);
    ASSERT_EQ(static_cast<int>(frames.size()), waits + 5);
    // The digit of font n is lit in colour 10.
    auto lit = [](const gfx::Frame& f, int n) {
      // text_at reads the global screen, so the shot is put there. The run is over by then, and no
      // drawing depends on what this replaces.
      gfx::screen = f;
      return test::text_at(575 + 10 * n, 385, 1, 10) == std::string(1, static_cast<char>('1' + n));
    };
    EXPECT_TRUE(lit(frames[waits], c.font));
    // The pop-up covers the indicator; an Enter draws it over the pop-up.
    EXPECT_FALSE(lit(frames[waits + 1], c.font));
    // This shot follows the Enter: the indicator now shows font 0 although the picker opened in
    // another font. The next shot, after Esc, has the opening font back.
    EXPECT_TRUE(lit(frames[waits + 3], 0));
    EXPECT_TRUE(lit(frames[waits + 4], c.font));
    EXPECT_FALSE(lit(frames[waits + 4], 0));
  }
  EXPECT_EQ(board::fonts.tek_font, 0);  // the editor closed
}

TEST_F(Pickers, character_picker_draws_the_table_in_the_font_at_the_cursor) {
  struct case_ {
    const char* what;
    std::vector<int> before;
    // Only fonts 0 and 2 occur, so 2 - font picks the other one for the check that must fail.
    int font;
  } cases[] = {
      {"before the font code", {}, 0},
      {"after the font code", {key::right}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    frames.clear();
    program("\023ABC");
    app::set_screen();
    int waits = static_cast<int>(c.before.size());
    int font_in_picker = -1;
    // The current font has to be read while the picker is open, as it may change by the end of the
    // run; hence a callback of its own instead of edit(). The frame count waits + 2 is the
    // picker's first wait.
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      frames.push_back(f);
      if (static_cast<int>(frames.size()) == waits + 2) font_in_picker = board::fonts.tek_font;
    };
    // The first Esc closes the picker, the second the editor.
    for (int k : c.before + std::vector<int>{key::f7, key::esc, key::esc}) hh.script({{k, 0}});
    editor::edit();
    ASSERT_EQ(static_cast<int>(frames.size()), waits + 3);
    EXPECT_EQ(font_in_picker, c.font);
    const gfx::Frame& open = frames[waits + 1];
    const gfx::Font& f = board::fonts.font[c.font];
    for (int code = 32; code <= 255; ++code)
      EXPECT_TRUE(
          shows(open, cell_x(code), cell_y(code), f, code, code == 32 ? 14 : 7, code == 32 ? 4 : 1))
          << code;
    // The same cell in another font's glyph: the table really follows the font.
    EXPECT_FALSE(shows(open, cell_x('A'), cell_y('A'), board::fonts.font[2 - c.font], 'A', 7, 1));
    // The frame in colour 15 runs from (476, 116) to (630, 300), with a dividing line at y = 275.
    // Colour 1 fills the inside and a margin outside it.
    struct px {
      int x, y, colour;
    } pixels[] = {{474, 114, 1},  {632, 302, 1},  {475, 200, 1}, {476, 116, 15}, {630, 300, 15},
                  {476, 200, 15}, {630, 200, 15}, {477, 117, 1}, {476, 275, 15}, {630, 275, 15},
                  {550, 275, 15}, {629, 299, 1},  {477, 274, 1}};
    for (const auto& p : pixels) EXPECT_EQ(open.at(p.x, p.y), p.colour) << p.x << "," << p.y;
    EXPECT_TRUE(says(open, 501, 280, cp866::from_utf8("ESC   - выход"), 0, 1));
    EXPECT_TRUE(says(open, 501, 290, cp866::from_utf8("ENTER - взять"), 0, 1));
    EXPECT_EQ(first_difference(frames[waits + 2], frames[waits]),
              "");  // closed: every pixel as before
  }
}

// Starts from code 32 each time. Fourteen Rights reach 46, thirteen Downs then reach 241, and the
// fourteenth is held to 255; Up from there goes back a whole row to 240.
TEST_F(Pickers, character_picker_highlight_follows_the_keys) {
  struct case_ {
    const char* what;
    std::vector<int> keys;
    int want;
  } cases[] = {
      {"nothing left of 32", {key::left}, 32},
      {"nothing above row 0", {key::up, key::right}, 33},
      {"to the last row and no further", repeat(key::down, 15), 242},
      {"from column 14 down to 255", repeat(key::right, 14) + repeat(key::down, 14), 255},
      {"across a row's end and back", repeat(key::right, 15) + std::vector<int>{key::left}, 46},
      {"nothing right of 255", keys_to(255) + std::vector<int>{key::right, key::right}, 255},
      {"back up from 255", keys_to(255) + std::vector<int>{key::up}, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    frames.clear();
    program("ABC");
    edit(std::vector<int>{key::f7} + c.keys + std::vector<int>{key::esc}, true);
    const gfx::Frame& last = frames[frames.size() - 2];  // waiting for the picker's Esc
    const gfx::Font& f = board::fonts.font[0];
    // The whole table is compared, so a highlight left behind on an earlier cell fails as well as
    // one missing from the wanted cell.
    for (int code = 32; code <= 255; ++code) {
      bool lit = code == c.want;
      EXPECT_TRUE(shows(last, cell_x(code), cell_y(code), f, code, lit ? 14 : 7, lit ? 4 : 1))
          << code;
    }
    // Moving about and leaving with Esc enters nothing.
    EXPECT_EQ(text(), "ABC");
  }
}

// Unlike the effect picker, this one ignores insert mode on a byte: BCD with A entered becomes
// ACD, not ABCD. The position moves on after each Enter, so a second one overwrites the next byte,
// and on the end cell the text grows.
TEST_F(Pickers, character_picker_overwrites_in_either_mode_and_appends_on_the_end_cell) {
  struct case_ {
    const char* what;
    std::string start;
    bool insert;
    std::vector<int> before;
    int code;
    int enters;
    std::string result;
    int adr_text;
  } cases[] = {
      {"insert mode overwrites", "BCD", true, {}, 'A', 1, "ACD", 1},
      {"replace mode overwrites", "BCD", false, {key::right}, 'A', 1, "BAD", 2},
      {"twice", "BCD", true, {}, 0xA0, 2, "\240\240D", 2},
      {"the end cell appends", "BC", false, {key::end}, 255, 2, "BC\xFF\xFF", 4},
      {"the end cell appends in insert mode", "BC", true, {key::end}, ' ', 1, "BC ", 3},
      {"the empty program", "", true, {}, 'z', 1, "z", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    editor::ed.vstavka = c.insert;
    program(c.start);
    edit(c.before + std::vector<int>{key::f7} + keys_to(c.code) + repeat(key::enter, c.enters) +
         std::vector<int>{key::esc});
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(prog.adr_text, c.adr_text);
    EXPECT_EQ(files::fst.yes_edit, 1);
  }
}

// What counts is whether the entry needs room, not which picker makes it: overwriting a byte works
// in a full program, while inserting or appending brings up the message and changes nothing.
TEST_F(Pickers, a_full_program_refuses_what_would_lengthen_it_and_the_picker_stays) {
  struct case_ {
    const char* what;
    int picker;
    bool insert;
    std::vector<int> before;
    bool refused;
    uint8_t first;  // text_buf[0] afterwards
  } cases[] = {
      {"effect picker, insert mode", key::f8, true, {}, true, 'a'},
      {"effect picker, replace mode on the end cell", key::f8, false, {key::end}, true, 'a'},
      {"effect picker, replace mode on a byte", key::f8, false, {}, false, 1},
      {"character picker on the end cell", key::f7, true, {key::end}, true, 'a'},
      {"character picker on a byte, insert mode", key::f7, true, {}, false, ' '},
  };
  const std::string message = cp866::from_utf8("    Исчерпан лимит памяти !!!");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    editor::ed.vstavka = c.insert;
    program(std::string(board::capacity, 'a'));
    bool box_seen = false;
    int picker_waits = 0;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      // The editor is still running here and draws on this same global screen, so it is lent to
      // text_at for the comparison and then put back.
      gfx::Frame kept = gfx::screen;
      gfx::screen = f;
      if (test::text_at(126, 157, 29, 15) == message) box_seen = true;
      gfx::screen = kept;
      // The picker is known by the colour 15 corner of its frame, (462, 98) for effects and (476,
      // 116) for characters. The corner still shows while the message box is up, so that wait
      // counts too.
      if (f.at(c.picker == key::f8 ? 462 : 476, c.picker == key::f8 ? 98 : 116) == 15)
        ++picker_waits;
    };
    std::vector<int> keys = c.before + std::vector<int>{c.picker, key::enter};
    if (c.refused) keys.push_back(key::right);  // closes the box
    keys.push_back(key::esc);
    for (int k : keys) hh.script({{k, 0}});
    // Closes the editor after the picker's own Esc; without it the run would have no key to end
    // on.
    hh.script({{key::esc, 0}});
    int clicks_before = hh.clicks;
    editor::edit();
    EXPECT_EQ(box_seen, c.refused);
    EXPECT_EQ(picker_waits, c.refused ? 3 : 2);  // Enter, the box's key, Esc; or Enter, Esc
    // Holds in the accepted cases too, since overwriting does not change the length.
    EXPECT_EQ(prog.xvost, board::capacity - 1);
    EXPECT_EQ(prog.text_buf[0], c.first);
    // A refused entry makes 1 + 3 + 1 = 5 clicks, an accepted one 1 + 1 + 1 = 3.
    EXPECT_EQ(hh.clicks - clicks_before, 1 + (c.refused ? 3 : 1) + 1);  // button, box or Enter, Esc
  }
}

}  // namespace
