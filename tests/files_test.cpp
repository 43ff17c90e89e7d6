#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "board/program.h"
#include "files/core/file_state.h"
#include "files/core/program_io.h"
#include "files/core/state_dir.h"
#include "files/program_file.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "saves.h"
#include "shell/shell.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using board::prog;

// Each test works in a directory of its own.
class Files : public test::InTempDir {
 protected:
  void program(const std::string& bytes) { test::set_program(bytes); }
  // Saves under the name the keys type (Enter closes the dialog).
  bool save(std::vector<int> keys) {
    for (int k : keys) hh.script({{k, 0}});
    hh.script({{key::enter, 0}});
    return files::save_file();
  }
};

TEST_F(Files, loading_drops_zero_bytes_and_resets_the_view) {
  write("p.$$$", std::string("AB\0C", 4));
  board::set_position(7, 0);
  files::fst.yes_edit = 1;
  EXPECT_EQ(files::load_file("p.$$$"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(prog.text_buf.data()), 4), std::string("ABC\0", 4));
  EXPECT_EQ(prog.xvost, 2);
  EXPECT_EQ(prog.adr_text, 0);
  EXPECT_EQ(prog.curx, 50);
  EXPECT_EQ(files::fst.yes_edit, 0);
}

TEST_F(Files, loading_takes_5900_bytes_and_refuses_5901_with_a_box) {
  struct case_ {
    int size;
    int result;
  } cases[] = {{5899, 0}, {5900, 0}, {5901, 1}, {7000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    program("keep");
    write("big.$$$", std::string(c.size, 'x'));
    int clicks = hh.clicks;
    if (c.result) hh.script({{key::up, 0}});  // the box waits for a key
    bool box_seen = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      box_seen = box_seen || f.at(162, 102) == 14;
    };
    EXPECT_EQ(files::load_file("big.$$$"), c.result);
    EXPECT_EQ(box_seen, c.result == 1);
    EXPECT_EQ(hh.clicks - clicks, c.result);
    EXPECT_EQ(board::length(), c.result ? 4 : c.size);
    EXPECT_NE(gfx::screen.at(162, 102), 14);  // the box is gone
  }
}

TEST_F(Files, a_file_that_cannot_be_opened_changes_nothing) {
  program("keep");
  EXPECT_EQ(files::load_file("missing.$$$"), 1);
  fs::create_directory("dir.$$$");
  EXPECT_EQ(files::load_file("dir.$$$"), 1);
  EXPECT_EQ(board::length(), 4);
  EXPECT_EQ(hh.clicks, 0);
}

TEST_F(Files, a_file_of_only_zeros_loads_as_the_empty_program) {
  write("z.$$$", std::string(10, '\0'));
  program("keep");
  EXPECT_EQ(files::load_file("z.$$$"), 0);
  EXPECT_EQ(prog.xvost, -1);
  EXPECT_EQ(prog.text_buf[0], 0);
  EXPECT_TRUE(board::is_empty());
}

TEST_F(Files, the_two_empty_forms_round_trip) {
  // After start-up: xvost 0 writes one zero byte.
  files::fst.tek_file = "";
  EXPECT_TRUE(save({'E'}));
  EXPECT_EQ(read("E.$$$"), std::string(1, '\0'));
  EXPECT_EQ(files::load_file("E.$$$"), 0);
  EXPECT_EQ(prog.xvost, -1);
  // That form writes an empty file, which loads the same.
  EXPECT_TRUE(save({}));  // the field starts from the current name
  EXPECT_EQ(read("E.$$$"), "");
  EXPECT_EQ(files::load_file("E.$$$"), 0);
  EXPECT_EQ(prog.xvost, -1);
}

