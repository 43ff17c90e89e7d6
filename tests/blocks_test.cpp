#include "editor/blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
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

constexpr int C7 = key::ctrl_f7, C8 = key::ctrl_f8, C9 = key::ctrl_f9, D = key::ctrl_d;
constexpr int R = key::right, L = key::left;

using K = std::vector<int>;

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> repeat(int k, int n) { return std::vector<int>(n, k); }

// What the editor keeps true at every key wait; "" when it holds, else what broke.
std::string broken_invariant() {
  std::ostringstream why;
  int adr = prog.adr_text, x = prog.xvost, g = prog.golova;
  if (!(0 <= adr && adr <= x && x <= board::capacity))
    why << "adr " << adr << " xvost " << x << "; ";
  if (!(g >= 0 && g % editor::cols == 0 && g <= adr && adr < g + editor::cells))
    why << "golova " << g << " adr " << adr << "; ";
  else if (prog.curx != 50 + 8 * ((adr - g) % 50) || prog.cury != 50 + 10 * ((adr - g) / 50))
    why << "cursor " << prog.curx << "," << prog.cury << " adr " << adr << "; ";
  if (x >= 0 && x <= board::capacity) {
    if (prog.text_buf[x] != ' ') why << "end cell " << int(prog.text_buf[x]) << "; ";
    for (int i = 1; i <= board::end_zeros; ++i)
      if (prog.text_buf[x + i] != 0) why << "byte " << x + i << " behind the end cell; ";
    for (int i = 0; i < x; ++i)
      if (prog.text_buf[i] == 0) why << "zero byte at " << i << "; ";
  }
  if (editor::blk.MarkBlock > 1) why << "MarkBlock " << int(editor::blk.MarkBlock) << "; ";
  return why.str();
}

// Pixels of colour in the rectangle (x1, y1)-(x2, y2) of a frame.
int count(const gfx::Frame& f, int x1, int y1, int x2, int y2, int colour) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += f.at(x, y) == colour;
  return n;
}

// Whether the window cell of index i shows its byte in font 0, fg on bg.
bool cell_shows(const gfx::Frame& frame, int i, int fg, int bg) {
  int x = 50 + 8 * ((i - prog.golova) % 50), y = 50 + 10 * ((i - prog.golova) / 50);
  const gfx::Font& f = board::fonts.font[0];
  int c = prog.text_buf[i];
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 8; ++b)
      if (frame.at(x + b, y + r) != ((f.data[16 * c + r] >> (7 - b)) & 1 ? fg : bg)) return false;
  return true;
}

// Where a 12-character message stands, centred in the board window.
constexpr int msg_x = 229, msg_y = 434;

class Blocks : public test::EditorFixture {
 protected:
  // A case's start: the fixture's, and nothing seen yet.
  void fresh() {
    test::EditorFixture::fresh();
    frames.clear();
    broken.clear();
  }

  // Opens the editor, types the keys, closes it with Esc. The invariants are
  // checked at every key wait; with shots set, the frame of every wait is kept
  // (shot k: waiting for key k).
  void edit(const std::vector<int>& keys, bool shots = false) {
    hh.on_present = [this, shots](const gfx::Frame& f, int64_t) {
      if (shots) frames.push_back(f);
      if (broken.empty()) broken = broken_invariant();
    };
    run_editor(keys);
  }

  std::vector<gfx::Frame> frames;
  std::string broken;  // the first broken invariant seen
};

