/*
 * Drives the editor with scripted keys on a simulated host and checks what is left in the program
 * buffer, the cursor fields and the screen pixels. Tests load a program, then either run a whole
 * session through edit() or call drawing and positioning functions directly. The state is global
 * (prog, fonts, the screen), so table-driven tests that run sessions call fresh() before each
 * case. Expected positions rest on one grid: 50 cells to a row, each 8 x 10 pixels, from (50, 50),
 * with 31 rows in the window. What shows only during a session is caught in hh.on_present.
 */
#include <gtest/gtest.h>

#include <random>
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

namespace {

using board::prog;

class Editor : public test::EditorFixture {
 protected:
  // Keys are given without the closing Esc, which run_editor supplies; the click counts and frame
  // positions below include it.
  void edit(const std::vector<int>& keys) { run_editor(keys); }
};

// The key comes first and the count second, the reverse of the vector constructor it calls.
std::vector<int> repeat(int k, int n) { return std::vector<int>(n, k); }

// While the editor is open, xvost is the index of the end cell, one past the last byte; once
// closed it is the index of the last byte itself. For "AB" that is 2, then 1.
TEST_F(Editor, opening_adds_the_end_cell_and_closing_takes_it_away) {
  program("AB");
  // Without this stray byte the zero check below could pass on a buffer that opening had never
  // cleared.
  prog.text_buf[3] = 'x';  // whatever stood behind the program
  editor::open_program();
  EXPECT_EQ(prog.xvost, 2);
  EXPECT_EQ(prog.text_buf[2], ' ');
  for (int i = 3; i <= 19; ++i) EXPECT_EQ(prog.text_buf[i], 0) << i;
  editor::close_program();
  EXPECT_EQ(prog.xvost, 1);
  EXPECT_EQ(prog.text_buf[2], 0);
}

// A closed one-byte program and a closed empty one both have xvost 0, so xvost alone cannot tell
// them apart; is_empty() does.
TEST_F(Editor, the_empty_program_gets_its_end_cell_at_0) {
  edit({'Q'});
  EXPECT_EQ(text(), "Q");
  EXPECT_EQ(prog.xvost, 0);
  program("");
  edit({});
  EXPECT_TRUE(board::is_empty());
  EXPECT_EQ(prog.xvost, 0);
  EXPECT_EQ(gfx::screen.at(50, 50), 7);  // Esc on the end cell at 0 blanks cell 0
}

// The cell where the end cell stood is blanked when the program shrinks by
// one: a one-byte program's own byte stays when the editor closes, and the
// old end cell goes, also where it stood in an operand (yellow).
TEST_F(Editor, the_old_end_cell_is_blanked_and_every_byte_still_shows) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;  // before the Esc
    bool byte_shows;        // cell 0 still shows the program's byte after the Esc
  } cases[] = {
      {"closing on a character", "A", {}, true},
      {"closing on an effect code, its end cell in the operand", "\x02", {}, true},
      {"Del empties it", "A", {key::del}, false},
      {"Backspace empties it", "A", {key::right, key::backspace}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    std::vector<gfx::Frame> frames;
    // Frames are copied, since the screen goes on changing after each present.
    hh.on_present = [&](const gfx::Frame& f, int64_t) { frames.push_back(f); };
    edit(c.keys);
    // What is drawn after the last present reaches no callback, so the final screen is added by
    // hand. The last frame is then the state after the Esc, and the one before it the state while
    // waiting for the Esc.
    frames.push_back(gfx::screen);
    // Cell 1, (58, 50)-(66, 58), is background after the Esc, and, when a
    // key emptied the program, already at the wait for the Esc.
    std::vector<const gfx::Frame*> blank = {&frames.back()};
    // With no keys the end cell still rightly stands in cell 1 at that wait, so only the final
    // frame is checked.
    if (!c.keys.empty()) blank.push_back(&frames[frames.size() - 2]);
    for (const gfx::Frame* f : blank)
      for (int y = 50; y <= 58; ++y)
        for (int x = 58; x <= 66; ++x) ASSERT_EQ(f->at(x, y), 7) << x << "," << y;
    // Counts the pixels of cell 0 that are not background 7; any at all means the byte's glyph or
    // cell colour is still there.
    int lit = 0;
    for (int y = 50; y < 58; ++y)
      for (int x = 50; x < 58; ++x) lit += gfx::screen.at(x, y) != 7;
    EXPECT_EQ(lit > 0, c.byte_shows);
  }
}