TEST_F(Files, saving_writes_exactly_xvost_plus_1_bytes) {
  program("HELLO");
  prog.text_buf[5] = 0;
  prog.text_buf[6] = 'x';  // behind the terminating zero: never written
  board::set_position(3, 0);
  files::fst.yes_edit = 1;
  EXPECT_TRUE(save({key::backspace, key::backspace, key::backspace, key::backspace, key::backspace,
                    key::backspace, 'P'}));
  EXPECT_EQ(read("P.$$$"), "HELLO");
  EXPECT_EQ(files::fst.tek_file, "P.$$$");
  EXPECT_EQ(files::fst.yes_edit, 0);
  EXPECT_EQ(prog.adr_text, 0);
  EXPECT_EQ(test::text_at(129, 10, 5, 14), "P.$$$");
}

TEST_F(Files, a_full_program_of_5900_bytes_saves_and_loads_back_unchanged) {
  std::string p(5900, 'a');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(1 + i % 255);
  program(p);
  ASSERT_TRUE(save({}));
  board::prog = {};
  ASSERT_EQ(files::load_file("noname.$$$"), 0);
  EXPECT_EQ(std::string(prog.text_buf.begin(), prog.text_buf.begin() + 5900), p);
  EXPECT_EQ(prog.xvost, 5899);
  EXPECT_EQ(prog.text_buf[5900], 0);
}

