// The keys we added and the desktops' keys: none of ours is one a desktop
// takes, and every block command has a second key that reaches the editor
// where the desktop takes its own.
#include "host/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/program.h"
#include "editor/block_state.h"
#include "editor/edit.h"
#include "files/core/file_state.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keymap.h"
#include "ui/added_keys.h"

namespace {

using board::prog;

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

// A row of tests/data/desktop_keys.tsv.
struct desktop_key {
  std::string key, desktop, action, file, scope;
};

// The committed table of the desktops' default keys, its header checked.
std::vector<desktop_key> desktop_keys() {
  std::istringstream in(test::read_file(TABLO_SOURCE_DIR "/tests/data/desktop_keys.tsv"));
  std::vector<desktop_key> rows;
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    EXPECT_EQ(cells.size(), 5u) << line;
    if (cells.size() != 5) continue;
    if (!header) {
      EXPECT_EQ(line, "key\tdesktop\taction\tfile\tscope");
      header = true;
      continue;
    }
    rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
  }
  return rows;
}

// The desktops that take key ("GNOME Xfce"), from every window (global) or
// also while they move a window (any scope).
std::string takers(const std::vector<desktop_key>& rows, std::string_view key, bool global_only) {
  std::set<std::string> who;
  for (const desktop_key& r : rows)
    if (r.key == key && (!global_only || r.scope == "global")) who.insert(r.desktop);
  std::string out;
  for (const std::string& d : who) out += (out.empty() ? "" : " ") + d;
  return out;
}

TEST(keys, the_desktop_table_holds_every_desktop_and_the_keys_that_started_this) {
  const std::vector<desktop_key> rows = desktop_keys();
  std::set<std::string> desktops;
  for (const desktop_key& r : rows) {
    desktops.insert(r.desktop);
    EXPECT_TRUE(r.scope == "global" || r.scope == "modal") << r.key << " " << r.scope;
    EXPECT_NE(r.file.find(":/"), std::string::npos) << r.key << ": " << r.file;  // package:/path
  }
  EXPECT_EQ(desktops, (std::set<std::string>{"Cinnamon", "GNOME", "MATE", "Plasma", "Xfce"}));
  // Xfce switches workspaces with Ctrl-F1 to Ctrl-F12, Plasma shows windows
  // and the desktop grid with Ctrl-F7 to Ctrl-F10; GNOME moves a window with
  // Alt-F7.
  EXPECT_EQ(takers(rows, "Ctrl-F7", true), "Plasma Xfce");
  EXPECT_EQ(takers(rows, "Ctrl-F8", true), "Plasma Xfce");
  EXPECT_EQ(takers(rows, "Ctrl-F9", true), "Plasma Xfce");
  EXPECT_EQ(takers(rows, "Alt-F7", true), "GNOME MATE Xfce");
  EXPECT_EQ(takers(rows, "Ctrl-Alt-Del", true), "Cinnamon GNOME MATE Xfce");
}

// Every key we added, F9 of the port chooser included, reaches the program
// on every desktop of the table, and no two of them clash: a name names one
// key, and one code does one thing where it acts.
TEST(keys, no_key_we_added_is_taken_by_a_desktop_and_none_clashes_with_another) {
  const std::vector<desktop_key> rows = desktop_keys();
  std::map<std::string, int> code_of_name;
  for (const app::added_key& k : app::added_keys) {
    const std::string name(k.name);
    SCOPED_TRACE(name);
    EXPECT_EQ(takers(rows, name, false), "");
    EXPECT_TRUE(code_of_name.emplace(name, k.code).second) << "two rows named " << name;
    EXPECT_EQ(app::added_key_on(k.place, k.code), &k);  // no other row of its code acts there
  }
  EXPECT_TRUE(code_of_name.contains("F9"));
}