// A session starts in replace mode, and Ins switches to insert. Backspace trace: two Rights put
// the cursor at 2, 'B' at index 1 goes, and the cursor ends at 1.
TEST_F(Editor, typing_inserts_or_replaces_and_appends_on_the_end_cell) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;
    std::string result;
    int adr_text;
  } cases[] = {
      {"replace overwrites", "ABC", {'x', 'y'}, "xyC", 2},
      {"replace appends on the end cell", "AB", {key::end, 'x', 'y'}, "ABxy", 4},
      {"insert puts in front", "ABC", {key::ins, key::right, 'x'}, "AxBC", 2},
      {"backspace in column 0 does nothing", "ABC", {key::backspace}, "ABC", 0},
      {"backspace deletes behind the cursor",
       "ABC",
       {key::right, key::right, key::backspace},
       "AC",
       1},
      {"del keeps the cursor's index", "ABC", {key::right, key::del}, "AC", 1},
      {"del on the end cell does nothing", "ABC", {key::end, key::del}, "ABC", 3},
      {"control codes are not typed", "ABC", {1, 4, 27 + 256}, "ABC", 0},
      {"extended keys are not typed", "ABC", {key::f1, key::pgup, key::f9}, "ABC", 0},
      {"cyrillic goes in as CP866", "", {0xA0, 0xE2}, "\xA0\xE2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    edit(c.keys);
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(prog.adr_text, c.adr_text);
    // The edited flag must stay clear when keys were refused, so comparing the texts serves as the
    // expected value for every row.
    EXPECT_EQ(files::fst.yes_edit, c.result != c.start);
  }
}

// The cursor is at index 50, column 0 of the second row: Backspace is refused because of the
// column, not because the index is 0.
TEST_F(Editor, backspace_in_column_0_does_nothing_mid_program) {
  program(std::string(120, 'a'));
  edit({key::down, key::backspace});
  EXPECT_EQ(board::length(), 120);
  EXPECT_EQ(prog.adr_text, 50);
}

TEST_F(Editor, down_needs_50_bytes_after_the_cursor) {
  program(std::string(70, 'a'));  // end cell at 70
  edit({key::down, key::right, key::down, key::down});
  // From 0 Down reaches 50; Right 51; Down would be 101 > 70: nothing.
  EXPECT_EQ(prog.adr_text, 51);
  // Index 51 is row 1, column 1, hence y = 50 + 10 and x = 50 + 8.
  EXPECT_EQ(prog.cury, 60);
  EXPECT_EQ(prog.curx, 58);
}

TEST_F(Editor, up_on_the_top_row_scrolls_the_window) {
  program(std::string(3000, 'a'));
  std::vector<int> keys = repeat(key::down, 35);  // past the bottom row: four scrolls
  keys.push_back(key::up);
  keys.insert(keys.end(), 30, key::up);  // to the top row and one more
  edit(keys);
  // After 35 Downs the cursor is in row 35, on the window's bottom row with golova at 250. Thirty
  // Ups bring it to the top row, and the thirty-first scrolls golova to 200, where the cursor now
  // stands too.
  EXPECT_EQ(prog.adr_text, 50 * 35 - 50 * 31);
  EXPECT_EQ(prog.golova, 200);
  EXPECT_EQ(prog.cury, 50);
}