TEST_F(Blocks, marking_grows_and_shrinks_the_block_within_its_limits) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;  // Ctrl-F7 and the keys of the marking
    int end_key;            // what ends it
    int mark, beg, end;
  } cases[] = {
      {"Right k times gives k + 1 bytes", "ABCDEFG", {R, C7, R, R, R}, C7, 1, 1, 4},
      {"Right stops at the end cell", "ABC", K{R, C7} + repeat(R, 6), C7, 1, 1, 3},
      {"Left never below one byte", "ABC", {C7, R, L, L, L}, C7, 1, 0, 0},
      {"Left after Right", "ABCDE", {C7, R, R, R, L}, C7, 1, 0, 2},
      {"other keys are ignored",
       "ABC",
       {C7, key::up, key::down, key::del, 'x', key::enter, key::f6, D, C8, C9, key::home, key::end,
        key::backspace, key::f7},
       C7,
       1,
       0,
       0},
      {"Esc leaves no block", "ABC", {C7, R}, key::esc, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    edit(c.keys + K{c.end_key});
    EXPECT_EQ(text(), c.start);
    EXPECT_EQ(int(editor::blk.MarkBlock), c.mark);
    EXPECT_EQ(editor::blk.BegBlock, c.beg);
    EXPECT_EQ(editor::blk.EndBlock, c.end);
    EXPECT_EQ(prog.adr_text, c.beg);  // the cursor stays where the marking began
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, ctrl_f7_on_the_end_cell_marks_nothing) {
  program("ABC");
  edit({key::end, C7, L});  // Left is the editor's again
  EXPECT_EQ(int(editor::blk.MarkBlock), 0);
  EXPECT_EQ(prog.adr_text, 2);
  EXPECT_EQ(hh.clicks, 1);  // Esc alone
}

TEST_F(Blocks, marking_shows_its_messages_and_the_block_white_on_blue) {
  program("ABCDE");
  //     0  1   2  3  4   5   6    7
  edit({R, C7, R, R, C7, C7, key::esc}, true);
  ASSERT_EQ(frames.size(), 8u);
  const std::string start = cp866::from_utf8("Начало блока");
  const std::string marked = cp866::from_utf8("Блок отмечен");
  auto message = [](const gfx::Frame& f) {
    gfx::screen = f;
    return test::text_at(msg_x, msg_y, 12, 9);
  };

  // Marking: the cursor hidden, the block's byte white on blue.
  EXPECT_EQ(message(frames[2]), start);
  EXPECT_TRUE(cell_shows(frames[2], 1, 15, 1));
  EXPECT_TRUE(cell_shows(frames[2], 2, 12, 0));
  EXPECT_TRUE(cell_shows(frames[2], 0, 12, 0));
  EXPECT_TRUE(cell_shows(frames[4], 3, 15, 1));
  EXPECT_TRUE(cell_shows(frames[4], 4, 12, 0));

  // Marked: the cursor back over the block's first byte.
  EXPECT_EQ(message(frames[5]), marked);
  EXPECT_TRUE(cell_shows(frames[5], 1, 0, 11));
  EXPECT_TRUE(cell_shows(frames[5], 2, 15, 1));
  EXPECT_TRUE(cell_shows(frames[5], 3, 15, 1));

  // Marked again and left with Esc: the message erased, no block shown.
  EXPECT_EQ(message(frames[6]), start);
  EXPECT_EQ(count(frames[7], 20, 404, 532, 467, 9), 0);
  EXPECT_EQ(count(frames[7], 45, 45, 460, 360, 1), 0);
  EXPECT_EQ(hh.clicks, 3);  // marked, Esc from the marking, Esc from the editor
}

TEST_F(Blocks, marking_does_not_scroll_the_window) {
  program(std::string(2000, 'a'));
  board::set_position(1547, 0);
  edit(K{C7} + repeat(R, 5) + K{C7});
  EXPECT_EQ(prog.golova, 0);
  EXPECT_EQ(prog.adr_text, 1547);
  EXPECT_EQ(editor::blk.EndBlock, 1552);
  EXPECT_EQ(broken, "");
}

TEST_F(Blocks, deletion_removes_the_block_and_never_the_end_cell) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;
    std::string result;
    int adr_text;
  } cases[] = {
      {"one byte", "ABCDE", {R, C7, C7, D}, "ACDE", 1},
      {"k + 1 bytes", "ABCDEFG", {R, C7, R, R, C7, D}, "AEFG", 1},
      {"a block reaching the end cell", "ABCDE", K{R, R, C7} + repeat(R, 9) + K{C7, D}, "AB", 2},
      {"the whole program", "ABC", {C7, R, R, R, C7, D}, "", 0},
      {"the cursor before the block", "ABCDEFG", {R, R, R, C7, R, C7, key::home, D}, "ABCFG", 0},
      {"the cursor after the block keeps its index",
       "ABCDEFG",
       {C7, R, C7, R, R, R, D},
       "CDEFG",
       3},
      {"the cursor beyond the new end goes onto the end cell", "ABCDEFGH",
       K{R, R, C7} + repeat(R, 9) + K{C7, key::end, D}, "AB", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    edit(c.keys);
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(prog.adr_text, c.adr_text);
    EXPECT_EQ(int(editor::blk.MarkBlock), 0);
    EXPECT_EQ(files::fst.yes_edit, 1);
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, deletion_clears_the_window_and_brings_it_back_onto_the_cursor) {
  struct case_ {
    const char* what;
    int length;
    int beg, end;  // the block, left marked
    int adr_text, golova;
  } cases[] = {
      // End leaves the window at 1500; after the deletion it starts past the
      // program, and goes back to show the end cell on its bottom row.
      {"the window past the program, a short rest", 3000, 100, 3000, 100, 0},
      {"the window past the program, a long rest", 5000, 3000, 5000, 3000, 1500},
      {"the window still showing the end cell", 3000, 2900, 2999, 2900, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(std::string(c.length, 'a'));
    editor::blk = {1, static_cast<int16_t>(c.beg), static_cast<int16_t>(c.end)};
    edit({key::end, D}, true);
    EXPECT_EQ(prog.xvost, c.beg - 1);  // the editor closed: L - 1
    EXPECT_EQ(prog.adr_text, c.adr_text);
    EXPECT_EQ(prog.golova, c.golova);
    EXPECT_EQ(broken, "");
    // Nothing stale behind the end cell: the rows after its row are background.
    int end_row_y = 50 + 10 * ((c.adr_text - c.golova) / 50);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(count(frames[2], 45, end_row_y + 10, 460, 360, 7), 416 * (351 - end_row_y));
  }
}

TEST_F(Blocks, settle_position_keeps_the_cursor_on_the_program_and_in_the_window) {
  struct case_ {
    const char* what;
    int adr, golova, xvost;
    int want_adr, want_golova, want_x, want_y;
  } cases[] = {
      {"on the program, in the window", 100, 0, 200, 100, 0, 50, 70},
      {"beyond the end cell", 300, 0, 200, 200, 0, 50, 90},
      {"the window past the end, a short program", 3000, 1500, 100, 100, 0, 50, 70},
      {"the window past the end, a long program", 5000, 3500, 3000, 3000, 1500, 50, 350},
      {"the window still on the end cell", 2950, 1500, 2920, 2920, 1500, 210, 330},
      {"the end cell at 0", 40, 0, 0, 0, 0, 50, 50},
      {"the end cell at the top-left", 1600, 1550, 1550, 1550, 1550, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prog.xvost = static_cast<int16_t>(c.xvost);
    board::set_position(c.adr, c.golova);
    editor::settle_position();
    EXPECT_EQ(prog.adr_text, c.want_adr);
    EXPECT_EQ(prog.golova, c.want_golova);
    EXPECT_EQ(prog.curx, c.want_x);
    EXPECT_EQ(prog.cury, c.want_y);
  }
}

TEST_F(Blocks, copy_inserts_the_block_at_the_cursor) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;
    std::string result;
    int adr_text;
  } cases[] = {
      {"before the block", "ABCDEF", {R, C7, R, R, C7, key::home, C8}, "BCDABCDEF", 0},
      {"the cursor inside the block", "ABCDEF", {R, C7, R, R, C7, R, C8}, "ABBCDCDEF", 2},
      {"the cursor on the block's start", "ABCDEF", {R, C7, R, R, C7, C8}, "ABCDBCDEF", 1},
      {"the cursor on its last byte", "ABCDEF", {R, C7, R, R, C7, R, R, C8}, "ABCBCDDEF", 3},
      {"to the end cell", "AB", {C7, R, C7, key::end, C8}, "ABAB", 2},
      {"the end cell copies as a space", "AB", {R, C7, R, C7, key::home, C8}, "B AB", 0},
      {"twice", "AB", {C7, C7, C8, C7, C7, C8}, "AAAB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    edit(c.keys);
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(prog.adr_text, c.adr_text);
    EXPECT_EQ(int(editor::blk.MarkBlock), 0);
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, copy_is_refused_when_the_program_would_reach_5900) {
  struct case_ {
    int length, n;
    bool refused;
  } cases[] = {
      {5890, 10, true},  {5890, 9, false},   {5899, 1, true},    {5898, 1, false},
      {5000, 900, true}, {4999, 900, false}, {2950, 2950, true}, {2950, 2949, false},
  };
  const std::string message = cp866::from_utf8("Извените, но блок слишком большой!");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.length << " n " << c.n);
    fresh();
    std::string p(c.length, 'a');
    p.replace(0, c.n, std::string(c.n, 'b'));
    program(p);
    editor::blk = {1, 0, static_cast<int16_t>(c.n - 1)};
    bool box_seen = false;
    std::vector<int> keys = {C8};
    if (c.refused) keys.push_back(key::left);  // closes the box
    for (int k : keys) hh.script({{k, 0}});
    hh.script({{key::esc, 0}});
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      gfx::Frame kept = gfx::screen;
      gfx::screen = f;
      if (test::text_at(126, 157, 34, 15) == message) box_seen = true;
      gfx::screen = kept;
      if (broken.empty()) broken = broken_invariant();
    };
    editor::edit();
    EXPECT_EQ(box_seen, c.refused);
    EXPECT_EQ(board::length(), c.refused ? c.length : c.length + c.n);
    EXPECT_EQ(text().substr(0, 2 * c.n),
              c.refused ? p.substr(0, 2 * c.n) : std::string(2 * c.n, 'b'));
    EXPECT_EQ(int(editor::blk.MarkBlock), 0);
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, a_block_left_marked_past_the_end_is_clipped_or_does_nothing) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;
    std::string result;
  } cases[] = {
      {"wholly past the end: Ctrl-D does nothing", "ABCDEFGH",
       repeat(R, 5) + K{C7, R, R, C7, key::home} + repeat(key::del, 6) + K{D}, "GH"},
      {"wholly past the end: Ctrl-F8 does nothing", "ABCDEFGH",
       repeat(R, 5) + K{C7, R, R, C7, key::home} + repeat(key::del, 6) + K{C8}, "GH"},
      {"partly past the end: Ctrl-D stops before the end cell",
       "ABCDEFGH",
       {R, R, C7, R, R, R, R, R, C7, key::home, key::del, key::del, key::del, D},
       "DE"},
      {"partly past the end: Ctrl-F8 copies up to the end cell",
       "ABCDEFGH",
       {R, R, C7, R, R, R, R, R, C7, key::home, key::del, key::del, key::del, C8},
       "FGH DEFGH"},
      {"starting on the end cell: Ctrl-D removes nothing",
       "ABCDE",
       {R, R, R, C7, R, C7, key::home, key::del, key::del, D},
       "CDE"},
      {"starting on the end cell: Ctrl-F8 copies its space",
       "ABCDE",
       {R, R, R, C7, R, C7, key::home, key::del, key::del, C8},
       " CDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.start);
    int clicks = hh.clicks;
    edit(c.keys);
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(hh.clicks - clicks, 2);  // marked, Esc: no box
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, no_byte_is_white_on_blue_after_delete_copy_or_unmark) {
  for (int k : {D, C8, C9}) {
    SCOPED_TRACE(k);
    fresh();
    program("ABCDEFGHIJ");
    //   0  1   2  3  4   5  6
    edit({R, C7, R, R, C7, k}, true);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_GT(count(frames[5], 45, 45, 460, 360, 1), 0);  // marked
    EXPECT_EQ(count(frames[6], 45, 45, 460, 360, 1), 0);
    EXPECT_EQ(count(frames[6], 45, 45, 460, 360, 15), 0);
    EXPECT_EQ(count(frames[6], 20, 404, 532, 467, 9), 0);  // no message left
    EXPECT_TRUE(cell_shows(frames[6], 1, 0, 11));          // the cursor shown again
    EXPECT_EQ(int(editor::blk.MarkBlock), 0);
    EXPECT_EQ(broken, "");
  }
}

TEST_F(Blocks, ctrl_d_ctrl_f8_and_ctrl_f9_without_a_block_do_nothing) {
  program("ABC");
  edit({R, D, C8, C9, C7, key::esc, D, C8, C9}, true);
  EXPECT_EQ(text(), "ABC");
  EXPECT_EQ(files::fst.yes_edit, 0);
  EXPECT_EQ(hh.clicks, 2);  // Esc from the marking, Esc from the editor
  for (int i : {2, 3, 4}) EXPECT_EQ(frames[i].px, frames[1].px) << i;
}

// Long random key sequences with the block keys and the pickers keep the
// editor's invariants at every key wait.
TEST_F(Blocks, random_keys_with_blocks_and_pickers_keep_the_invariants) {
  const int editor_keys[] = {
      L,        R,        key::up, key::down, key::home, key::end, key::backspace,
      key::del, key::ins, key::f6, key::f1,   'a',       0xA0,     ' ',
      255,      D,        C8,      C9};
  const int marking_keys[] = {R, R, R, L, key::up, 'q', key::del};
  const int picker_keys[] = {key::up, key::down, key::down, L, R, R, key::enter};
  const unsigned seed = test::random_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto pick = [&rng](const auto& pool) { return pool[rng() % std::size(pool)]; };

  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    fresh();
    host::Headless& h = hh;
    int len = run % 2 ? board::capacity - 2 - static_cast<int>(rng() % 12)
                      : static_cast<int>(rng() % 1800);
    std::string p(len, 'x');
    for (auto& ch : p) ch = static_cast<char>(32 + rng() % 224);
    program(p);

    // Groups of keys: an editor key; a marking ended by Ctrl-F7 or Esc; a
    // picker with keys inside and Esc; a block at the end that Backspace
    // then leaves partly or wholly past the end cell; a block copied at
    // once. The editor may take a group's keys as its own (Ctrl-F7 on the
    // end cell, a box eating a key) and close on its Esc: it is opened again
    // until the script is used up.
    std::vector<int> keys;
    while (keys.size() < 1500) {
      switch (rng() % 10) {
        case 0:
        case 1: {
          keys.push_back(C7);
          for (int n = rng() % 12; n > 0; --n) keys.push_back(pick(marking_keys));
          keys.push_back(rng() % 4 ? C7 : key::esc);
          break;
        }
        case 2: {
          keys.push_back(rng() % 2 ? key::f7 : key::f8);
          for (int n = rng() % 10; n > 0; --n) keys.push_back(pick(picker_keys));
          keys.push_back(key::esc);
          break;
        }
        case 3: {
          // A block near the end, then the program shortened under it.
          keys.push_back(key::end);
          for (int n = rng() % 6; n > 0; --n) keys.push_back(L);
          keys.push_back(C7);
          for (int n = rng() % 8; n > 0; --n) keys.push_back(R);
          keys.push_back(C7);
          for (int n = rng() % 8; n > 0; --n) keys.push_back(rng() % 2 ? key::backspace : L);
          break;
        }
        case 4: {
          // A block copied at once: near the capacity, often refused.
          keys.push_back(C7);
          for (int n = rng() % 20; n > 0; --n) keys.push_back(R);
          keys.insert(keys.end(), {C7, C8});
          break;
        }
        default:
          keys.push_back(pick(editor_keys));
          break;
      }
    }
    for (int k : keys) h.script({{k, 0}});
    h.script({{key::esc, 0}, {key::esc, 0}, {key::esc, 0}});  // a box, a picker, the editor

    int failures = 0, waits = 0;
    h.on_present = [&](const gfx::Frame&, int64_t) {
      ++waits;
      std::string why = broken_invariant();
      if (!why.empty() && failures++ < 3) ADD_FAILURE() << "at wait " << waits << ": " << why;
    };
    while (h.script_left() > 0) {
      editor::edit();
      EXPECT_LE(board::length(), board::capacity);
      EXPECT_EQ(prog.text_buf[board::length()], 0);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(waits, 1500);
  }
}

}  // namespace