// The block commands and the keys of the marking: each one a desktop takes
// has a second key that none takes and that the editor reads as it.
TEST(keys, every_block_key_a_desktop_takes_has_a_second_key_that_none_takes) {
  const std::vector<desktop_key> rows = desktop_keys();
  struct case_ {
    const char* own;
    int code;
    app::key_work work;
    const char* second;
  } cases[] = {
      {"Ctrl-F7", key::ctrl_f7, app::key_work::mark_block, "Shift-F7"},
      {"Ctrl-D", key::ctrl_d, app::key_work::delete_block, "Alt-D"},
      {"Ctrl-F8", key::ctrl_f8, app::key_work::copy_block, "Shift-F8"},
      {"Ctrl-F9", key::ctrl_f9, app::key_work::unmark_block, "Shift-F9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    const app::added_key* k = app::added_for(c.work);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->name, c.second);
    EXPECT_EQ(k->place, app::key_place::editor);
    EXPECT_EQ(app::block_key(k->code), c.code);
    EXPECT_EQ(app::block_key(c.code), c.code);  // the own key stays itself
    EXPECT_EQ(takers(rows, k->name, false), "");
  }
  // Ctrl-D reaches the program everywhere; the marking's other keys are
  // taken only while Xfce moves a window itself.
  EXPECT_EQ(takers(rows, "Ctrl-D", false), "");
  for (const char* marking : {"Right", "Left", "Esc"}) {
    EXPECT_EQ(takers(rows, marking, true), "") << marking;
    EXPECT_EQ(takers(rows, marking, false), "Xfce") << marking;
  }
  // The second keys stand for nothing but their command, in the editor only.
  EXPECT_EQ(app::block_key(key::f12), key::f12);
  EXPECT_EQ(app::block_key(key::alt_x), key::alt_x);
  EXPECT_EQ(app::block_key('d'), 'd');
  EXPECT_EQ(app::added_key_on(app::key_place::main_screen, key::shift_f7), nullptr);
}

// The added keys by their names in a scripted run, and from the keyboard by
// their physical keys as the window reads them (HID usages, so the layout
// does not matter).
TEST(keys, the_second_keys_come_from_the_keyboard_and_from_a_script) {
  for (const app::added_key& k : app::added_keys) {
    if (k.place == app::key_place::window) continue;  // the window takes those itself
    EXPECT_EQ(key::by_name(k.name), k.code) << k.name;
  }
  struct case_ {
    const char* name;
    int hid;
    key::mods m;
    int code;
  } cases[] = {
      {"Shift-F7", 64, {.shift = true}, 346},
      {"Shift-F8", 65, {.shift = true}, 347},
      {"Shift-F9", 66, {.shift = true}, 348},
      {"Alt-D", 7, {.alt = true}, 288},
      {"Alt-D with Shift", 7, {.shift = true, .alt = true}, 288},
  };
  for (const auto& c : cases) EXPECT_EQ(key::translate(c.hid, c.m), c.code) << c.name;
  EXPECT_EQ(key::shift_f7, 346);
  EXPECT_EQ(key::alt_d, 288);
}

class SecondKeys : public test::EditorFixture {
 protected:
  // What an editing session left: the program, the block, the cursor, the
  // clicks and every frame shown.
  struct seen {
    std::string text;
    int mark, beg, end, adr, clicks, yes_edit;
    std::vector<gfx::Frame> frames;
  };

  seen after(const std::string& start, const std::vector<int>& keys, bool insert) {
    fresh();
    program(start);
    editor::ed.vstavka = insert ? 1 : 0;
    seen s{};
    hh.on_present = [&s](const gfx::Frame& f, int64_t) { s.frames.push_back(f); };
    run_editor(keys);
    s.text = text();
    s.mark = editor::blk.MarkBlock;
    s.beg = editor::blk.BegBlock;
    s.end = editor::blk.EndBlock;
    s.adr = prog.adr_text;
    s.clicks = hh.clicks;
    s.yes_edit = files::fst.yes_edit;
    return s;
  }
};

constexpr int C7 = key::ctrl_f7, C8 = key::ctrl_f8, C9 = key::ctrl_f9, D = key::ctrl_d;
constexpr int R = key::right, L = key::left;

// The keys with every block key replaced by its second key: all of them, or
// every other one (the second keys and the own keys mixed in one session).
std::vector<int> second(const std::vector<int>& keys, bool every_other) {
  const std::map<int, int> seconds = {
      {C7, key::shift_f7}, {D, key::alt_d}, {C8, key::shift_f8}, {C9, key::shift_f9}};
  std::vector<int> out;
  bool swap = true;
  for (int k : keys) {
    auto s = seconds.find(k);
    if (s != seconds.end()) {
      out.push_back(swap ? s->second : k);
      if (every_other) swap = !swap;
    } else {
      out.push_back(k);
    }
  }
  return out;
}

// Each second key does exactly what its block command does: the same
// program, block, cursor and clicks, and the same frame at every key wait.
TEST_F(SecondKeys, each_second_key_does_what_its_block_command_does) {
  struct case_ {
    const char* what;
    std::string start;
    std::vector<int> keys;  // with the block commands' own keys
    bool insert;
    std::string result;
    int mark;
  } cases[] = {
      {"marked and deleted", "ABCDEFG", {R, C7, R, R, C7, D}, false, "AEFG", 0},
      {"marked and copied", "ABCDEF", {R, C7, R, R, C7, key::home, C8}, false, "BCDABCDEF", 0},
      {"marked and unmarked", "ABCDE", {R, C7, R, C7, C9}, false, "ABCDE", 0},
      {"the marking ended, the block stays", "ABCDE", {C7, R, R, C7}, false, "ABCDE", 1},
      {"the marking ignores the other block keys",
       "ABCDE",
       {C7, R, D, C8, C9, R, C7, D},
       false,
       "DE",
       0},
      {"without a block nothing", "ABC", {R, D, C8, C9}, false, "ABC", 0},
      {"on the end cell no marking", "ABC", {key::end, C7, L, C9}, false, "ABC", 0},
      // A full program in insert mode: a key outside the editor's table would
      // bring up the memory-full box, and its key would close it.
      {"a full program in insert mode",
       std::string(5900, 'a'),
       {R, C7, R, C7, C9, C7, C7, D},
       true,
       std::string(5899, 'a'),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const seen own = after(c.start, c.keys, c.insert);
    EXPECT_EQ(own.text, c.result);
    EXPECT_EQ(own.mark, c.mark);
    for (bool every_other : {false, true}) {
      SCOPED_TRACE(every_other ? "own and second keys mixed" : "second keys");
      const seen s = after(c.start, second(c.keys, every_other), c.insert);
      EXPECT_EQ(s.text, own.text);
      EXPECT_EQ(s.mark, own.mark);
      EXPECT_EQ(s.beg, own.beg);
      EXPECT_EQ(s.end, own.end);
      EXPECT_EQ(s.adr, own.adr);
      EXPECT_EQ(s.clicks, own.clicks);
      EXPECT_EQ(s.yes_edit, own.yes_edit);
      ASSERT_EQ(s.frames.size(), own.frames.size());
      for (size_t i = 0; i < s.frames.size(); ++i)
        EXPECT_TRUE(s.frames[i].px == own.frames[i].px) << "frame " << i;
    }
  }
}

// F12 in the editor names each block command's own key and its second key.
TEST_F(SecondKeys, f12_names_both_keys_of_every_block_command) {
  program("AB");
  std::vector<std::string> lines;
  const char* owns[] = {"Ctrl-F7,", "Ctrl-D,", "Ctrl-F8,", "Ctrl-F9,"};
  hh.on_end = [&] {
    for (const char* own : owns) lines.push_back(test::line_from(own, 35));
  };
  hh.script({{key::f12, 0}});
  EXPECT_THROW(editor::edit(), host::script_end);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], cp("Ctrl-F7, Shift-F7   отметить блок  "));
  EXPECT_EQ(lines[1], cp("Ctrl-D, Alt-D       удалить блок   "));
  EXPECT_EQ(lines[2], cp("Ctrl-F8, Shift-F8   копировать блок"));
  EXPECT_EQ(lines[3], cp("Ctrl-F9, Shift-F9   снять отметку  "));
}

// The manual and the README name every key we added.
TEST(keys, the_manual_and_the_readme_name_every_key_we_added) {
  const std::string page = test::read_file(TABLO_SOURCE_DIR "/dist/man/tablo.1.scd");
  const std::string readme = test::read_file(TABLO_SOURCE_DIR "/README.md");
  for (const app::added_key& k : app::added_keys) {
    const std::string name(k.name);
    EXPECT_NE(page.find("*" + name + "*"), std::string::npos) << name;
    EXPECT_NE(readme.find(name), std::string::npos) << name;
  }
}

}  // namespace
