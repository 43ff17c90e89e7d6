#include "files/menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/program.h"
#include "board/simboard.h"
#include "files/core/file_state.h"
#include "files/directory.h"
#include "files/insert.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "host/script.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/scripted_line.h"
#include "shell/shell.h"
#include "tools/lib/boardsim.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using board::prog;

enum row { new_program, open_file, insert_from_file, save, save_as, read_board };

// Each test works in a directory of its own, with font 0 able to show text.
class Menu : public test::InTempDir {
 protected:
  void program(const std::string& bytes) { test::set_program(bytes); }
  std::string text() const { return test::program_text(); }
  void keys(const std::vector<int>& ks) {
    for (int k : ks) hh.script({{k, 0}});
  }
  // Down to the entry, then Enter.
  void choose(int entry) {
    for (int i = 0; i < entry; ++i) keys({key::down});
    keys({key::enter});
  }
  void type_code(const char* digits) {
    for (const char* d = digits; *d; ++d) keys({*d});
  }
};

TEST_F(Menu, new_empties_the_program_and_resets_the_line_mode) {
  program("changed");
  files::fst = {"OLD.$$$", "OLD.$$$", 1, 0};
  board::set_lower_line();
  board::set_position(3, 0);
  choose(new_program);
  files::menu_file();
  EXPECT_TRUE(board::is_empty());
  EXPECT_EQ(prog.xvost, 0);
  EXPECT_EQ(files::fst.tek_file, "noname");
  EXPECT_EQ(files::fst.path, "");
  EXPECT_EQ(files::fst.new_file, 0);
  EXPECT_EQ(files::fst.yes_edit, 0);
  EXPECT_EQ(board::brd.SV, 0);
  EXPECT_EQ(board::brd.MY, 4);
  EXPECT_EQ(prog.adr_text, 0);
  EXPECT_EQ(test::text_at(129, 10, 6, 14), "noname");
  EXPECT_EQ(hh.script_left(), 0u);
}

// "Новый", "Открыть файл" and "Читать из табло" replace the program: each
// asks first whenever it holds changes, whether or not it came from a file.
// "Нет" goes on; Esc, or "Да" that saves nothing, stays in the menu with the
// program and its unsaved mark as they were.
TEST_F(Menu, replacing_the_program_asks_whenever_it_holds_changes) {
  write("A.$$$", "first");
  lnk::ScriptedLine line;  // a board that gives its program "BRD"
  struct case_ {
    const char* what;
    int entry;
    uint8_t new_file, yes_edit;
    std::vector<int> answer;  // to the save prompt, when it asks
    bool asks, replaced;
    const char* result;
  } cases[] = {
      {"New, unchanged", new_program, 1, 0, {}, false, true, ""},
      {"New, changed, typed from scratch",
       new_program,
       0,
       1,
       {key::right, key::enter},
       true,
       true,
       ""},
      {"New, changed, Esc", new_program, 1, 1, {key::esc}, true, false, "old"},
      {"New, changed, Да but a wrong code",
       new_program,
       1,
       1,
       {key::enter, '1', '1', '1', '1', key::enter},
       true,
       false,
       "old"},
      {"Open, changed, typed from scratch",
       open_file,
       0,
       1,
       {key::right, key::enter},
       true,
       true,
       "first"},
      {"Open, unchanged", open_file, 1, 0, {}, false, true, "first"},
      {"Open, changed, Esc", open_file, 1, 1, {key::esc}, true, false, "old"},
      {"Read, changed", read_board, 1, 1, {key::right, key::enter}, true, true, "BRD"},
      {"Read, changed, Esc", read_board, 0, 1, {key::esc}, true, false, "old"},
      {"Read, unchanged", read_board, 1, 0, {}, false, true, "BRD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    lnk::set_line(&line);
    line = {};
    lnk::port.com1 = "scripted-COM1";
    line.reply_after(3, 100, {0xCC, 0xCC, 0x55, 'B', 'R', 'D', 0});
    program("old");
    files::fst = {"OLD.$$$", "OLD.$$$", c.new_file, c.yes_edit};
    bool asked = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      asked = asked || (f.at(252, 102) == 15 && f.at(255, 105) == 1);
    };
    choose(c.entry);
    keys(c.answer);
    if (c.replaced && c.entry == open_file) keys({key::enter});   // the first file of the list
    if (c.replaced && c.entry == read_board) keys({key::enter});  // the completion box
    if (!c.replaced) keys({key::esc});                            // still in the menu: leave it
    files::menu_file();
    EXPECT_EQ(asked, c.asks);
    EXPECT_EQ(text(), c.result);
    EXPECT_EQ(hh.script_left(), 0u);
    if (!c.replaced) {
      EXPECT_EQ(files::fst.yes_edit, 1);
      EXPECT_EQ(files::fst.tek_file, "OLD.$$$");
    }
    lnk::set_line(nullptr);
  }
}

