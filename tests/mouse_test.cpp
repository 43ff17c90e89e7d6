// The mouse: its presses and turns in a script, the way from the window's
// pixels back to the screen's, the readers that take it and those that pass
// it over, and through the real main loop a press on each button, on the
// rows of the lists, menus and pickers and on the editor's cells, each
// against the keys that mean the same; last, a click on the real window
// under an X server of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "board/program.h"
#include "fake_devices.h"
#include "files/core/file_state.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/file_io.h"
#include "host/keys.h"
#include "host/present.h"
#include "host/script.h"
#include "link/port_state.h"
#include "real_program.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "ui/layout.h"
#include "ui/ui.h"
#include "x_client.h"

namespace {

namespace fs = std::filesystem;
using board::prog;
using host::mouse_event;
using host::script_key;

// ----- the script and the window's pixels -----

TEST(mouse, a_script_presses_double_clicks_and_turns_the_wheel) {
  const mouse_event left{.x = 10, .y = 20, .button = 1, .clicks = 1};
  const mouse_event second{.x = 639, .y = 479, .button = 1, .clicks = 2};
  struct case_ {
    const char* script;
    std::vector<script_key> want;
  } cases[] = {
      {"click:10,20", {script_key::of_mouse(left)}},
      {"wait:30 wait:5 click:10,20 Esc", {script_key::of_mouse(left, 35), {key::esc, 0}}},
      {"double:639,479",
       {script_key::of_mouse({.x = 639, .y = 479, .button = 1, .clicks = 1}),
        script_key::of_mouse(second)}},
      {"wheel:3 wheel:-2 wheel:+1",
       {script_key::of_mouse({.wheel = 3}), script_key::of_mouse({.wheel = -2}),
        script_key::of_mouse({.wheel = 1})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<script_key> got;
    std::string error;
    ASSERT_TRUE(host::parse_script(c.script, got, error)) << error;
    EXPECT_EQ(got, c.want);
  }
  for (const char* bad :
       {"click:640,0", "click:0,480", "click:-1,5", "click:5", "click:5,", "click:a,b",
        "double:1,2,3", "wheel:0", "wheel:", "wheel:x", "wheel:101", "Click:1,1"}) {
    SCOPED_TRACE(bad);
    std::vector<script_key> got;
    std::string error;
    EXPECT_FALSE(host::parse_script(bad, got, error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

TEST(mouse, a_window_pixel_goes_back_to_the_screen_pixel_through_the_scale_and_margins) {
  struct case_ {
    int w, h;    // the window
    int wx, wy;  // a pixel of it
    bool over;
    int x, y;  // the screen's pixel under it
  } cases[] = {
      {640, 480, 0, 0, true, 0, 0},
      {640, 480, 639, 479, true, 639, 479},
      {640, 480, 640, 10, false, 0, 0},
      // Twice the size, with margins of 60 and 20 pixels.
      {1400, 1000, 60, 20, true, 0, 0},
      {1400, 1000, 61, 21, true, 0, 0},
      {1400, 1000, 62, 23, true, 1, 1},
      {1400, 1000, 59, 500, false, 0, 0},
      {1400, 1000, 700, 19, false, 0, 0},
      {1400, 1000, 60 + 1279, 20 + 959, true, 639, 479},
      {1400, 1000, 60 + 1280, 500, false, 0, 0},
      {1400, 1000, 700, 20 + 960, false, 0, 0},
      // Three times, the margins cut off the picture's edges.
      {1930, 1450, 5 + 3 * 603, 5 + 3 * 198 + 2, true, 603, 198},
      // A window smaller than the picture shows its middle.
      {600, 400, 0, 0, true, 20, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.wx) +
                 "," + std::to_string(c.wy));
    int x = -1, y = -1;
    ASSERT_EQ(host::to_frame(host::place(c.w, c.h), c.wx, c.wy, x, y), c.over);
    if (c.over) {
      EXPECT_EQ(std::pair(x, y), std::pair(c.x, c.y));
    }
  }
}

// ----- the readers -----

using Readers = test::Fixture;

// A reader of keys alone never sees the mouse: the press passes by as it
// comes, and the key after it waits from then on. A reader of the mouse is
// given the left button's presses, and the wheel's steps as arrows.
TEST_F(Readers, the_mouse_reaches_only_the_readers_that_take_it) {
  const mouse_event press{.x = 7, .y = 8, .button = 1, .clicks = 2};
  hh.script({script_key::of_mouse(press, 10), {'a', 5}});
  EXPECT_EQ(app::wait_key(), 'a');
  EXPECT_EQ(hh.now_ms(), 15);

  hh.script({script_key::of_mouse(press, 10), {'b', 5}});
  mouse_event m;
  EXPECT_EQ(app::wait_input(m), key::mouse);
  EXPECT_EQ(m, press);
  EXPECT_EQ(app::wait_input(m), 'b');

  struct case_ {
    const char* what;
    std::vector<script_key> script;
    std::vector<int> want;  // by wait_input
  } cases[] = {
      {"three steps up",
       {script_key::of_mouse({.wheel = 3}), {'c', 0}},
       {key::up, key::up, key::up, 'c'}},
      {"two down", {script_key::of_mouse({.wheel = -2}), {'c', 0}}, {key::down, key::down, 'c'}},
      {"the right and the middle button pass by",
       {script_key::of_mouse({.x = 1, .y = 1, .button = 3, .clicks = 1}),
        script_key::of_mouse({.x = 1, .y = 1, .button = 2, .clicks = 1}),
        {'c', 0}},
       {'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.script(c.script);
    for (int want : c.want) EXPECT_EQ(app::wait_input(m), want);
    EXPECT_EQ(hh.script_left(), 0u);
  }

  // The steps of a turn not yet given go to no reader of keys alone.
  fresh();
  hh.script({script_key::of_mouse({.wheel = 3}), {'d', 0}, {'f', 0}});
  EXPECT_EQ(app::wait_input(m), key::up);
  EXPECT_EQ(app::wait_key(), 'd');
  EXPECT_EQ(app::wait_input(m), 'f');

  // Looking for a key (the preview does, as it plays) passes a press by.
  fresh();
  hh.script({script_key::of_mouse(press, 0), {'e', 100}});
  EXPECT_EQ(app::inkey(), 0);
  EXPECT_EQ(hh.script_left(), 1u);
  EXPECT_EQ(app::wait_input(m), 'e');
  EXPECT_EQ(hh.now_ms(), 100);
}

// ----- through the real main loop -----

std::string at(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
std::string click(int x, int y) { return " click:" + at(x, y); }
std::string twice(int x, int y) { return " double:" + at(x, y); }
// A press in the middle of a main-screen button.
std::string click(app::button b) {
  const app::box& r = app::box_of(b);
  return click(r.x + r.w / 2, r.y + r.h / 2);
}
// On the editor's cell in column c and row r.
std::string on_cell(int c, int r) { return click(52 + 8 * c, 53 + 10 * r); }
std::string keys(const std::string& k, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + k;
  return s;
}

// Where a run ends: the screen and what the operator's work is then.
struct outcome {
  gfx::Frame screen;
  std::string program;
  int adr_text = 0, golova = 0;
  std::string tek_file;
  int com = 0;
  bool open = false;  // the screen is still open: the program has not ended
  uint8_t marked = 0;
  int beg = 0, end = 0;
  std::vector<size_t> frames;  // every picture shown, by its hash, each once in a row
  int clicks = 0;              // of the speaker
};

// The first difference of two outcomes, "" when there is none.
std::string difference(const outcome& a, const outcome& b) {
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      if (a.screen.at(x, y) != b.screen.at(x, y))
        return "the screen at " + at(x, y) + ": " + std::to_string(a.screen.at(x, y)) + " vs " +
               std::to_string(b.screen.at(x, y));
  if (a.screen.pal != b.screen.pal) return "the palette";
  if (a.program != b.program) return "the program: " + a.program + " vs " + b.program;
  if (a.adr_text != b.adr_text || a.golova != b.golova)
    return "the position: " + std::to_string(a.adr_text) + "/" + std::to_string(a.golova) + " vs " +
           std::to_string(b.adr_text) + "/" + std::to_string(b.golova);
  if (a.tek_file != b.tek_file) return "the file: " + a.tek_file + " vs " + b.tek_file;
  if (a.com != b.com) return "the port";
  if (a.open != b.open) return "the end of the program";
  if (a.marked != b.marked || a.beg != b.beg || a.end != b.end) return "the block";
  if (a.clicks != b.clicks)
    return "the speaker's clicks: " + std::to_string(a.clicks) + " vs " + std::to_string(b.clicks);
  return "";
}

// Each test in a directory of its own, where the runs find their program
// files.
class Mouse : public test::InTempDir {
 protected:
  // The real program over script, from file (none: the empty program),
  // with extra entries after the script's.
  outcome run(const std::string& script, const std::string& file = "",
              const std::vector<script_key>& extra = {}) {
    fresh();
    app::options o;
    o.file = file;
    std::string error;
    EXPECT_TRUE(host::parse_script(script, o.keys, error)) << error;
    o.keys.insert(o.keys.end(), extra.begin(), extra.end());
    hh.script(o.keys);
    outcome r;
    // What the run leaves: at the key wait after the script, with every
    // dialog open then; or at the program's end.
    auto take = [&] {
      r.screen = gfx::screen;
      r.program = test::program_text();
      r.adr_text = prog.adr_text;
      r.golova = prog.golova;
      r.tek_file = files::fst.tek_file;
      r.com = lnk::port.ComPort;
      r.open = hh.screen_open;
      r.marked = editor::blk.MarkBlock;
      r.beg = editor::blk.BegBlock;
      r.end = editor::blk.EndBlock;
      r.clicks = hh.clicks;
    };
    hh.on_end = take;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      const std::string_view px(reinterpret_cast<const char*>(f.px.data()), f.px.size());
      const std::string_view pal(reinterpret_cast<const char*>(f.pal.data()), sizeof f.pal);
      const size_t h = std::hash<std::string_view>{}(px) ^ std::hash<std::string_view>{}(pal)*3;
      if (r.frames.empty() || r.frames.back() != h) r.frames.push_back(h);
    };
    std::ostringstream err;
    try {
      EXPECT_EQ(app::tablo_main(o, hh, err), 0) << err.str();
      take();
    } catch (const host::script_end&) {
    }
    EXPECT_EQ(hh.script_left(), 0u) << script;
    return r;
  }

  struct same_as {
    const char* what;
    std::string with_mouse, with_keys;
    std::string file = "";
  };
  // Each case's run with the mouse ends where its run with the keys does:
  // the same screen, its dialogs open, the same work. With every_frame, it
  // shows the same pictures on the way too.
  void expect_same(const std::vector<same_as>& cases, bool every_frame = false) {
    for (const same_as& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ": " + c.with_mouse + " / " + c.with_keys);
      const outcome a = run(c.with_mouse, c.file);
      const outcome b = run(c.with_keys, c.file);
      EXPECT_EQ(difference(a, b), "");
      if (every_frame) {
        EXPECT_EQ(a.frames, b.frames);
      }
    }
  }
};

// Each main-screen button pressed is its key, drawn pressed and raised as
// for the key, where that key is read: the main screen's on the main screen,
// the editor's in the editor. Elsewhere, and with another button, a press
// does nothing.
TEST_F(Mouse, scenario_a_press_on_a_button_is_its_key_where_that_key_is_read) {
  using app::button;
  test::write_file("P.$$$", "AB");
  test::write_file("F.$$$", std::string(5900, 'f'));
  expect_same(
      {
          {"File", click(button::file), "F1"},
          {"Edit", click(button::edit), "F2"},
          {"Send: the access code asked", click(button::send), "F3"},
          {"Modem", click(button::modem), "F4"},
          {"Exit", click(button::exit), "Alt-X"},
          {"Com", click(button::com), "F10"},
          {"Com, a double click: two presses", twice(603, 465), "F10 F10"},
          {"Пуск", "F2" + click(button::start), "F2 F5", "P.$$$"},
          {"Шрифт", "F2" + click(button::font), "F2 F6"},
          {"Знак", "F2" + click(button::character), "F2 F7"},
          {"Режим", "F2" + click(button::command), "F2 F8"},
          {"the typing mode",
           "F2" + click(button::mode) + click(button::mode) + click(button::mode),
           "F2 Ins Ins Ins"},
          {"the editor's buttons on the main screen",
           click(button::font) + click(button::start) + click(button::character) +
               click(button::command) + click(button::mode),
           ""},
          {"the main screen's in the editor",
           "F2" + click(button::file) + click(button::edit) + click(button::send) +
               click(button::modem) + click(button::exit) + click(button::com),
           "F2"},
          {"the main screen's in the editor, where the memory-full box would answer their keys",
           "F2 Ins" + click(button::file) + click(button::exit) + click(button::com), "F2 Ins",
           "F.$$$"},
          {"beside a button, the legend, the board window",
           click(574, 48) + click(632, 48) + click(603, 39) + click(556, 46) + click(200, 430) +
               click(200, 200),
           ""},
      },
      true);
  // Another button than the left one.
  const app::box& exit = app::box_of(app::button::exit);
  const mouse_event right{.x = exit.x + 3, .y = exit.y + 3, .button = 3, .clicks = 1};
  EXPECT_EQ(difference(run("", "", {script_key::of_mouse(right)}), run("")), "");
  // A button's own edges count.
  EXPECT_EQ(difference(run(click(exit.x, exit.y)), run("Alt-X")), "");
  EXPECT_EQ(difference(run(click(exit.x + exit.w, exit.y + exit.h)), run("Alt-X")), "");
}

// F12 says in a line what the mouse does, on the main screen and in the
// editor.
TEST_F(Mouse, scenario_f12_says_what_the_mouse_does) {
  struct case_ {
    const char* script;
    std::string line;
  } cases[] = {
      {"F12", cp866::from_utf8("Мышь        кнопки, строки меню")},
      {"F2 F12", cp866::from_utf8("Мышь                курсор, кнопки")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    gfx::screen = run(c.script).screen;
    EXPECT_EQ(test::line_from(cp866::from_utf8("Мышь"), static_cast<int>(c.line.size())), c.line);
  }
}

TEST_F(Mouse, scenario_a_press_on_a_row_moves_there_and_a_double_click_takes_it) {
  for (const char* name : {"A.$$$", "B.$$$", "C.$$$", "D.$$$"})
    test::write_file(name, std::string("file ") + name[0]);
  const std::string list = "F1 Down Enter", insertion = "F1 Down Down Enter";
  auto menu_row = [](int r) { return 57 + 10 * r + 3; };
  auto list_row = [](int r) { return 107 + 10 * r + 3; };
  auto rez_row = [](int r) { return 110 + 10 * r + 3; };
  expect_same({
      {"the menu", "F1" + click(460, menu_row(3)), "F1 Down Down Down"},
      {"the menu, up again", "F1 Down Down Down Down" + click(404, menu_row(1) - 4), "F1 Down"},
      {"the menu, its last row", "F1" + click(540, menu_row(5) + 5), "F1" + keys("Down", 5)},
      {"the menu taken: the file list", "F1" + twice(460, menu_row(1)), list},
      {"the file list", list + click(300, list_row(2)), list + " Down Down"},
      {"the file list taken: C loaded", list + twice(300, list_row(2)), list + " Down Down Enter"},
      {"the insertion list", insertion + click(550, 127 + 10 * 3 + 3),
       insertion + " Down Down Down"},
      {"the insertion list taken", insertion + twice(550, 127 + 10 + 3), insertion + " Down Enter"},
      {"the effect picker", "F2 F8" + click(500, rez_row(4)), "F2 F8" + keys("Down", 4)},
      {"the effect picker, its last row", "F2 F8" + click(630, rez_row(25)),
       "F2 F8" + keys("Down", 25)},
      {"the effect picker taken, and again",
       "F2 F8" + twice(500, rez_row(4)) + click(500, rez_row(4)) + twice(500, rez_row(4)),
       "F2 F8" + keys("Down", 4) + " Enter Enter"},
      {"the character picker: A", "F2 F7" + click(480 + 30 + 3, 120 + 20 + 3),
       "F2 F7 Down Down Right Right Right"},
      {"the character picker: 255, its last cell", "F2 F7" + click(480 + 130 + 8, 120 + 140 + 8),
       "F2 F7" + keys("Down", 14) + keys("Right", 13)},
      {"the character picker taken: A", "F2 F7" + twice(480 + 30 + 3, 120 + 20 + 3),
       "F2 F7 Down Down Right Right Right Enter"},
  });
  // Outside the rows a press does nothing: below the last one, on the
  // separators, outside the boxes, the character table's empty cell.
  expect_same({
      {"beside the menu's rows",
       "F1 Down" + click(460, menu_row(6)) + click(399, menu_row(2)) + click(545, menu_row(2)) +
           click(460, 55),
       "F1 Down"},
      {"below the four names", list + " Down" + click(300, list_row(4)) + click(300, list_row(20)),
       list + " Down"},
      {"beside the effect picker", "F2 F8 Down" + click(500, 375) + click(461, rez_row(3)),
       "F2 F8 Down"},
      {"beside the character table",
       "F2 F7 Right" + click(480 + 140 + 3, 120 + 140 + 3) + click(475, 125) + click(500, 280),
       "F2 F7 Right"},
  });
  EXPECT_EQ(run(list + twice(300, list_row(2))).tek_file, "C.$$$");
  EXPECT_EQ(run(insertion + twice(550, 127 + 10 + 3)).program, "file B");
}

// A list of more names than rows: a press goes to the name shown in that
// row, wherever the list has scrolled to.
TEST_F(Mouse, scenario_a_press_on_a_scrolled_list_takes_the_name_shown_there) {
  for (int n = 0; n < 35; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.$$$", n);
    test::write_file(name, name);
  }
  const std::string list = "F1 Down Enter" + keys("Down", 32);
  expect_same({
      {"the top row", list + click(300, 107 + 3), list + keys("Up", 29)},
      {"a middle row", list + click(300, 107 + 10 * 12 + 3), list + keys("Up", 17)},
      {"taken", list + twice(300, 107 + 10 * 12 + 3), list + keys("Up", 17) + " Enter"},
  });
  EXPECT_EQ(run(list + twice(300, 107 + 3)).tek_file, "F03.$$$");
}

TEST_F(Mouse, scenario_the_wheel_is_up_and_down_in_the_editor_the_lists_and_the_pickers) {
  std::string long_program;
  for (int i = 0; i < 2000; ++i) long_program += static_cast<char>('a' + i % 26);
  test::write_file("L.$$$", long_program);
  test::write_file("A.$$$", "a");
  test::write_file("B.$$$", "b");
  expect_same({
      {"the editor", "F2 wheel:-2", "F2 Down Down", "L.$$$"},
      {"the editor, past its window", "F2 wheel:-40 wheel:5",
       "F2" + keys("Down", 40) + keys("Up", 5), "L.$$$"},
      {"the main screen: nothing", "wheel:-3 wheel:3", ""},
      {"the menu", "F1 wheel:-3 wheel:1", "F1 Down Down Down Up"},
      {"the file list", "F1 Down Enter wheel:-1", "F1 Down Enter Down"},
      {"the insertion list", "F1 Down Down Enter wheel:-1", "F1 Down Down Enter Down"},
      {"the effect picker", "F2 F8 wheel:-5 wheel:2", "F2 F8" + keys("Down", 5) + " Up Up"},
      {"the character picker", "F2 F7 wheel:-3 wheel:1", "F2 F7 Down Down Down Up"},
      {"block marking: nothing", "F2 Ctrl-F7 Right wheel:-1 Ctrl-F7", "F2 Ctrl-F7 Right Ctrl-F7",
       "L.$$$"},
  });
}

// A press in the editor's window puts the cursor on that cell, the view
// where it is; one past the program's end on the end cell.
TEST_F(Mouse, scenario_a_press_in_the_editor_puts_the_cursor_on_that_cell) {
  std::string long_program;
  for (int i = 0; i < 2000; ++i) long_program += static_cast<char>('a' + i % 26);
  test::write_file("L.$$$", long_program);
  test::write_file("S.$$$", std::string("AB") + char(18) + "CDEFGH");
  expect_same({
      {"a cell", "F2" + on_cell(3, 1), "F2 Down Right Right Right", "L.$$$"},
      {"the last cell of the window", "F2" + on_cell(49, 30), "F2" + keys("Down", 30) + " End",
       "S.$$$"},
      {"the window's margins: the cells beside them", "F2 Down Right" + click(46, 46),
       "F2 Down Right Up Left", "L.$$$"},
      {"the window's last column and row", "F2" + click(460, 360),
       "F2" + keys("Down", 30) + keys("Right", 49), "L.$$$"},
      {"a scrolled view: the cell shown there", "F2" + keys("Down", 32) + on_cell(0, 0),
       "F2" + keys("Down", 32) + keys("Up", 30), "L.$$$"},
      {"past the end: the end cell", "F2" + on_cell(10, 5), "F2 End", "S.$$$"},
      {"past the end on its row", "F2" + on_cell(20, 0), "F2 End", "S.$$$"},
      {"after a font code: the font there", "F2" + on_cell(4, 0), "F2 Right Right Right Right",
       "S.$$$"},
      {"then typing there", "F2" + on_cell(1, 0) + " \"x\"", "F2 Right \"x\"", "S.$$$"},
      {"on the cursor's own cell: nothing", "F2 Right" + on_cell(1, 0), "F2 Right", "S.$$$"},
      {"outside the window: nothing",
       "F2 Right" + click(300, 380) + click(44, 100) + click(461, 100) + click(100, 361) +
           click(100, 44),
       "F2 Right", "S.$$$"},
      {"the empty program", "F2" + on_cell(5, 5), "F2"},
      {"the editor closed: nothing", on_cell(1, 0), "", "S.$$$"},
  });
}

// A press acts only where a key of its meaning is read: not while a block
// is marked, in a box, or in a question; nor is it kept for after them.
TEST_F(Mouse, scenario_a_press_is_passed_by_where_only_keys_are_read) {
  test::write_file("S.$$$", "ABCDEFGH");
  test::write_file("F.$$$", std::string(5900, 'f'));
  const std::string exit = click(app::button::exit), file = click(app::button::file);
  expect_same({
      {"block marking", "F2 Ctrl-F7" + on_cell(5, 0) + twice(5, 0) + " Right Ctrl-F7",
       "F2 Ctrl-F7 Right Ctrl-F7", "S.$$$"},
      {"block marking, then the editor", "F2 Ctrl-F7 Right" + on_cell(5, 0) + " Ctrl-F7",
       "F2 Ctrl-F7 Right Ctrl-F7", "S.$$$"},
      {"the modem box", "F4" + exit, "F4"},
      {"the modem box, closed", "F4" + exit + file + " Esc", "F4 Esc"},
      {"the keys' box", "F12" + file, "F12"},
      {"the editor's keys' box", "F2 F12" + on_cell(3, 0), "F2 F12", "S.$$$"},
      {"the access code", "F3" + exit + " \"30\"" + exit, "F3 \"30\""},
      {"the save prompt", "F2 \"x\" Esc Alt-X" + click(356, 130) + twice(356, 130),
       "F2 \"x\" Esc Alt-X", "S.$$$"},
      {"the file name's field", "F1 Down Down Down Down Enter \"3048\"" + exit + file,
       "F1 Down Down Down Down Enter \"3048\""},
      {"the memory-full box", "F2 Ins \"x\"" + exit + on_cell(0, 0), "F2 Ins \"x\"", "F.$$$"},
  });
  // The no-files box, in a directory with none.
  fs::remove("S.$$$");
  expect_same({{"the no-files box", "F1 Down Enter" + exit + file, "F1 Down Enter"}});
}

// The device chooser: a press on a device or the network line moves there,
// a double click takes it.
class MouseChooser : public Mouse {
 protected:
  MouseChooser()
      : tree_("mouse"),
        dev_("TABLO_DEV_ROOT", tree_.dev().c_str()),
        sys_("TABLO_SYSFS_ROOT", tree_.sys().c_str()) {
    tree_.node("ttyUSB0", 0666);
    tree_.node("ttyACM0", 0666);
  }
  test::fake_devices tree_;
  test::env_var dev_, sys_;
};

TEST_F(MouseChooser, scenario_a_press_on_a_device_moves_there_and_a_double_click_takes_it) {
  auto row = [](int k) { return 60 + 7 + 10 * k + 3; };
  expect_same({
      {"the second device", "F9" + click(200, row(4)), "F9 Down"},
      {"the network line", "F9" + click(200, row(11)), "F9 Down Down"},
      {"the network line, an address typed",
       "F9 \"tcp://a:1\" Up" + click(200, row(11)) + twice(200, row(11)),
       "F9 \"tcp://a:1\" Up Down Enter"},
      {"below the devices, the heads, the title",
       "F9 Down" + click(200, row(5)) + click(200, row(2)) + click(200, row(0)) +
           click(200, row(12)),
       "F9 Down"},
  });
  run("F9" + twice(200, row(4)));
  EXPECT_EQ(lnk::port.com1, tree_.dev() + "/ttyACM0");
}

// ----- the real window -----

constexpr int limit_ms = 10000;  // the longest a step may take: a server's start, a window

// The program in its window on an X server of the test's own (Xvfb on a
// free display number), pressed with xdotool through the X test extension.
class MouseWindow : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    xvfb_ = test::on_path("Xvfb");
    xdotool_ = test::on_path("xdotool");
    if (tablo_.empty()) GTEST_SKIP() << "the window's program tablo was not built (no SDL)";
    if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps installs it)";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    display_ = server_.name();
  }

  void TearDown() override {
    program_.reset();
    server_.stop();
    InTempDir::TearDown();
  }

  std::string xdotool(std::vector<std::string> args) { return test::xdotool(display_, args); }

  std::string tablo_, xvfb_, xdotool_, display_;
  test::x_server server_;
  std::unique_ptr<test::process> program_;
};

// The window made larger than twice the picture: the picture stands at
// twice its size in the middle, and a click on Exit, wherever the window
// shows it, leaves as Alt-X does. A press that misses the scale or the
// margins lands beside the button and the program runs on.
TEST_F(MouseWindow, scenario_a_click_on_exit_in_a_resized_window_leaves) {
  // The window's libraries (D-Bus through SDL, Xlib) keep a few allocations
  // to the end; a sanitized build's leak check at the program's end passes
  // over theirs, not ours.
  ASSERT_TRUE(test::write_file("leaks.supp", "leak:libdbus-1.so\nleak:libSDL2\nleak:libX11\n"));
  test::spawn_options o;
  o.env = {"DISPLAY=" + display_, "XDG_STATE_HOME=" + (dir_ / "state").string(),
           "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "SDL_AUDIODRIVER=dummy",
           "LSAN_OPTIONS=suppressions=" + (dir_ / "leaks.supp").string()};
  program_ = std::make_unique<test::process>(std::vector<std::string>{tablo_}, o);
  ASSERT_TRUE(program_->started());
  const std::string found = xdotool({"search", "--sync", "--onlyvisible", "--class", "tablo"});
  ASSERT_FALSE(found.empty()) << "no window";
  const std::string window = std::to_string(std::stoul(found));
  xdotool({"windowsize", "--sync", window, "1400", "1000"});
  const host::placement p = host::place(1400, 1000);
  ASSERT_EQ(p, (host::placement{2, 60, 20}));
  const app::box& exit = app::box_of(app::button::exit);
  const int x = p.x + p.k * (exit.x + exit.w / 2), y = p.y + p.k * (exit.y + exit.h / 2);
  xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  const int status = program_->wait(limit_ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": " << program_->err();
}

}  // namespace
