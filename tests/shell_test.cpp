#include "shell/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "files/core/file_state.h"
#include "files/program_file.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/datafile.h"
#include "host/file_io.h"
#include "host/keys.h"
#include "host/script.h"
#include "ui/layout.h"

namespace {

using Shell = test::Fixture;

TEST_F(Shell, start_up_checks_end_with_their_message_and_status_1) {
  struct case_ {
    const char* what;
    int cpu, vga, vmem;
    bool screen;
    const char* message;
  } cases[] = {
      {"a 286", 286, 1, 1024, true, "386 CPU or better required.\n"},
      {"no display", 486, 0, 1024, true, "Video card not supported.\n"},
      {"256 KB of video memory", 486, 1, 256, true, "Not enough memory on video card.\n"},
      {"no window", 486, 1, 1024, false, "Could not switch to 640 x 480.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::Headless h;
    h.cpu = c.cpu;
    h.vga = c.vga;
    h.vmem_kb = c.vmem;
    h.screen_ok = c.screen;
    std::ostringstream out;
    EXPECT_EQ(app::tablo_main({}, h, out), 1);
    EXPECT_EQ(out.str(), c.message);
    EXPECT_FALSE(h.screen_open);
    EXPECT_EQ(h.presents, 0);
  }
}

TEST_F(Shell, scenario_splash_for_2000_ms_then_alt_x_ends_with_status_0) {
  // The splash picture as it must stand on the screen, in full colour.
  gfx::reset();
  ASSERT_EQ(gfx::pcxput(gfx::mode::set, 100, 100, host::data_file("zastavka.pcx")),
            gfx::pcx_result::ok);
  gfx::RasterBlock splash;
  gfx::blkget(100, 100, 539, 379, splash);
  auto splash_shown = [&](const gfx::Frame& f) {
    for (int y = 0; y < 280; ++y)
      for (int x = 0; x < 440; ++x)
        if (f.at(100 + x, 100 + y) != splash[4 + y * 440 + x]) return false;
    return f.pal == gfx::vga_palette();
  };
  int64_t first_shown = -1, last_shown = -1;
  hh.on_present = [&](const gfx::Frame& f, int64_t t) {
    if (!splash_shown(f)) return;
    if (first_shown < 0) first_shown = t;
    last_shown = t;
  };
  app::options o;
  o.keys = {{key::alt_x, 0}};
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(first_shown, 0);
  // The splash stands 2000 ms in full colour; then it fades.
  EXPECT_EQ(last_shown, 2000);
  EXPECT_FALSE(hh.screen_open);
  EXPECT_EQ(hh.script_left(), 0u);
}

TEST_F(Shell, main_loop_ignores_every_key_but_alt_x) {
  app::options o;
  // F9 is a key we added (ui/added_keys.h): F6, which only the editor reads, stands here.
  for (int k : {27, 13, int{'a'}, key::f5, key::f6, key::up}) o.keys.push_back({k, 0});
  o.keys.push_back({key::alt_x, 0});
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  EXPECT_EQ(hh.script_left(), 0u);
  EXPECT_FALSE(hh.screen_open);
}

// The window's close request from every screen: each open thing leaves by
// its own way out, and the program then leaves as Alt-X does, asking to save
// changes; a question that waits for its answer keeps it for after the
// answer, and it never enters a character.
TEST_F(Shell, scenario_closing_the_window_works_from_every_screen) {
  struct case_ {
    const char* what;
    const char* script;
    bool ends;  // through the Alt-X path, the screen given back
    const char* program = "AB";
  } cases[] = {
      {"the main loop", "Close", true},
      {"the editor, no character entered", "F2 Close", true},
      {"the editor with changes: the save prompt, Нет", "F2 \"x\" Close Right Enter", true, "xB"},
      {"the save prompt of Alt-X keeps it, Нет ends", "F2 \"x\" Esc Alt-X Close Close Right Enter",
       true, "xB"},
      {"the save prompt taken back with Esc", "F2 \"x\" Close Esc", false, "xB"},
      {"the preview", "F2 F5 wait:100 Close", true},
      {"block marking", "F2 Ctrl-F7 Right Close", true},
      {"the effect picker", "F2 F8 Down Close", true},
      {"the character picker", "F2 F7 Right Close", true},
      {"the file menu", "F1 Down Close", true},
      {"the file list", "F1 Down Enter Close", true},
      {"the insertion list", "F1 Down Down Enter Close", true},
      {"a message box", "F4 Close", true},
      {"the access code and the name field keep it for after their answer",
       "F1 Down Down Down Enter Close \"30\" Close \"48\" Close Esc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const auto dir = std::filesystem::temp_directory_path() / "tablo_close_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ASSERT_TRUE(test::write_file("P.$$$", "AB"));
    app::options o;
    o.file = "P.$$$";
    std::string error;
    ASSERT_TRUE(host::parse_script(c.script, o.keys, error)) << error;
    std::ostringstream out;
    EXPECT_EQ(app::run_headless(o, hh, out), 0);
    EXPECT_EQ(hh.script_left(), 0u);
    EXPECT_EQ(hh.screen_open, !c.ends);
    EXPECT_EQ(test::program_text(), c.program);
    EXPECT_EQ(test::read_file("P.$$$"), "AB");  // nothing saved
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
}

// A close request made while a question waits for its answer is kept: the
// answer is taken and carried out, every screen then leaves by its own way
// out, and the program leaves as Alt-X does (asking to save what is still
// unsaved). The program starts from P.$$$ holding "AB"; the editor's "x"
// over its first character makes it "xB".
class Shell_files : public test::InTempDir {};

TEST_F(Shell_files, scenario_a_close_during_a_question_goes_on_once_it_is_answered) {
  constexpr const char* changed = "F2 \"x\" Esc ";
  struct case_ {
    const char* what;
    std::string script;
    std::string program;  // at the end
    std::string p;        // P.$$$ at the end
    std::string other;    // the one other file written ("" none), holding the program
    const char* err = "";
  } cases[] = {
      // The access code.
      {"the access code of Сохранить файл, then the name field's Enter",
       std::string(changed) + "F1 Down Down Down Enter \"30\" Close \"48\" Enter", "xB", "xB", ""},
      {"a wrong access code: its box closes, and leaving asks to save",
       std::string(changed) + "F1 Down Down Down Enter \"30\" Close \"47\" Right Enter", "xB", "AB",
       ""},
      {"the access code of F3: the exchange, its box closed, then the end",
       "F3 \"30\" Close \"48\"", "AB", "AB", "",
       "Cannot open the board's line COM1: /nonexistent/tablo-test-port: No such file or "
       "directory.\n"},
      // The name field.
      {"the name field of Сохранить файл",
       std::string(changed) + "F1 Down Down Down Enter \"3048\" Close Enter", "xB", "xB", ""},
      {"the name field of Сохранить как",
       std::string(changed) + "F1 Down Down Down Down Enter \"3048\" Close \"Q\" Enter", "xB", "AB",
       "Q.$$$"},
      {"the name field taken back with Esc: leaving asks to save",
       std::string(changed) + "F1 Down Down Down Enter \"3048\" Close Esc Right Enter", "xB", "AB",
       ""},
      // The save prompt of Alt-X: taken back, the close asks once more.
      {"Alt-X taken back with Esc: the close asks again",
       std::string(changed) + "Alt-X Close Esc Right Enter", "xB", "AB", ""},
      // The save prompt of Новый.
      {"Новый, Нет: the new program, then the end",
       std::string(changed) + "F1 Enter Close Right Enter", "", "AB", ""},
      {"Новый, Да: saved, the new program, then the end",
       std::string(changed) + "F1 Enter Close Enter \"3048\" Enter", "", "xB", ""},
      {"Новый taken back with Esc: leaving asks to save",
       std::string(changed) + "F1 Enter Close Esc Right Enter", "xB", "AB", ""},
      // The save prompt of Открыть файл.
      {"Открыть, Нет: the list closes, and leaving asks to save",
       std::string(changed) + "F1 Down Enter Close Right Enter Right Enter", "xB", "AB", ""},
      {"Открыть, Да: saved, the list closes, then the end",
       std::string(changed) + "F1 Down Enter Close Enter \"3048\" Enter", "xB", "xB", ""},
      // The save prompt of Читать из табло.
      {"Читать, Нет: the exchange, its box closed, and leaving asks to save",
       std::string(changed) + "F1 Down Down Down Down Down Enter Close Right Enter Right Enter",
       "xB", "AB", "",
       "Cannot open the board's line COM1: /nonexistent/tablo-test-port: No such file or "
       "directory.\n"},
      {"Читать taken back with Esc: leaving asks to save",
       std::string(changed) + "F1 Down Down Down Down Down Enter Close Esc Right Enter", "xB", "AB",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
    write("P.$$$", "AB");
    app::options o;
    o.file = "P.$$$";
    std::string error;
    ASSERT_TRUE(host::parse_script(c.script, o.keys, error)) << error;
    std::ostringstream err;
    EXPECT_EQ(app::run_headless(o, hh, err), 0);
    EXPECT_EQ(hh.script_left(), 0u);
    EXPECT_FALSE(hh.screen_open);  // left through the Alt-X path
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(test::program_text(), c.program);
    EXPECT_EQ(read("P.$$$"), c.p);
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename() != "P.$$$") others.push_back(e.path().filename());
    EXPECT_EQ(others,
              c.other.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.other});
    if (!c.other.empty()) {
      EXPECT_EQ(read(c.other), "xB");
    }
  }
}

using test::line_from;

// F12 on the main screen and in the editor lists F11, which the window takes
// for full screen on both.
TEST_F(Shell, scenario_f12_lists_f11_on_the_main_screen_and_in_the_editor) {
  struct case_ {
    const char* what;
    std::vector<host::script_key> keys;
    std::string line;
  } cases[] = {
      {"the main screen", {{key::f12, 0}}, cp866::from_utf8("F11         весь экран")},
      {"the editor",
       {{key::f2, 0}, {key::f12, 0}},
       cp866::from_utf8("F11                 весь экран")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.script(c.keys);
    std::string shown;
    hh.on_end = [&] { shown = line_from("F11", static_cast<int>(c.line.size())); };
    std::ostringstream err;
    EXPECT_THROW(app::tablo_main({}, hh, err), host::script_end);
    EXPECT_EQ(shown, c.line);
  }
}

// The board's line that cannot be opened: the box, and one line on the
// terminal for writing and for reading alike.
TEST_F(Shell, scenario_a_line_that_cannot_be_opened_is_told_once_on_the_terminal) {
  for (const char* script :
       {"F3 \"3048\" Enter Alt-X", "F1 Down Down Down Down Down Enter Enter Esc Alt-X"}) {
    SCOPED_TRACE(script);
    fresh();
    app::options o;
    std::string error;
    ASSERT_TRUE(host::parse_script(script, o.keys, error)) << error;
    std::ostringstream err;
    EXPECT_EQ(app::run_headless(o, hh, err), 0);
    EXPECT_EQ(err.str(),
              "Cannot open the board's line COM1: /nonexistent/tablo-test-port: No such file or "
              "directory.\n");
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

// A splash picture larger than a whole-screen picture can be is not read:
// the main screen comes as for a missing picture.
TEST_F(Shell, scenario_a_huge_splash_picture_is_refused_unread) {
  const auto dir = std::filesystem::temp_directory_path() / "tablo_splash_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    // A sparse file of 1 GiB, found before the bundled picture.
    host::unique_fd fd(::open("zastavka.pcx", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.get(), int64_t{1} << 30), 0);
  }
  EXPECT_EQ(gfx::pcxput(gfx::mode::set, 0, 0, "zastavka.pcx"), gfx::pcx_result::too_large);
  app::options o;
  o.keys = {{key::alt_x, 0}};
  std::ostringstream err;
  EXPECT_EQ(app::run_headless(o, hh, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(hh.script_left(), 0u);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

TEST_F(Shell, script_used_up_ends_the_run_at_the_next_key_wait_with_status_0) {
  app::options o;
  o.keys = {{'a', 0}, {0, 500}};
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  EXPECT_TRUE(hh.screen_open);  // ended in the main loop, not through Alt-X
}

TEST_F(Shell, options_read_the_scripted_run) {
  const char* argv[] = {"tablo",  "--headless", "--keys",   "F2 \"ы\" wait:20",
                        "--shot", "s.png",      "prog.$$$", "more.$$$"};
  app::options o;
  std::string error;
  ASSERT_EQ(app::parse_options(8, argv, o, error), app::parse_result::run) << error;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.shot, "s.png");
  EXPECT_EQ(o.file, "prog.$$$");
  std::vector<host::script_key> want = {{key::f2, 0}, {0xEB, 0}, {0, 20}};
  EXPECT_EQ(o.keys, want);
}

TEST_F(Shell, options_refuse_unknown_tokens_and_options) {
  struct case_ {
    std::vector<const char*> argv;
    app::parse_result result;
  } cases[] = {
      {{"tablo", "--headless", "--keys", "F2 Bogus"}, app::parse_result::error},
      {{"tablo", "--frobnicate"}, app::parse_result::error},
      {{"tablo", "--keys", "F2"}, app::parse_result::error},
      {{"tablo", "--headless", "--shot"}, app::parse_result::error},
      {{"tablo", "--help"}, app::parse_result::help},
      {{"tablo", "--version"}, app::parse_result::version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    app::options o;
    std::string error;
    EXPECT_EQ(app::parse_options(static_cast<int>(c.argv.size()), c.argv.data(), o, error),
              c.result);
    if (c.result == app::parse_result::error) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// --scale N sizes the GIF: 1 to 4, and only with --gif of a headless run.
TEST_F(Shell, options_take_the_scale_of_the_gif) {
  struct case_ {
    std::vector<const char*> argv;
    app::parse_result result;
    int scale;
  } cases[] = {
      {{"tablo", "--headless", "--gif", "a.gif"}, app::parse_result::run, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "1"}, app::parse_result::run, 1},
      {{"tablo", "--headless", "--scale", "3", "--gif", "a.gif"}, app::parse_result::run, 3},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "4"}, app::parse_result::run, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "0"}, app::parse_result::error, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "5"}, app::parse_result::error, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "22"}, app::parse_result::error, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale", "x"}, app::parse_result::error, 4},
      {{"tablo", "--headless", "--gif", "a.gif", "--scale"}, app::parse_result::error, 4},
      {{"tablo", "--headless", "--scale", "2"}, app::parse_result::error, 4},
      {{"tablo", "--scale", "2", "--gif", "a.gif"}, app::parse_result::error, 4},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.argv) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    app::options o;
    std::string error;
    EXPECT_EQ(app::parse_options(static_cast<int>(c.argv.size()), c.argv.data(), o, error),
              c.result);
    if (c.result == app::parse_result::error) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(o.scale, c.scale);
      EXPECT_EQ(o.gif, "a.gif");
    }
  }
  EXPECT_NE(app::usage().find("--scale N"), std::string::npos);
}

// Scenario: a headless run records the board window at its scale, and a GIF
// that cannot be written is told before the run, with status 1.
TEST_F(Shell, scenario_the_gif_of_a_run_at_each_scale) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tablo_shell_" + std::to_string(getpid()) + ".gif"))
                               .string();
  struct case_ {
    int scale, w, h;
  } cases[] = {{4, 512, 64}, {3, 384, 48}, {2, 256, 32}, {1, 128, 16}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.scale);
    fresh();
    app::options o;
    o.headless = true;
    o.keys = {{0, 10}};
    o.gif = path;
    o.scale = c.scale;
    std::ostringstream err;
    EXPECT_EQ(app::run_headless(o, hh, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string gif = test::read_file(path);
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(static_cast<uint8_t>(gif[6]) | static_cast<uint8_t>(gif[7]) << 8, c.w);
    EXPECT_EQ(static_cast<uint8_t>(gif[8]) | static_cast<uint8_t>(gif[9]) << 8, c.h);
    EXPECT_EQ(gif.back(), ';');
  }
  std::remove(path.c_str());

  fresh();
  app::options o;
  o.headless = true;
  o.keys = {{0, 10}};
  o.gif = "/nonexistent-dir/show.gif";
  std::ostringstream err;
  EXPECT_EQ(app::run_headless(o, hh, err), 1);
  EXPECT_EQ(err.str(), "Could not write /nonexistent-dir/show.gif: No such file or directory.\n");
  EXPECT_EQ(hh.presents, 0);
}

// A run that fails before it shows anything leaves no GIF behind, and says
// only why it failed.
TEST_F(Shell, a_failed_run_leaves_no_gif) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tablo_shell_failed_" + std::to_string(getpid()) + ".gif"))
                               .string();
  fresh();
  app::options o;
  o.headless = true;
  o.keys = {{0, 10}};
  o.gif = path;
  o.file = "/nonexistent-dir/x.$$$";
  std::ostringstream err;
  EXPECT_EQ(app::run_headless(o, hh, err), 1);
  EXPECT_EQ(err.str(),
            "Cannot open program file /nonexistent-dir/x.$$$: No such file or directory.\n");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

namespace {

// The command-line file: loaded and shown, or refused as the loader says.
class CommandLine : public test::Fixture {
 protected:
  void SetUp() override {
    test::Fixture::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("tablo_cmdline_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    test::Fixture::TearDown();
  }
  std::string file(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    EXPECT_TRUE(test::write_file(p, bytes)) << p;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(CommandLine, a_file_is_loaded_named_and_shown) {
  app::options o;
  o.file = file("demo.$$$", "HI");
  o.keys = {{0, 10}};
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  EXPECT_EQ(board::length(), 2);
  EXPECT_EQ(files::fst.new_file, 1);
  EXPECT_EQ(files::fst.tek_file, files::display_name(o.file));
  EXPECT_EQ(files::fst.path, o.file);
  EXPECT_EQ(test::text_at(50, 50, 2, 12), "HI");
}

// A name too long for the current-file line is cut with a mark that reads as
// one: the board font's own '~' stands after the kept letters, the glyph of
// no letter (0xAF is the font's 'п', which made "verylongп.$$$" a name).
TEST_F(CommandLine, a_long_name_is_shown_cut_with_the_fonts_tilde) {
  app::options o;
  o.file = file("verylongprogramname.$$$", "HI");
  o.keys = {{0, 10}};
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  // The run read the real fonts: the cells are matched against font 0's own glyphs.
  const auto& f0 = board::fonts.font[0].data;
  ASSERT_FALSE(
      std::equal(f0.begin() + 16 * '~', f0.begin() + 16 * '~' + 8, f0.begin() + 16 * 0xAF));
  EXPECT_EQ(test::text_at(129, 10, 13, 14), "verylong~.$$$");
}

// A copy is a program of no file: the sample opened so cannot lead a save
// into the directory it came from.
TEST_F(CommandLine, a_copy_is_a_program_of_no_file) {
  const char* argv[] = {"tablo", "--headless", "--copy", "x.$$$"};
  app::options o;
  std::string error;
  ASSERT_EQ(app::parse_options(4, argv, o, error), app::parse_result::run) << error;
  EXPECT_TRUE(o.copy);
  o.file = file("demo.$$$", "HI");
  o.keys = {{0, 10}};
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 0);
  EXPECT_EQ(board::length(), 2);
  EXPECT_EQ(files::fst.tek_file, "noname");
  EXPECT_EQ(files::fst.path, "");
  EXPECT_EQ(files::fst.new_file, 0);
  EXPECT_EQ(files::fst.yes_edit, 0);
  EXPECT_EQ(files::program_dir(), ".");
  const char* alone[] = {"tablo", "--copy"};
  EXPECT_EQ(app::parse_options(2, alone, o, error), app::parse_result::error);
}

// A program file that cannot be opened is told in one line, before the
// window opens, with status 1; nothing waits on a FIFO.
TEST_F(CommandLine, a_file_that_cannot_be_opened_is_told_before_the_window_opens) {
  std::filesystem::create_directory(dir_ / "dir.$$$");
  ASSERT_EQ(mkfifo((dir_ / "fifo.$$$").c_str(), 0600), 0);
  const std::string locked = file("locked.$$$", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  struct case_ {
    std::string path;
    std::string reason;
  } cases[] = {
      {(dir_ / "none.$$$").string(), "No such file or directory"},
      {(dir_ / "dir.$$$").string(), "Is a directory"},
      {(dir_ / "fifo.$$$").string(), "is not a regular file"},
      {locked, "Permission denied"},
  };
  for (const auto& c : cases) {
    if (c.path == locked && getuid() == 0) continue;  // root reads it all the same
    SCOPED_TRACE(c.path);
    fresh();
    app::options o;
    o.file = c.path;
    std::ostringstream err;
    EXPECT_EQ(app::run_headless(o, hh, err), 1);
    EXPECT_EQ(err.str(), "Cannot open program file " + c.path + ": " + c.reason + ".\n");
    EXPECT_EQ(hh.presents, 0);  // no window, no splash
    EXPECT_FALSE(hh.screen_open);
  }
}

TEST_F(CommandLine, a_file_too_large_shows_its_refusal_visibly_then_ends) {
  app::options o;
  o.file = file("big.$$$", std::string(6000, 'x'));
  o.keys = {{key::enter, 0}, {key::alt_x, 0}};
  bool box_visible = false;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    box_visible = box_visible || (f.at(162, 102) == 14 && f.pal[14] == gfx::vga_palette()[14]);
  };
  std::ostringstream out;
  EXPECT_EQ(app::run_headless(o, hh, out), 1);
  // The box has told it, and so does a line.
  EXPECT_EQ(out.str(), "Cannot open program file " + o.file +
                           ": is too large (a program holds at most 5,900 bytes).\n");
  EXPECT_TRUE(box_visible);
  EXPECT_FALSE(hh.screen_open);
  EXPECT_EQ(hh.script_left(), 1u);  // ended after the box, not in the main loop
}

}  // namespace

namespace {

TEST_F(Shell, a_malformed_access_code_setting_ends_the_start_up_with_status_1) {
  setenv("TABLO_ACCESS_CODE", "30a8", 1);
  std::ostringstream out;
  int status = app::tablo_main({}, hh, out);
  unsetenv("TABLO_ACCESS_CODE");
  const std::string said = out.str();
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("TABLO_ACCESS_CODE"), std::string::npos) << said;
  EXPECT_EQ(said.find("30a8"), std::string::npos) << "the value is never shown";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_FALSE(hh.screen_open);
  EXPECT_EQ(hh.presents, 0);
}

}  // namespace