// The board's program belongs to no file: it is unnamed and unsaved, so a
// save asks for its name and leaving asks first.
TEST_F(Menu, a_program_read_from_the_board_is_unnamed_and_unsaved) {
  lnk::ScriptedLine line;
  lnk::set_line(&line);
  lnk::port.com1 = "scripted-COM1";
  line.reply_after(3, 100, {0xCC, 0xCC, 0x55, 'B', 'R', 'D', 0});
  write("MINE.$$$", "mine");
  program("mine");
  files::fst = {"MINE.$$$", "MINE.$$$", 1, 0};
  choose(read_board);
  keys({key::enter});  // the completion box
  files::menu_file();
  EXPECT_EQ(text(), "BRD");
  EXPECT_EQ(files::fst.tek_file, "noname");
  EXPECT_EQ(files::fst.path, "");
  EXPECT_EQ(files::fst.new_file, 0);
  EXPECT_EQ(files::fst.yes_edit, 1);
  EXPECT_EQ(test::text_at(129, 10, 8, 14), "noname  ");
  // A save starts from "noname", and the file opened before keeps its program.
  choose(save);
  type_code("3048");
  keys({key::enter});
  files::menu_file();
  EXPECT_EQ(read("MINE.$$$"), "mine");
  EXPECT_EQ(read("noname.$$$"), "BRD");
  lnk::set_line(nullptr);
}

// "Нет" marks nothing as saved: leaving the list with Esc keeps the changed
// program and its unsaved mark, so that Alt-X still asks.
TEST_F(Menu, no_and_then_esc_in_the_list_keeps_the_changes_unsaved) {
  write("A.$$$", "first");
  program("changed");
  files::fst = {"OLD.$$$", "OLD.$$$", 1, 1};
  choose(open_file);
  keys({key::right, key::enter});  // "Нет"
  keys({key::esc, key::esc});      // leave the list, then the menu
  files::menu_file();
  EXPECT_EQ(text(), "changed");
  EXPECT_EQ(files::fst.yes_edit, 1);
  EXPECT_EQ(hh.script_left(), 0u);
}

TEST_F(Menu, esc_closes_the_menu_and_puts_the_screen_back) {
  gfx::drwfillbox(gfx::mode::set, 8, 0, 0, 639, 479);
  auto before = gfx::screen.px;
  keys({key::down, key::down, key::up, key::esc});
  files::menu_file();
  EXPECT_EQ(gfx::screen.px, before);
  EXPECT_EQ(hh.clicks, 1);
}

TEST_F(Menu, open_loads_the_chosen_file_and_names_it) {
  write("A.$$$", "first");
  write("B.$$$", std::string("sec\0ond", 7));
  program("old");
  choose(open_file);
  keys({key::down, key::enter});
  files::menu_file();
  EXPECT_EQ(text(), "second");
  EXPECT_EQ(files::fst.tek_file, "B.$$$");
  EXPECT_EQ(files::fst.new_file, 1);
  EXPECT_EQ(test::text_at(129, 10, 5, 14), "B.$$$");
}

TEST_F(Menu, a_file_that_fails_to_load_leaves_the_name_and_the_list_open) {
  write("BIG.$$$", std::string(6000, 'x'));
  write("OK.$$$", "fine");
  program("old");
  files::fst.tek_file = "OLD.$$$";
  choose(open_file);
  keys({key::enter, key::esc});   // the too-big box and its key
  keys({key::down, key::enter});  // still in the list: the next file loads
  files::menu_file();
  EXPECT_EQ(text(), "fine");
  EXPECT_EQ(files::fst.tek_file, "OK.$$$");
}

TEST_F(Menu, a_refused_file_keeps_the_old_name_on_screen) {
  write("BIG.$$$", std::string(6000, 'x'));
  files::fst.tek_file = "OLD.$$$";
  app::put_tek_file(files::fst.tek_file);
  program("old");
  choose(open_file);
  keys({key::enter, key::esc, key::esc, key::esc});  // box key, leave the list, leave the menu
  files::menu_file();
  EXPECT_EQ(text(), "old");
  EXPECT_EQ(files::fst.tek_file, "OLD.$$$");
  EXPECT_EQ(test::text_at(129, 10, 7, 14), "OLD.$$$");
}