TEST_F(Files, name_field_rules) {
  struct case_ {
    const char* what;
    const char* tek_file;
    std::vector<int> keys;
    const char* saved_as;
  } cases[] = {
      {"starts from the current name", "noname", {}, "noname.$$$"},
      {"up to the first dot", "PROG.$$$", {'2'}, "PROG2.$$$"},
      {"the ninth character is ignored",
       "",
       {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
       "12345678.$$$"},
      {"space never", "", {'A', ' ', 'B'}, "AB.$$$"},
      {"Left gives K", "", {key::left}, "K.$$$"},
      {"backspace on an empty field", "", {key::backspace, 'Z'}, "Z.$$$"},
      {"separators refused", "", {'/', 'a', '\\', 'b'}, "ab.$$$"},
      {"the close request is ignored", "", {key::close, 'q'}, "q.$$$"},
      // The keys this program added: Shift-Ins alone would give 200, '╚'.
      {"the keys of our own are ignored",
       "",
       {key::shift_ins, key::pgup, key::pgdn, key::f11, key::f12, key::ctrl_c, key::ctrl_v,
        key::ctrl_y, key::ctrl_z, 'q'},
       "q.$$$"},
      {"the system's extended keys give their low 8 bits",
       "",
       {key::left, key::ctrl_f7, key::del},
       "KdS.$$$"},
      {"a directory part is dropped", "../x/DIR.$$$", {}, "DIR.$$$"},
      {"enter at once on an empty field", "", {}, ".$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::fst.tek_file = c.tek_file;
    files::fst.path.clear();  // a program of no file, shown by that name
    program("x");
    EXPECT_TRUE(save(c.keys));
    EXPECT_EQ(files::fst.tek_file, c.saved_as);
    EXPECT_TRUE(fs::exists(c.saved_as));
    fs::remove(c.saved_as);
  }
}

// Esc takes the save back at any point of the typing: nothing is written,
// and the file state and the view stay as they were.
TEST_F(Files, esc_in_the_name_field_saves_nothing) {
  for (const std::vector<int>& keys : {std::vector<int>{key::esc}, {'a', 'b', key::esc}}) {
    fresh();
    files::fst = {"P.$$$", "P.$$$", 1, 1};
    program("changed");
    board::set_position(3, 0);
    for (int k : keys) hh.script({{k, 0}});
    EXPECT_FALSE(files::save_file());
    EXPECT_EQ(files::fst.tek_file, "P.$$$");
    EXPECT_EQ(files::fst.yes_edit, 1);
    EXPECT_EQ(prog.adr_text, 3);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

TEST_F(Files, names_are_cp866_on_screen_and_utf8_on_disk) {
  program("x");
  files::fst.tek_file = "";
  EXPECT_TRUE(save({0x8F, 0xE0}));  // "Пр"
  EXPECT_TRUE(fs::exists("Пр.$$$"));
  EXPECT_EQ(files::fst.tek_file, "\x8F\xE0.$$$");
  EXPECT_EQ(files::load_file("Пр.$$$"), 0);
}

// A save that cannot complete, whatever the reason, leaves the old file,
// the file state and the view as they were, and says so.
TEST_F(Files, a_failed_save_loses_nothing_and_says_so) {
  struct case_ {
    const char* what;
    bool too_small_a_file_limit;  // writes fail part way
    bool target_is_a_directory;   // the new file cannot take the name
    const char* told;             // the line on standard error
  } cases[] = {{"a write fails", true, false, "Could not save OLD.$$$: File too large.\n"},
               {"the rename fails", false, true, "Could not save OLD.$$$: Is a directory.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("OLD.$$$");
    if (c.target_is_a_directory)
      fs::create_directory("OLD.$$$");
    else
      write("OLD.$$$", "old contents");
    files::fst.tek_file = "OLD.$$$";
    files::fst.yes_edit = 1;
    program(std::string(100, 'n'));
    board::set_position(2, 0);
    bool box_seen = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      box_seen = box_seen || f.at(162, 102) == 14;
    };
    hh.script({{key::enter, 0}});
    hh.script({{key::enter, 0}});  // the first closes the dialog, the second the box
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.too_small_a_file_limit) {
      struct rlimit small = old;
      small.rlim_cur = 10;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    std::ostringstream err;
    bool saved = false;
    {
      app::reporting_to to(err);
      saved = files::save_file();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(box_seen);
    EXPECT_EQ(err.str(), c.told);
    if (!c.target_is_a_directory) {
      EXPECT_EQ(read("OLD.$$$"), "old contents");
    }
    EXPECT_EQ(files::fst.tek_file, "OLD.$$$");
    EXPECT_EQ(files::fst.yes_edit, 1);
    EXPECT_EQ(prog.adr_text, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  }
}

TEST_F(Files, a_save_replaces_the_old_file_whole) {
  write("R.$$$", std::string(100, 'o'));
  chmod("R.$$$", 0640);
  files::fst.tek_file = "R.$$$";
  program("short");
  EXPECT_TRUE(save({}));
  EXPECT_EQ(read("R.$$$"), "short");
  struct stat st {};
  stat("R.$$$", &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// The one reader and writer of program files tells which step failed, with
// the system's word on it, and leaves nothing behind.
TEST_F(Files, program_files_say_which_step_failed_and_why) {
  using host::file_step;
  write("five.$$$", std::string("ab\0cd", 5));
  fs::create_directory("dir.$$$");
  ASSERT_EQ(mkfifo("fifo.$$$", 0600), 0);
  struct case_ {
    const char* what;
    std::function<host::file_result()> run;
    file_step failed;
    int err;
    const char* reason;
  } cases[] = {
      {"a missing file",
       [] {
         std::vector<uint8_t> b;
         return files::read_program("missing.$$$", b);
       },
       file_step::open, ENOENT, "No such file or directory"},
      {"a directory",
       [] {
         std::vector<uint8_t> b;
         return files::read_program("dir.$$$", b);
       },
       file_step::not_regular, EISDIR, "Is a directory"},
      {"a FIFO, at once",
       [] {
         std::vector<uint8_t> b;
         return files::read_program("fifo.$$$", b);
       },
       file_step::not_regular, 0, "is not a regular file"},
      {"a file over the limit",
       [] {
         std::vector<uint8_t> b;
         return files::read_program("five.$$$", b, 4);
       },
       file_step::too_large, EFBIG, "is too large"},
      {"a file at the limit",
       [] {
         std::vector<uint8_t> b;
         return files::read_program("five.$$$", b, 5);
       },
       file_step::none, 0, "done"},
      {"no directory to write in",
       [] { return files::write_program("no/such/dir.$$$", std::vector<uint8_t>{'x'}); },
       file_step::create, ENOENT, "No such file or directory"},
      {"a directory in the way",
       [] { return files::write_program("dir.$$$", std::vector<uint8_t>{'x'}); }, file_step::rename,
       EISDIR, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const host::file_result r = c.run();
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(host::reason(r), c.reason);
  }
  // Nothing was left beside the files: no temporary file of a failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(files::read_program("five.$$$", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST_F(Files, a_write_that_fails_part_way_keeps_its_errno_and_the_old_file) {
  write("OLD.$$$", "old contents");
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 10;
  setrlimit(RLIMIT_FSIZE, &small);
  const host::file_result r = files::write_program("OLD.$$$", std::vector<uint8_t>(100, 'n'));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.failed, host::file_step::write);
  EXPECT_EQ(r.err, EFBIG);
  EXPECT_EQ(read("OLD.$$$"), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A save goes back where the file came from, in its directory; a new name
// goes there too, and the field still refuses the separators.
TEST_F(Files, a_save_goes_back_to_the_directory_of_the_file) {
  fs::create_directory("sub");
  write("sub/x.$$$", "old");
  ASSERT_EQ(files::load_file("sub/x.$$$"), 0);
  files::fst = {files::display_name("sub/x.$$$"), "sub/x.$$$", 1, 1};
  program("new");
  EXPECT_TRUE(save({}));
  EXPECT_EQ(read("sub/x.$$$"), "new");
  EXPECT_FALSE(fs::exists("x.$$$"));
  EXPECT_EQ(files::program_dir(), "sub");
  program("newer");
  EXPECT_TRUE(save({key::backspace, 'y', '/'}));
  EXPECT_EQ(read("sub/y.$$$"), "newer");
  EXPECT_EQ(files::fst.path, "sub/y.$$$");
  EXPECT_EQ(files::fst.tek_file, "y.$$$");
  EXPECT_EQ(read("sub/x.$$$"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A save never replaces a file the operator did not choose. With the field
// as it started, a save writes the opened file, in place where it may, or
// nothing (and says why); a name the operator typed goes beside the file
// when its directory can be written, else into the current directory, where
// it never replaces a file that stands there. Tried as a user who may not
// write the directory of the file (an installed sample's), in which one
// file is read-only and one may be written; the current directory holds
// the operator's own x.$$$ and w.$$$.
TEST_F(Files, a_save_never_replaces_a_file_the_operator_did_not_choose) {
  if (::geteuid() == 0) {
    ASSERT_EQ(chmod(".", 0777), 0);
  }
  fs::create_directory("ro");
  write("ro/x.$$$", "sample");
  write("ro/w.$$$", "writable");
  write("x.$$$", "mine");
  write("w.$$$", "mine too");
  for (const char* name : {"ro/x.$$$", "ro/w.$$$", "x.$$$", "w.$$$"})
    ASSERT_EQ(chown(name, test::plain_uid(), test::plain_gid()), 0) << name;
  ASSERT_EQ(chmod("ro/x.$$$", 0444), 0);
  ASSERT_EQ(chmod("ro", 0555), 0);
  struct case_ {
    const char* what;
    const char* path;  // the current file; empty for a program of no file
    std::vector<int> keys;
    const char* saved_to;  // empty when not saved
    const char* told;      // the line on standard error when not saved
  } cases[] = {
      {"the opened file, read-only: not saved",
       "ro/x.$$$",
       {},
       "",
       "Could not save ro/x.$$$: Permission denied.\n"},
      {"a typed name that stands in the current directory: not replaced",
       "ro/x.$$$",
       {key::backspace, 'x'},
       "",
       "Could not save x.$$$: exists already (a save from a directory that cannot be written "
       "never replaces a file of the current directory).\n"},
      {"a typed new name: into the current directory", "ro/x.$$$", {'2'}, "x2.$$$", ""},
      {"the opened file of a directory gone: not saved",
       "gone/x.$$$",
       {},
       "",
       "Could not save gone/x.$$$: No such file or directory.\n"},
      {"a typed name, the directory gone: into the current directory",
       "gone/x.$$$",
       {'3'},
       "x3.$$$",
       ""},
      {"the opened file, writable: saved in place", "ro/w.$$$", {}, "ro/w.$$$", ""},
      {"a program of no file: into the current directory, as typed",
       "",
       {key::backspace, key::backspace, key::backspace, key::backspace, key::backspace,
        key::backspace, 'x'},
       "x.$$$",
       ""},
  };
  test::as_plain_user([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      fresh();
      const std::string path = c.path;
      files::fst = {path.empty() ? "noname" : files::display_name(path), path, 1, 1};
      const files::file_state before = files::fst;
      program("new");
      const std::string saved_to = c.saved_to;
      std::map<std::string, std::string> others;
      for (const char* name : {"ro/x.$$$", "ro/w.$$$", "x.$$$", "w.$$$"})
        if (name != saved_to) others[name] = read(name);
      bool box_seen = false;
      hh.on_present = [&](const gfx::Frame& f, int64_t) {
        box_seen = box_seen || f.at(162, 102) == 14;
      };
      std::ostringstream err;
      bool saved = false;
      {
        app::reporting_to to(err);
        for (int k : c.keys) hh.script({{k, 0}});
        hh.script({{key::enter, 0}, {key::enter, 0}});  // the field's Enter, the box's key
        saved = files::save_file();
      }
      EXPECT_EQ(saved, !saved_to.empty());
      EXPECT_EQ(box_seen, !saved);
      EXPECT_EQ(err.str(), c.told);
      for (const auto& [name, bytes] : others) EXPECT_EQ(read(name), bytes) << name;
      if (saved) {
        EXPECT_EQ(read(saved_to), "new");
        EXPECT_EQ(files::fst.path, saved_to);
        EXPECT_EQ(files::fst.yes_edit, 0);
      } else {
        EXPECT_EQ(files::fst.path, before.path);
        EXPECT_EQ(files::fst.tek_file, before.tek_file);
        EXPECT_EQ(files::fst.yes_edit, 1);
      }
    }
  });
  ASSERT_EQ(chmod("ro", 0755), 0);
}

// A start tells on standard error of a save that did not finish, before
// anything else, naming the file and the copy that holds its whole new
// program; the window opens all the same.
TEST_F(Files, a_start_tells_of_a_save_that_did_not_finish) {
  write("P.$$$", "the old program, longer");
  ASSERT_EQ(link("P.$$$", "Q.$$$"), 0);
  files::write_hooks.truncate = [](int, off_t) {
    errno = EIO;
    return -1;
  };
  files::write_note note;
  const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  EXPECT_FALSE(files::write_program("P.$$$", bytes, &note));
  files::write_hooks = {};
  ASSERT_FALSE(note.kept.empty());

  app::options o;
  o.keys = {{key::alt_x, 0}};
  std::ostringstream err;
  EXPECT_EQ(app::run_headless(o, hh, err), 0);
  EXPECT_EQ(err.str(), "tablo: the save of " + fs::current_path().string() +
                           "/P.$$$ did not finish; the whole new program is kept in " + note.kept +
                           ".\n");
  EXPECT_GT(hh.presents, 0);
  fs::remove_all(files::state_dir());
}

// The name a file has on disk is kept: a name that cannot be shown exactly
// is shown with '?', a save with the field unchanged writes the real name
// (not the file that bears the shown one), and an edited field that still
// holds such a '?' names no file.
TEST_F(Files, a_name_is_kept_as_it_is_on_disk) {
  const std::string real = "bad\xFF.$$$";
  write(real, "old");
  write("bad?.$$$", "another file");
  files::fst = {files::display_name(real), real, 1, 1};
  EXPECT_EQ(files::fst.tek_file, "bad?.$$$");
  program("new");
  EXPECT_TRUE(save({}));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(read("bad?.$$$"), "another file");
  EXPECT_EQ(files::fst.path, real);

  bool box_seen = false;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    box_seen = box_seen || f.at(162, 102) == 14;
  };
  program("newer");
  files::fst.yes_edit = 1;
  hh.script({{'x', 0}, {key::enter, 0}, {key::enter, 0}});  // "bad?x", Enter, the box's key
  EXPECT_FALSE(files::save_file());
  EXPECT_TRUE(box_seen);
  EXPECT_EQ(files::fst.path, real);
  EXPECT_EQ(files::fst.yes_edit, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
  // The '?' taken out, the edited name is a name like any other.
  EXPECT_TRUE(save({key::backspace, 'x'}));
  EXPECT_EQ(read("badx.$$$"), "newer");
  EXPECT_EQ(read(real), "new");
}

// The save's file from the name field, over the whole table of its rules.
TEST_F(Files, choose_name_keeps_the_own_name_and_refuses_stand_ins) {
  struct case_ {
    const char* what;
    std::string path, tek_file;  // the current file
    std::string field;           // as it stands at Enter
    bool edited;
    size_t kept;
    std::string want_path, want_shown;
    bool want_replace;
  } cases[] = {
      {"unedited: the own name", "sub/program_2024.$$$", "program_~.$$$", "program_", false, 8,
       "sub/program_2024.$$$", "program_~.$$$", true},
      {"unedited, its directory gone: still the file itself", "gone/a.$$$", "gone/a.$$$", "a",
       false, 1, "gone/a.$$$", "gone/a.$$$", true},
      {"edited", "sub/a.$$$", "a.$$$", "b", true, 0, "sub/b.$$$", "b.$$$", true},
      {"edited, the file's directory gone: the current one, replacing nothing", "gone/a.$$$",
       "gone/a.$$$", "b", true, 0, "b.$$$", "b.$$$", false},
      {"a program of no file", "", "noname", "noname", false, 6, "noname.$$$", "noname.$$$", true},
      {"save as: an empty field", "a.$$$", "", "", false, 0, ".$$$", ".$$$", true},
      {"a stand-in kept",
       "b\xFF"
       "d.$$$",
       "b?d.$$$", "b?dx", true, 3, "", "", false},
      {"a stand-in backspaced away",
       "b\xFF"
       "d.$$$",
       "b?d.$$$", "bx", true, 1, "bx.$$$", "bx.$$$", true},
      {"a '?' of the name itself", "b?d.$$$", "b?d.$$$", "b?dx", true, 3, "b?dx.$$$", "b?dx.$$$",
       true},
      {"a '~' of the name itself", "a~b.$$$", "a~b.$$$", "a~bx", true, 3, "a~bx.$$$", "a~bx.$$$",
       true},
      {"a '~' of the name itself beside a character CP866 lacks", "~\u20AC.$$$", "~?.$$$", "~",
       true, 1, "~.$$$", "~.$$$", true},
      {"a '?' of the name itself beside a character CP866 lacks", "?\u20AC.$$$", "??.$$$", "?x",
       true, 1, "?x.$$$", "?x.$$$", true},
      {"beside a character CP866 lacks, its stand-in kept", "~\u20AC.$$$", "~?.$$$", "~?x", true, 2,
       "", "", false},
      {"a cut name edited: the mark lies past the field", "verylongprogramname.$$$",
       "verylong~.$$$", "verylonx", true, 7, "verylonx.$$$", "verylonx.$$$", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories("sub");
    files::fst = {c.tek_file, c.path, 1, 1};
    const std::string start = files::field_start(c.tek_file);
    const files::name_choice got = files::choose_name(start, c.field, c.edited, c.kept);
    EXPECT_EQ(got.path, c.want_path);
    EXPECT_EQ(got.shown, c.want_shown);
    EXPECT_EQ(got.replace, c.want_replace);
  }
}

TEST_F(Files, command_line_names_fit_the_current_file_name) {
  struct case_ {
    const char* arg;
    const char* shown;
  } cases[] = {
      {"prog.$$$", "prog.$$$"},
      {"dir/prog.$$$", "dir/prog.$$$"},
      {"/very/long/path/prog.$$$", "prog.$$$"},
      {"/tmp/averyverylongname.$$$", "averyver~.$$$"},
      {"/tmp/abcdefghijklmnopqrstuvwxyz", "abcdefghijkl~"},
      {"not\xFFutf8.$$$", "not?utf8.$$$"},
      {"Пример.$$$", "\x8F\xE0\xA8\xAC\xA5\xE0.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string shown = files::display_name(c.arg);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), files::tek_file_max);
    // The mark of a cut name never reaches the name field: a '~' there is the name's own.
    EXPECT_EQ(files::field_start(shown).find('~'), std::string::npos);
  }
}

}  // namespace