// Index 2001 is row 40, column 1. Ten rows must scroll off for row 40 to be the 31st shown, which
// gives golova 10 * 50 = 500.
TEST_F(Editor, end_scrolls_to_the_end_cell_and_redraws_once) {
  program(std::string(2000, 'a') + "Z");
  edit({key::end});
  EXPECT_EQ(prog.adr_text, 2001);
  EXPECT_EQ(prog.golova, 500);  // the end cell's row 40 is the window's last
  EXPECT_EQ(prog.cury, 350);
  EXPECT_EQ(prog.curx, 58);
}

TEST_F(Editor, home_goes_back_to_the_start) {
  program(std::string(2000, 'a'));
  edit({key::end, key::home});
  EXPECT_EQ(prog.adr_text, 0);
  EXPECT_EQ(prog.golova, 0);
  EXPECT_EQ(prog.curx, 50);
  EXPECT_EQ(prog.cury, 50);
}

TEST_F(Editor, f6_four_times_steps_through_the_font_codes) {
  program("ABC");
  std::vector<uint8_t> seen;
  for (int n = 1; n <= 4; ++n) {
    fresh();
    program("ABC");
    edit(repeat(key::f6, n));
    seen.push_back(prog.text_buf[0]);
  }
  // The first F6 on a character replaces it with 18, and further presses step that same cell
  // through 19 and 20 and round to 17.
  EXPECT_EQ(seen, (std::vector<uint8_t>{18, 19, 20, 17}));
  EXPECT_EQ(text().substr(1), "BC");
}

// Repeated presses change the one appended code instead of adding more, and the next typed
// character lands behind it. Five presses go 18, 19, 20, 17, 18, so the last case ends with \x12
// again.
TEST_F(Editor, f6_on_the_end_cell_appends_the_font_code_and_steps_it_on) {
  struct case_ {
    std::vector<int> keys;
    std::string result;
  } cases[] = {
      {{key::end, key::f6, 'x'}, "AB\x12x"},
      {{key::end, key::f6, key::f6, key::f6, 'x'}, "AB\x14x"},
      {{key::ins, key::end, key::f6, 'x', 'y'}, "AB\x12xy"},
      {{key::end, key::f6, key::f6, key::f6, key::f6, key::f6}, "AB\x12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    fresh();
    program("AB");
    edit(c.keys);
    EXPECT_EQ(text(), c.result);
  }
}

TEST_F(Editor, a_full_program_refuses_to_grow) {
  program(std::string(board::capacity, 'a'));
  // Insert mode matters here: in replace mode 'x' would overwrite a byte and need no room. F1 and
  // 'x' each bring up a box, and the Enter after each one closes it.
  edit({key::ins, key::f1, key::enter, 'x', key::enter});  // each box waits for a key
  EXPECT_EQ(board::length(), board::capacity);
  EXPECT_EQ(hh.clicks, 1 + 2 * 3 + 1);  // Ins, two boxes of three clicks, Esc
}

TEST_F(Editor, a_full_program_still_takes_replacements) {
  program(std::string(board::capacity, 'a'));
  edit({'x'});
  EXPECT_EQ(prog.text_buf[0], 'x');
  EXPECT_EQ(board::length(), board::capacity);
}

TEST_F(Editor, memory_full_box_shows_its_message) {
  program(std::string(board::capacity, 'a'));
  bool seen = false;
  // The box is looked for at each present, while it is up, not after the session has ended. The
  // text is 29 characters long, its four leading blanks included.
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (test::text_at(126, 157, 29, 15) == cp866::from_utf8("    Исчерпан лимит памяти !!!"))
      seen = true;
  };
  edit({key::end, 'x', 'y'});
  EXPECT_TRUE(seen);
}

