// Undo and redo, the clipboard, the page keys and the key help of the
// editor, through its key loop on the headless host.
#include "editor/history.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/block_state.h"
#include "editor/clipboard.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "files/core/file_state.h"
#include "files/core/program_text.h"
#include "files/insert.h"
#include "files/program_file.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "shell/shell.h"
#include "ui/layout.h"
#include "ui/ui.h"

namespace {

using board::prog;
using editor::blk;
using K = std::vector<int>;

K operator+(K a, const K& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
K repeat(int k, int n) { return K(static_cast<size_t>(n), k); }
K typed(const std::string& cp866_text) {
  K k;
  for (char c : cp866_text) k.push_back(static_cast<uint8_t>(c));
  return k;
}

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

constexpr int Z = key::ctrl_z, Y = key::ctrl_y, C7 = key::ctrl_f7, R = key::right;

// What an undo must give back: the bytes, the cursor, the view, the block.
struct seen {
  std::string bytes;
  editor::place at;
  bool operator==(const seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const seen& s) {
  return os << s.bytes.size() << " bytes, adr " << s.at.adr_text << " golova " << s.at.golova
            << " cur " << s.at.curx << "," << s.at.cury << " block " << int(s.at.MarkBlock) << " "
            << s.at.BegBlock << ".." << s.at.EndBlock;
}

class History : public test::EditorFixture {
 protected:
  // Runs the editor over keys on program start from a fresh state; what
  // stands after it closes.
  seen after(const std::string& start, const K& keys, const std::string& clip = "") {
    fresh();
    program(start);
    hh.clip = clip;
    run_editor(keys);
    return {text(), editor::history::here()};
  }

  // Every cell of the window past the end cell is blank: no stale glyph.
  static bool blank_past_end() {
    const int shown = prog.xvost - prog.golova + 2;  // cells up to the old end cell, blanked
    for (int c = std::max(0, shown); c < editor::cells; ++c) {
      const int x = 50 + 8 * (c % 50), y = 50 + 10 * (c / 50);
      for (int dy = 0; dy < 9; ++dy)
        for (int dx = 0; dx < 8; ++dx)
          if (gfx::screen.at(x + dx, y + dy) != app::vga::light_grey) return false;
    }
    return true;
  }
};

// Each kind of change, undone and redone: the bytes, the cursor, the view
// and the block come back as they were before and after it.
TEST_F(History, every_kind_of_change_is_undone_and_redone) {
  const std::string abc = "ABCDEFGHIJ";
  const std::string long_text(3000, 'x');
  struct case_ {
    const char* what;
    std::string start;
    K setup, change;
    std::string clip;
  } cases[] = {
      {"a character typed in insert mode", abc, {R, R, key::ins}, {'q'}, ""},
      {"a character typed over one", abc, {R, R}, {'q'}, ""},
      {"a character appended on the end cell", abc, {key::end}, {'q'}, ""},
      {"Backspace", abc, {R, R, R}, {key::backspace}, ""},
      {"Del", abc, {R}, {key::del}, ""},
      {"F6", abc, {R}, {key::f6}, ""},
      {"F6 on the end cell", abc, {key::end}, {key::f6}, ""},
      {"Enter in the effect picker", abc, {R}, {key::f8, key::down, key::enter, key::esc}, ""},
      {"Enter in the character picker", abc, {R}, {key::f7, R, key::enter, key::esc}, ""},
      {"a block deleted", abc, {R, C7, R, R, C7}, {key::ctrl_d}, ""},
      {"a block deleted to the end cell", abc, {R, R, C7, key::end, R, C7}, {key::ctrl_d}, ""},
      {"a block copied", abc, {R, C7, R, C7, R, R, R}, {key::ctrl_f8}, ""},
      {"a paste", abc, {R, R}, {key::ctrl_v}, "Привет"},
      {"a paste that scrolls the window", abc, {R}, {key::ctrl_v}, long_text},
      {"a deletion far down the program", long_text, {key::end, key::up, key::up}, {key::del}, ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const seen before = after(c.start, c.setup, c.clip);
    const seen changed = after(c.start, c.setup + c.change, c.clip);
    ASSERT_NE(changed.bytes, before.bytes);
    const seen undone = after(c.start, c.setup + c.change + K{Z}, c.clip);
    EXPECT_EQ(undone, before);
    EXPECT_TRUE(blank_past_end());
    EXPECT_EQ(files::fst.yes_edit, 0) << "back where the session began";
    const seen redone = after(c.start, c.setup + c.change + K{Z, Y}, c.clip);
    EXPECT_EQ(redone, changed);
    EXPECT_EQ(files::fst.yes_edit, 1);
    // Nothing more to undo than the one step, nothing more to redo.
    EXPECT_EQ(after(c.start, c.setup + c.change + K{Z, Z, Z}, c.clip), before);
    EXPECT_EQ(after(c.start, c.setup + c.change + K{Z, Y, Y}, c.clip), changed);
  }
}

TEST_F(History, a_run_of_typed_characters_is_one_step) {
  struct case_ {
    const char* what;
    K keys;
    std::string want;
  } cases[] = {
      {"one run", typed("abc") + K{Z}, "XY"},
      {"a key between ends the run", typed("ab") + K{key::left, R} + typed("cd") + K{Z}, "abXY"},
      {"two undos take both runs", typed("ab") + K{key::left} + typed("cd") + K{Z, Z}, "XY"},
      {"replace mode too", K{key::ins} + typed("pq") + K{Z}, "XY"},
      {"Backspace is a step of its own", typed("abc") + K{key::backspace, Z}, "abcXY"},
      {"redo gives the whole run back", typed("abc") + K{Z, Y}, "abcXY"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Insert mode, which the Ins of a case turns to replace.
    EXPECT_EQ(after("XY", K{key::ins} + c.keys).bytes, c.want);
  }
}

// A long random editing session (undo and redo among its keys) undone to
// its start gives the program it started from, and redone the program it
// ended with, and what it undid at its end redone.
TEST_F(History, a_long_session_undone_and_redone_gives_both_ends_exactly) {
  const unsigned seed = test::random_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const K pool[] = {
      {key::left},
      {R},
      {key::up},
      {key::down},
      {key::home},
      {key::end},
      {key::pgup},
      {key::pgdn},
      {key::backspace},
      {key::del},
      {key::ins},
      {key::f6},
      {'a'},
      {'b'},
      {' '},
      {0xE0},
      {'{'},
      {C7, R, R, C7},
      {key::ctrl_d},
      {key::ctrl_f8},
      {key::ctrl_f9},
      {key::ctrl_c},
      {key::ctrl_v},
      {key::f8, key::down, key::enter, key::esc},
      {key::f7, R, key::enter, key::esc},
      {Z},
      {Y},
  };
  for (int run = 0; run < 3; ++run) {
    std::string start(rng() % 300, 'x');
    for (char& ch : start) ch = static_cast<char>(32 + rng() % 224);
    K keys;
    for (int i = 0; i < 800; ++i) keys = keys + pool[rng() % std::size(pool)];
    SCOPED_TRACE(run);
    const seen first = after(start, {});
    // The session's end, with whatever it undid last redone.
    const seen last = after(start, keys + repeat(Y, 3000), "p;{q}");
    ASSERT_LE(last.bytes.size(), static_cast<size_t>(board::capacity));
    EXPECT_GT(editor::hist.steps.size(), 100u) << "a session of many steps";
    const seen undone = after(start, keys + repeat(Z, 3000), "p;{q}");
    EXPECT_EQ(undone.bytes, first.bytes);
    const seen redone = after(start, keys + repeat(Z, 3000) + repeat(Y, 3000), "p;{q}");
    EXPECT_EQ(redone.bytes, last.bytes);
  }
}

// yes_edit is 0 exactly when undo or redo brings the program back to the
// state it was saved or loaded in; a program read from the board never is.
class History_files : public test::InTempDir {
 protected:
  void edit(const K& keys) {
    for (int k : keys) hh.script({{k, 0}});
    hh.script({{key::esc, 0}});
    editor::edit();
  }
};

TEST_F(History_files, the_program_is_unchanged_exactly_at_its_saved_state) {
  write("p.$$$", "LOADED");
  ASSERT_EQ(files::load_file("p.$$$"), 0);
  edit({'a'});
  EXPECT_EQ(files::fst.yes_edit, 1);
  edit({Z});
  EXPECT_EQ(test::program_text(), "LOADED");
  EXPECT_EQ(files::fst.yes_edit, 0) << "undone to the loaded state";
  edit({Y});
  EXPECT_EQ(files::fst.yes_edit, 1);

  // Saved after the change: that state is the clean one now.
  editor::history::saved();
  files::fst.yes_edit = 0;
  edit({Z});
  EXPECT_EQ(files::fst.yes_edit, 1) << "back before the save";
  edit({Y});
  EXPECT_EQ(files::fst.yes_edit, 0) << "forward to the save";
  // A new change after undoing past the save: the saved state cannot come back.
  edit({Z, 'b', Z});
  EXPECT_EQ(test::program_text(), "LOADED");
  EXPECT_EQ(files::fst.yes_edit, 1);

  // A new history: nothing before the load can be undone.
  write("q.$$$", "OTHER");
  ASSERT_EQ(files::load_file("q.$$$"), 0);
  edit({Z, Z});
  EXPECT_EQ(test::program_text(), "OTHER");
  EXPECT_EQ(files::fst.yes_edit, 0);

  // Read from the board: changed whatever is undone.
  editor::history::reset(false);
  files::fst.yes_edit = 1;
  edit({'c', Z});
  EXPECT_EQ(test::program_text(), "OTHER");
  EXPECT_EQ(files::fst.yes_edit, 1);
}

TEST_F(History_files, an_insertion_from_a_file_is_a_step) {
  write("ins.$$$", "INSERTED");
  test::set_program("ab");
  board::set_position(1, 0);
  ASSERT_TRUE(files::insert_file("ins.$$$"));
  EXPECT_EQ(test::program_text(), "aINSERTEDb");
  edit({Z});
  EXPECT_EQ(test::program_text(), "ab");
  EXPECT_EQ(prog.adr_text, 1);
  edit({Y});
  EXPECT_EQ(test::program_text(), "aINSERTEDb");
}

// Undo works on a full program, and none of the new keys shows the
// memory-full box where the other keys would.
TEST_F(History, undo_works_on_a_full_program_and_the_new_keys_never_say_it_is_full) {
  const std::string full(board::capacity, 'F');
  EXPECT_EQ(after(full, {R, key::del, 'z', Z}).bytes, std::string(board::capacity - 1, 'F'));
  EXPECT_EQ(after(full, {R, key::del, 'z', Z, Z}).bytes, full);
  for (int k : {Z, Y, key::ctrl_c, key::ctrl_v, key::shift_ins, key::pgup, key::pgdn}) {
    SCOPED_TRACE(k);
    // Insert mode: any key outside the table would show the box.
    after(full, {key::ins, k});
    EXPECT_EQ(hh.clicks, 2) << "the Ins and the Esc only";
  }
  after(full, {key::ins, key::f1, key::esc});  // the box takes the Esc
  EXPECT_GT(hh.clicks, 2) << "F1 still shows it";
}

// The oldest steps go beyond 100,000 steps or 64 MiB of bytes, never the
// last; a saved state among them cannot come back.
TEST_F(History, the_oldest_steps_go_past_the_limits) {
  program("a");
  for (size_t i = 0; i <= editor::history::most_steps; ++i) {
    const editor::place from = editor::history::before();
    board::put_byte(0, i % 2 ? 'a' : 'b');
    editor::history::after(from);
  }
  EXPECT_EQ(editor::hist.steps.size(), editor::history::most_steps);
  EXPECT_EQ(editor::hist.saved_at, -1) << "the start, saved, is gone";
  while (editor::history::undo()) {
  }
  EXPECT_EQ(text(), "b") << "back to the oldest step kept";
  EXPECT_EQ(files::fst.yes_edit, 1);

  fresh();
  const std::string x(4000, 'x'), y(4000, 'y');
  test::set_program(x);
  for (int i = 0; i < 9000; ++i) {
    const editor::place from = editor::history::before();
    const std::string& now = i % 2 ? x : y;
    board::assign(std::vector<uint8_t>(now.begin(), now.end()));
    editor::history::after(from);
  }
  EXPECT_LE(editor::hist.bytes, editor::history::most_bytes);
  EXPECT_GT(editor::hist.bytes, editor::history::most_bytes - 8000);
  EXPECT_LT(editor::hist.steps.size(), 9000u);
  EXPECT_EQ(editor::hist.applied, editor::hist.steps.size());
}

// At the limit the oldest step goes from the front and the steps kept stay
// where they are: a new step costs the same however long the history is,
// not a move of every step kept.
TEST_F(History, at_the_limit_a_new_step_moves_no_step_kept) {
  program("a");
  auto change = [](size_t i) {
    const editor::place from = editor::history::before();
    board::put_byte(0, i % 2 ? 'a' : 'b');
    editor::history::after(from);
  };
  for (size_t i = 0; i < editor::history::most_steps; ++i) change(i);
  ASSERT_EQ(editor::hist.steps.size(), editor::history::most_steps);
  const editor::step* fourth = &editor::hist.steps[3];
  const editor::step* newest = &editor::hist.steps.back();
  for (size_t i = 0; i < 3; ++i) {
    change(editor::history::most_steps + i);
    EXPECT_EQ(editor::hist.steps.size(), editor::history::most_steps);
  }
  EXPECT_EQ(&editor::hist.steps[editor::history::most_steps - 4], newest);
  EXPECT_EQ(&editor::hist.steps.front(), fourth);
}

// The history's whole memory counts against its 64 MiB: each step's own size
// and the buffers of its bytes, not the bytes alone (100,000 steps of 300
// bytes each way hold 60 MB of bytes but take over 70 MB).
TEST_F(History, the_whole_memory_of_the_steps_counts_against_the_limit) {
  const std::string x(300, 'x'), y(300, 'y');
  test::set_program(x);
  for (size_t i = 0; i <= editor::history::most_steps; ++i) {
    const editor::place from = editor::history::before();
    const std::string& now = i % 2 ? x : y;
    board::assign(std::vector<uint8_t>(now.begin(), now.end()));
    editor::history::after(from);
  }
  // Each string's buffer: its capacity and the terminating zero.
  size_t memory = 0;
  for (const editor::step& s : editor::hist.steps)
    memory += sizeof(editor::step) + s.removed.capacity() + 1 + s.inserted.capacity() + 1;
  EXPECT_LE(memory, editor::history::most_bytes);
  EXPECT_GT(memory, editor::history::most_bytes - 2000) << "the history is used up to its limit";
  EXPECT_LT(editor::hist.steps.size(), editor::history::most_steps);
  EXPECT_EQ(editor::hist.applied, editor::hist.steps.size());
  // Undone to the oldest step kept and redone, the program comes back.
  const std::string last = text();
  while (editor::history::undo()) {
  }
  while (editor::history::redo()) {
  }
  EXPECT_EQ(text(), last);
}

// ----- the clipboard -----

TEST_F(History, plain_text_pastes_as_the_board_characters) {
  struct case_ {
    const char* what;
    std::string clip;
    std::string bytes, refused;
  } cases[] = {
      {"Latin", "Hello, world", "Hello, world", ""},
      {"Russian", "Привет, ёж!", cp("Привет, ёж!"), ""},
      {"braces and ';' as themselves", "; {Шторка} }{", cp("; {Шторка} }{"), ""},
      {"a tab is a space", "a\tb", "a b", ""},
      {"a line end between two characters is one space", "a\nb\r\nc\rd\n\n\ne", "a b c d e", ""},
      {"line ends at either end are nothing", "\n\nab\r\n", "ab", ""},
      {"box drawing of code page 866", "░▒▓", cp("░▒▓"), ""},
      {"a character the board lacks", "цена 5 €", "", cp("  Знака U+20AC нет на табло !")},
      {"a control character",
       "a\x07"
       "b",
       "", cp("  Знака U+0007 нет на табло !")},
      {"DEL", "a\x7F", "", cp("  Знака U+007F нет на табло !")},
      {"a malformed byte", "a\xC3(", "", cp("  Знака U+FFFD нет на табло !")},
      {"nothing", "", "", ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const editor::pasted p = editor::paste_of(c.clip);
    EXPECT_EQ(p.bytes, c.bytes);
    EXPECT_EQ(p.refused, c.refused);
  }
}

TEST_F(History, a_block_copied_pastes_back_as_the_same_bytes) {
  // Commands, an operand cut by the block's end, braces, ';', byte 4 and
  // line-end bytes.
  const std::string start = "ab" + std::string(1, char(board::CMD_CURTAIN)) +
                            "0123456789ABCDEF;{x}" + std::string(1, char(4)) + "\r\n" +
                            std::string(1, char(board::CMD_FONT2)) + "yz" +
                            std::string(1, char(board::CMD_CURTAIN)) + "cut";
  // The block from the command to the program's last byte.
  const K mark = K{R, R, C7} + repeat(R, static_cast<int>(start.size()) - 3) + K{C7};
  after(start, mark + K{key::ctrl_c});
  const std::string block = start.substr(2);
  EXPECT_EQ(hh.clip, editor::clipboard_text(block));
  EXPECT_TRUE(hh.clip.starts_with("; tablo program text\n")) << hh.clip;
  EXPECT_EQ(int(blk.MarkBlock), 1) << "the block stays marked";
  // Pasted at the start: the same bytes in front of the program.
  const std::string clip = hh.clip;
  EXPECT_EQ(after(start, {key::ctrl_v}, clip).bytes, block + start);
  EXPECT_EQ(after(start, {key::shift_ins}, clip).bytes, block + start);
  // And the text builds into the block.
  EXPECT_EQ(files::from_text(clip, board::capacity).bytes, block);
  // No block marked: the clipboard stays as it was.
  EXPECT_EQ((after(start, {key::ctrl_c}, "kept"), hh.clip), "kept");
}

TEST_F(History, a_paste_refused_leaves_the_program_and_says_why) {
  const std::string start = "ABC";
  struct case_ {
    const char* what;
    std::string base, clip, box;
  } cases[] = {
      {"a character the board lacks", start, "x€", "  Знака U+20AC нет на табло !"},
      {"past the limit", std::string(board::capacity - 2, 'A'), "xyz",
       "    Исчерпан лимит памяти !!!"},
      {"a program text that does not build", start, "; tablo program text\nok\n{Нет такой}",
       "  Ошибка в тексте, строка 3"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.base);
    hh.clip = c.clip;
    std::string shown;
    hh.on_end = [&] { shown = test::text_at(126, 157, 30, app::vga::white); };
    hh.script({{key::ctrl_v, 0}});
    EXPECT_THROW(editor::edit(), host::script_end);
    EXPECT_EQ(shown, cp(c.box.c_str()) + std::string(30 - cp(c.box.c_str()).size(), ' '));
    fresh();
    program(c.base);
    hh.clip = c.clip;
    run_editor({key::ctrl_v, key::enter});
    EXPECT_EQ(text(), c.base);
  }
  // Up to the limit it goes in, and Shift-Ins never toggles the mode.
  const seen filled = after(std::string(board::capacity - 3, 'A'), {key::shift_ins}, "xyz");
  EXPECT_EQ(filled.bytes, "xyz" + std::string(board::capacity - 3, 'A'));
  EXPECT_EQ(filled.at.adr_text, 3) << "the cursor after the pasted text";
  EXPECT_EQ(int(editor::ed.vstavka), 0);
}

// ----- the page keys -----

TEST_F(History, page_keys_move_31_rows_and_the_view_with_them) {
  const std::string p(50 * 100 + 7, 'p');  // 100 rows and a bit
  struct case_ {
    const char* what;
    K keys;
    int adr, golova, cury;
  } cases[] = {
      {"PgDn from the top", {key::pgdn}, 31 * 50, 31 * 50, 50},
      {"PgDn keeps the cursor's row", K{key::down, key::down, key::pgdn}, 33 * 50, 31 * 50, 70},
      {"PgDn as far as Down could", K{key::pgdn, key::pgdn, key::pgdn, key::pgdn}, 100 * 50,
       100 * 50, 50},
      {"PgDn with no row below does nothing", K{key::end, key::pgdn}, 5007, 70 * 50, 350},
      {"PgUp back", K{key::pgdn, key::pgdn, key::pgup}, 31 * 50, 31 * 50, 50},
      {"PgUp never before the start", K{key::pgdn, key::down, key::down, key::down, key::pgup},
       3 * 50, 0, 80},
      {"PgUp at the top does nothing", K{R, key::pgup}, 1, 0, 50},
      {"PgUp from the end", K{key::end, key::pgup}, 5007 - 31 * 50, 39 * 50, 350},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const seen s = after(p, c.keys);
    EXPECT_EQ(s.at.adr_text, c.adr);
    EXPECT_EQ(s.at.golova, c.golova);
    EXPECT_EQ(s.at.cury, c.cury);
    EXPECT_EQ(s.at.curx, 50 + 8 * (c.adr % 50));
    EXPECT_EQ(s.bytes, p);
  }
}

// ----- the key help -----

using test::line_from;

TEST_F(History, f12_lists_the_keys_of_the_editor_and_of_the_main_screen) {
  program("AB");
  std::string first;
  hh.on_end = [&] { first = line_from("Ctrl-F7", 34); };
  hh.script({{key::f12, 0}});
  EXPECT_THROW(editor::edit(), host::script_end);
  EXPECT_EQ(first, cp("Ctrl-F7, Shift-F7   отметить блок") + " ");
  // Any key closes it; the window is as it was.
  fresh();
  program("AB");
  run_editor({});
  const gfx::Frame without = gfx::screen;
  fresh();
  program("AB");
  run_editor({key::f12, 'q'});
  EXPECT_TRUE(gfx::screen.px == without.px);
  EXPECT_EQ(text(), "AB");

  // On the main screen, the main screen's keys.
  fresh();
  app::options o;
  hh.script({{key::f12, 0}});
  std::string alt_x;
  hh.on_end = [&] { alt_x = line_from("Alt-X", 17); };
  std::ostringstream err;
  EXPECT_THROW(app::tablo_main(o, hh, err), host::script_end);
  EXPECT_EQ(alt_x, cp("Alt-X       выход"));
}

}  // namespace