TEST_F(Menu, no_files_shows_its_box_and_the_menu_stays) {
  choose(open_file);
  keys({key::enter});  // the no-files box
  keys({key::esc});    // the menu was still open
  files::menu_file();
  EXPECT_EQ(hh.script_left(), 0u);
  EXPECT_EQ(hh.clicks, 2);  // the box's beep and the menu's Esc
}

TEST_F(Menu, the_list_holds_the_first_100_names_sorted) {
  for (int i = 0; i < 120; ++i) write("F" + std::to_string(1000 + i) + ".$$$", "x");
  write("toolongname12.$$$", "x");
  write("notaprogram.txt", "x");
  fs::create_directory("DIR.$$$");
  write("Ж.$$$", "x");
  auto names = files::shown_names(files::find_programs());
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names[0], "F1000.$$$");
  EXPECT_EQ(names[99], "F1099.$$$");
  write("€.$$$", "x");  // CP866 cannot show it
  for (int i = 0; i < 120; ++i) fs::remove("F" + std::to_string(1000 + i) + ".$$$");
  names = files::shown_names(files::find_programs());
  EXPECT_EQ(names, (std::vector<std::string>{"?.$$$", "toolong~.$$$", cp866::from_utf8("Ж.$$$")}));
}

// Every regular program file is listed, whatever its name: one too long for
// the list's 12 columns is shortened with a visible mark, a character CP866
// cannot show (or a byte that is no UTF-8) stands as '?', and Enter opens the
// very file.
TEST_F(Menu, every_program_file_is_listed_and_opens_as_itself) {
  struct case_ {
    std::string fs_name;
    std::string shown;  // in the list
    std::string top;    // on the current-file line (13 columns)
  } cases[] = {
      {"abcdefgh.$$$", "abcdefgh.$$$", "abcdefgh.$$$"},     // at the list's limit
      {"abcdefghi.$$$", "abcdefg~.$$$", "abcdefghi.$$$"},   // one past it
      {"abcdefghij.$$$", "abcdefg~.$$$", "abcdefgh~.$$$"},  // past both
      {"program_2024.$$$", "program~.$$$", "program_~.$$$"},
      {"a~b.$$$", "a~b.$$$", "a~b.$$$"},  // a '~' of its own, shown as it is
      {"bad\xFF.$$$", "bad?.$$$", "bad?.$$$"},
      {"€uro.$$$", "?uro.$$$", "?uro.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fresh();
    write(c.fs_name, "the program of " + c.shown);
    write("zzzz.$$$", "another");
    const auto entries = files::find_programs();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].shown, c.shown);
    EXPECT_EQ(entries[0].fs_name, c.fs_name);
    bool listed = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      gfx::Frame kept = gfx::screen;
      gfx::screen = f;
      listed = listed || test::text_at(256, 107, static_cast<int>(c.shown.size()), 15) == c.shown;
      gfx::screen = kept;
    };
    choose(open_file);
    keys({key::enter});
    files::menu_file();
    EXPECT_TRUE(listed);
    EXPECT_EQ(text(), "the program of " + c.shown);
    EXPECT_EQ(files::fst.path, c.fs_name);
    EXPECT_EQ(files::fst.tek_file, c.top);
    fs::remove(c.fs_name);
  }
}

TEST_F(Menu, thirty_one_files_scroll_at_the_30th_down) {
  for (int i = 0; i < 31; ++i)
    write("N" + std::to_string(10 + i) + ".$$$", "n" + std::to_string(i));
  choose(open_file);
  for (int i = 0; i < 30; ++i) keys({key::down});
  keys({key::down});  // the last entry: nothing
  bool checked = false;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (hh.script_left() == 1 && !checked) {  // before the Enter below is read
      checked = true;
      EXPECT_EQ(test::text_at(256, 107 + 10 * 29, 6, 15), "N40.$$");
      EXPECT_EQ(test::text_at(256, 107, 6, 0), "N11.$$");  // the list moved one row up
    }
  };
  keys({key::enter});
  files::menu_file();
  EXPECT_TRUE(checked);
  EXPECT_EQ(text(), "n30");
}