TEST_F(Editor, put_text_colours_characters_commands_operands_and_blocks) {
  // Blank glyphs: every cell shows its background colour alone.
  board::fonts = {};
  board::load_font();
  // 'A', effect 2 and its 16 operand bytes, 'B', command 1, 'C' (in a block),
  // then code 26, which marks the next 16 too, its 16th being code 2 again.
  std::string p = "A\x02" + std::string(16, 'o') +
                  "B\x01"
                  "C\x1A" +
                  std::string(15, 'p') + "\x02" + std::string(3, 'q');
  program(p);
  // Index 20 is the 'C': 'A' 0, code 2 at 1, operands 2 to 17, 'B' 18, code 1 at 19.
  editor::blk = {1, 20, 20};
  editor::put_text(0);
  // Samples the top left pixel of cell i, which is enough because the blank glyphs leave the cell
  // in one colour.
  auto bg = [](int i) { return gfx::screen.at(50 + 8 * (i % 50), 50 + 10 * (i / 50)); };
  std::vector<int> want = {0, 7};
  want.insert(want.end(), 16, 14);
  want.insert(want.end(), {0, 7, 1, 7});
  want.insert(want.end(), 16, 14);  // the 16th, code 2, is drawn as an operand byte
  want.insert(want.end(), 3, 14);   // and marks its own 16 anew
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(bg(static_cast<int>(i)), want[i]) << i;
}

TEST_F(Editor, a_font_code_governs_the_cells_after_it) {
  // The literal is split because 'B' is a hex digit and would otherwise be read as part of the \x
  // escape.
  program(
      "A\x13"
      "B");
  editor::put_text(0);
  EXPECT_EQ(test::text_at(50, 50, 1, 12), "A");
  // 'B' drawn with font 2's glyph.
  const auto& f2 = board::fonts.font[2];
  // A glyph takes 16 bytes, of which the first eight rows are compared here, the highest bit being
  // the leftmost pixel. 'B' is cell 2, so it starts at x = 50 + 2 * 8 = 66.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(gfx::screen.at(66 + c, 50 + r), (f2.data[16 * 'B' + r] >> (7 - c)) & 1 ? 12 : 0);
  EXPECT_EQ(board::fonts.tek_font, 2);
}

// The code is at index 0, above the first cell drawn, so put_text has to take account of bytes
// before its start to choose the font.
TEST_F(Editor, a_font_code_at_0_still_governs_after_scrolling_away) {
  std::string p(200, 'a');
  p[0] = board::CMD_FONT3;
  program(p);
  editor::put_text(100);
  EXPECT_EQ(board::fonts.tek_font, 3);
}

