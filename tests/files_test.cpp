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
#include <string>

#include "board/program.h"
#include "files/file_state.h"
#include "files/program_file.h"
#include "files/program_io.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"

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
  } cases[] = {{"a write fails", true, false}, {"the rename fails", false, true}};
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
    bool saved = files::save_file();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(box_seen);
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

// An installed sample's directory cannot be written: its save goes to the
// current directory. Tried as another user than root, who may write anywhere.
TEST_F(Files, a_save_from_a_directory_that_cannot_be_written_goes_to_the_current_one) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  fs::create_directory("ro");
  write("ro/x.$$$", "old");
  ASSERT_EQ(chmod("ro", 0755), 0);
  ASSERT_EQ(chmod(".", 0777), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    files::fst = {files::display_name("ro/x.$$$"), "ro/x.$$$", 1, 1};
    program("new");
    hh.script({{key::enter, 0}});
    const bool saved = files::save_file();
    _exit(!saved ? 11 : files::fst.path != "x.$$$" ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("x.$$$"), "new");
  EXPECT_EQ(read("ro/x.$$$"), "old");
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
  } cases[] = {
      {"unedited: the own name", "sub/program_2024.$$$", "program_~.$$$", "program_", false, 8,
       "sub/program_2024.$$$", "program_~.$$$"},
      {"edited", "sub/a.$$$", "a.$$$", "b", true, 0, "sub/b.$$$", "b.$$$"},
      {"a program of no file", "", "noname", "noname", false, 6, "noname.$$$", "noname.$$$"},
      {"save as: an empty field", "a.$$$", "", "", false, 0, ".$$$", ".$$$"},
      {"a stand-in kept",
       "b\xFF"
       "d.$$$",
       "b?d.$$$", "b?dx", true, 3, "", ""},
      {"a stand-in backspaced away",
       "b\xFF"
       "d.$$$",
       "b?d.$$$", "bx", true, 1, "bx.$$$", "bx.$$$"},
      {"a '?' of the name itself", "b?d.$$$", "b?d.$$$", "b?dx", true, 3, "b?dx.$$$", "b?dx.$$$"},
      {"a '~' of the name itself", "a~b.$$$", "a~b.$$$", "a~bx", true, 3, "a~bx.$$$", "a~bx.$$$"},
      {"a cut name edited: the mark lies past the field", "verylongprogramname.$$$",
       "verylong~.$$$", "verylonx", true, 7, "verylonx.$$$", "verylonx.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories("sub");
    files::fst = {c.tek_file, c.path, 1, 1};
    const std::string start = files::field_start(c.tek_file);
    const files::name_choice got = files::choose_name(start, c.field, c.edited, c.kept);
    EXPECT_EQ(got.path, c.want_path);
    EXPECT_EQ(got.shown, c.want_shown);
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