TEST_F(Menu, save_prompt_keys_esc_and_the_close_request) {
  struct case_ {
    const char* what;
    std::vector<int> keys;
    bool handled;
    uint8_t yes_edit;
    bool saved;
  } cases[] = {
      // "Нет" goes on, and the changes stay unsaved.
      {"Нет", {key::close, key::right, key::enter}, true, 1, false},
      {"Да with the code",
       {key::right, key::left, key::enter, '3', '0', '4', '8', key::enter},
       true,
       0,
       true},
      {"Да with a wrong code", {key::enter, '1', '1', '1', '1', key::enter}, false, 1, false},
      {"Да, then Esc in the name field",
       {key::enter, '3', '0', '4', '8', key::close, key::esc},
       false,
       1,
       false},
      {"Esc takes the question back", {key::right, key::close, key::esc}, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("noname.$$$");
    files::fst = {"noname", "", 1, 1};
    program("kept");
    keys(c.keys);
    EXPECT_EQ(files::no_save_file(), c.handled);
    EXPECT_EQ(files::fst.yes_edit, c.yes_edit);
    EXPECT_EQ(fs::exists("noname.$$$"), c.saved);
    EXPECT_EQ(hh.script_left(), 0u);
    // A close request made meanwhile is kept for the screens after the
    // question, on its way to the main loop.
    const bool closed = std::find(c.keys.begin(), c.keys.end(), key::close) != c.keys.end();
    EXPECT_EQ(app::ui.closing, closed);
    app::close_taken();
  }
}

TEST_F(Menu, save_entries_ask_for_the_code) {
  program("data");
  files::fst = {"P.$$$", "P.$$$", 1, 1};
  choose(save);
  type_code("3048");
  keys({key::enter});  // the name field as it stands
  files::menu_file();
  EXPECT_EQ(read("P.$$$"), "data");
  EXPECT_EQ(files::fst.yes_edit, 0);

  choose(save_as);
  type_code("3048");
  keys({'Q', key::enter});
  files::menu_file();
  EXPECT_EQ(read("Q.$$$"), "data");
  EXPECT_EQ(files::fst.tek_file, "Q.$$$");

  choose(save_as);
  type_code("1234");
  keys({key::enter});  // the refusal box
  files::menu_file();
  EXPECT_EQ(files::fst.tek_file, "Q.$$$");
  EXPECT_EQ(hh.script_left(), 0u);
}

TEST_F(Menu, insertion_into_the_empty_program_gives_the_file_without_its_zero_bytes) {
  std::string bytes(
      "ab\0cd\x12"
      "ef\0",
      9);
  write("INS.$$$", bytes);
  write("temp.111", "the operator's own file");
  choose(insert_from_file);
  keys({key::enter});
  files::menu_file();
  // A zero would end the program there, on the board and in the preview.
  EXPECT_EQ(text(),
            "abcd\x12"
            "ef");
  EXPECT_EQ(prog.xvost, 6);
  EXPECT_EQ(prog.text_buf[7], 0);
  EXPECT_EQ(files::fst.yes_edit, 1);
  EXPECT_EQ(prog.adr_text, 0);
  EXPECT_EQ(read("temp.111"), "the operator's own file");
}

TEST_F(Menu, insertion_goes_in_at_the_position) {
  write("INS.$$$", "XY");
  program("abcd");
  board::set_position(2, 0);
  choose(insert_from_file);
  keys({key::enter});
  files::menu_file();
  EXPECT_EQ(text(), "abXYcd");
}

TEST_F(Menu, insertion_limit_against_xvost_plus_size) {
  struct case_ {
    int size;
    bool inserted;
  } cases[] = {{5799, true}, {5800, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    write("S.$$$", std::string(c.size, 's'));
    program(std::string(101, 'p'));  // xvost 100
    board::set_position(0, 0);
    choose(insert_from_file);
    keys({key::enter});
    if (!c.inserted) keys({key::esc});  // Enter did nothing; Esc leaves
    files::menu_file();
    EXPECT_EQ(board::length(), c.inserted ? 101 + c.size : 101);
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

TEST_F(Menu, preview_shows_600_bytes_and_the_font_changes) {
  std::string big(1000, 'A');
  big[0] = board::CMD_FONT1;
  write("BIG.$$$", big);
  bool checked = false;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (checked || hh.script_left() != 1) return;  // the dialog waits for its Esc
    checked = true;
    // Row 19 ends the 600 bytes; row 20 stays empty. 'A' in font 1 after the code.
    const auto& f1 = board::fonts.font[1];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        EXPECT_EQ(gfx::screen.at(258 + c, 250 + r), (f1.data[16 * 'A' + r] >> (7 - c)) & 1 ? 1 : 7);
    EXPECT_NE(gfx::screen.at(250 + 8 * 29 + 1, 250 + 10 * 19 + 1), 7);
    for (int x = 250; x <= 490; ++x) EXPECT_EQ(gfx::screen.at(x, 250 + 10 * 20 + 2), 7) << x;
  };
  choose(insert_from_file);
  keys({key::esc});
  files::menu_file();
  EXPECT_TRUE(checked);
  EXPECT_EQ(board::fonts.tek_font, 0);
}

TEST_F(Menu, scenario_alt_x_with_a_refused_save_goes_back_to_the_main_loop) {
  host::data = {};         // the real fonts
  fs::current_path(old_);  // data files beside the test binary
  app::options o;
  o.keys = {{key::f2, 0},    {'x', 0},        {key::esc, 0},  {key::alt_x, 0}, {key::enter, 0},
            {'1', 0},        {'1', 0},        {'1', 0},       {'1', 0},        {key::enter, 0},
            {key::alt_x, 0}, {key::right, 0}, {key::enter, 0}};
  std::ostringstream out;
  fs::current_path(dir_);
  EXPECT_EQ(app::run_headless(o, hh, out), 0) << out.str();
  EXPECT_EQ(hh.script_left(), 0u);
  EXPECT_FALSE(hh.screen_open);  // the second Alt-X, answered "Нет", ended the program
  EXPECT_FALSE(fs::exists("noname.$$$"));
}

}  // namespace

namespace {

// As an operator would: type a program, save it under a name, "Новый", open
// it from the list, insert another file, write it to the board simulator on
// a pseudo-terminal, read it back (answering "Нет" to keeping the unsaved
// insertion), and compare.
TEST_F(Menu, scenario_an_operators_day_through_the_real_main_loop) {
  host::data = {};  // the real fonts, beside the test binary
  write("OTHER.$$$", std::string("\x1A"
                                 "ab\0c",
                                 5));
  sim::pty pty;
  std::string error;
  ASSERT_TRUE(sim::open_pty(pty, error)) << error;
  lnk::set_line(nullptr);  // the real termios line
  lnk::port.com1 = pty.path;

  std::vector<sim::exchange> seen;
  std::vector<uint8_t> stored;
  std::thread board([&] {
    sim::behaviour b;
    b.silence_ms = 300;
    sim::Board sim(pty.master.get(), b);
    for (int k = 0; k < 2; ++k) {
      auto x = sim.serve([&] { return stored; }, 10000);
      if (x.result == sim::outcome::stored) stored = x.program;
      seen.push_back(x);
    }
  });

  app::options o;
  std::string script =
      "F2 \"ПРИВЕТ\" Esc "                                               // type
      "F1 Down Down Down Enter \"3048\" Backspace Backspace Backspace "  // save as MY
      "Backspace Backspace Backspace \"MY\" Enter "
      "F1 Enter "                           // Новый
      "F1 Down Enter Enter "                // open MY.$$$
      "F1 Down Down Enter Down Enter "      // insert OTHER.$$$
      "F3 \"3048\" Enter "                  // write the board
      "F1 Down Down Down Down Down Enter "  // read it back:
      "Right Enter Enter";                  // "Нет", the completion box
  std::string parse_error;
  ASSERT_TRUE(host::parse_script(script, o.keys, parse_error)) << parse_error;
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0) << out.str();
  board.join();

  // The inserted file's zero byte is dropped: the whole program reaches the
  // board and comes back.
  const std::string expected =
      "\x1A"
      "abc" +
      cp866::from_utf8("ПРИВЕТ");
  EXPECT_EQ(read("MY.$$$"), cp866::from_utf8("ПРИВЕТ"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].result, sim::outcome::stored);
  EXPECT_EQ(seen[1].result, sim::outcome::answered);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), expected);
  EXPECT_EQ(text(), expected);
  // The program read back is of no file and not saved.
  EXPECT_EQ(files::fst.tek_file, "noname");
  EXPECT_EQ(files::fst.yes_edit, 1);
  EXPECT_EQ(hh.script_left(), 0u);
  EXPECT_TRUE(hh.screen_open);
}

}  // namespace