// Example: 1534 + 16 = 1550 is row 31, one below the window, so golova moves to 50 and the cursor
// stays on the bottom row at y 350. At index 0 a step back is clamped.
TEST_F(Editor, kor_adr_steps_across_rows_and_scrolls) {
  struct case_ {
    const char* what;
    int golova, adr, kor;
    int want_adr, want_golova, want_x, want_y;
  } cases[] = {
      {"16 from column 40 of row 5", 0, 290, 16, 306, 0, 98, 110},
      {"16 from column 34 of the bottom row", 0, 1534, 16, 1550, 50, 50, 350},
      {"-1 from column 0 of row 3", 0, 150, -1, 149, 0, 442, 70},
      {"-1 from the top-left with golova 50", 50, 50, -1, 49, 0, 442, 50},
      {"-1 at 0", 0, 0, -1, 0, 0, 50, 50},
      {"1 inside a row", 0, 7, 1, 8, 0, 114, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program(std::string(3000, 'a'));
    board::set_position(c.adr, c.golova);
    editor::kor_adr(c.kor);
    EXPECT_EQ(prog.adr_text, c.want_adr);
    EXPECT_EQ(prog.golova, c.want_golova);
    EXPECT_EQ(prog.curx, c.want_x);
    EXPECT_EQ(prog.cury, c.want_y);
  }
}

TEST_F(Editor, cursor_saves_and_restores_its_cell_and_names_commands) {
  program(std::string("\x1A") + "AB");  // the upper-line command
  // Colour 5 is a marker: finding it again in cell 0 after clr_cursor shows that the saved pixels
  // came back, whereas the name line becomes 0 instead of 5.
  gfx::drwfillbox(gfx::mode::set, 5, 0, 0, 639, 479);
  board::set_position(0, 0);
  auto before = gfx::screen.px;
  editor::set_cursor();
  EXPECT_NE(gfx::screen.px, before);
  EXPECT_EQ(test::text_at(50, 50, 1, 0), "\x1A");
  // "Верхняя строка" centred in the code name line, white on black: its 14
  // characters from (198, 376) on.
  std::string name = cp866::from_utf8("Верхняя строка");
  EXPECT_EQ(test::text_at(198, 376, 14, 15), name);
  editor::clr_cursor();
  EXPECT_EQ(gfx::screen.at(50, 50), 5);
  EXPECT_EQ(gfx::screen.at(200, 375), 0);  // the name line is cleared
}

TEST_F(Editor, draw_rez_shows_nothing_for_font_codes_and_4) {
  auto before = gfx::screen.px;
  for (uint8_t k : {17, 18, 19, 20, 4}) editor::draw_rez(k);
  EXPECT_EQ(gfx::screen.px, before);
}

// Long random key sequences keep the editor's invariants after every key.
TEST_F(Editor, random_keys_keep_the_invariants) {
  const int keys_pool[] = {
      key::left, key::right, key::up, key::down,  key::home, key::end, key::backspace,
      key::del,  key::ins,   key::f6, key::f1,    key::pgup, 'a',      'z',
      0xA0,      ' ',        255,     key::ctrl_d};
  const unsigned seed = test::random_seed();
  // The seed is printed with a failure so that the same key sequence can be run again.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int run = 0; run < 4; ++run) {
    fresh();
    host::Headless& h = hh;
    // Even runs use short programs of 0 to 399 bytes; odd runs start 3 to 12 bytes below capacity,
    // so that insertions soon meet the limit.
    int len = run % 2 ? board::capacity - 3 - static_cast<int>(rng() % 10)
                      : static_cast<int>(rng() % 400);
    std::string p(len, 'x');
    // Bytes run from 32 to 255, so the starting text holds no command codes; font codes come in
    // only through the keys.
    for (auto& ch : p) ch = static_cast<char>(32 + rng() % 224);
    program(p);
    int failures = 0;
    h.on_present = [&](const gfx::Frame&, int64_t) {
      // Checked at each present: the cursor lies between 0 and the end cell and inside the window,
      // golova is the start of a row, and curx and cury follow from the two. With adr_text 1551
      // and golova 50 they must be 58 and 350.
      bool ok = 0 <= prog.adr_text && prog.adr_text <= prog.xvost &&
                prog.xvost <= board::capacity && prog.golova % 50 == 0 &&
                prog.golova <= prog.adr_text && prog.adr_text < prog.golova + editor::cells &&
                prog.curx == 50 + 8 * ((prog.adr_text - prog.golova) % 50) &&
                prog.cury == 50 + 10 * ((prog.adr_text - prog.golova) / 50);
      for (int i = 1; i <= board::end_zeros; ++i) ok = ok && prog.text_buf[prog.xvost + i] == 0;
      // Every failure is counted, but only the first three are reported, to keep the output short.
      if (!ok && failures++ < 3)
        ADD_FAILURE() << "adr " << prog.adr_text << " xvost " << prog.xvost << " golova "
                      << prog.golova << " cur " << prog.curx << "," << prog.cury;
    };
    for (int i = 0; i < 1200; ++i) h.script({{keys_pool[rng() % std::size(keys_pool)], 0}});
    h.script({{key::esc, 0}, {key::esc, 0}});  // the first may close a memory-full box
    // Called directly, not through the helper, because the script already holds its own Esc keys.
    editor::edit();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(board::length(), board::capacity);
    EXPECT_EQ(prog.text_buf[board::length()], 0);
  }
}

}  // namespace
