// tablo preview: the program played over and over on a window of just the
// board. On the headless host the window's clock is virtual, so the times
// of its pictures are exact: they are those of the preview's own play
// (shell::play_program, which tablo render records), run after run, the
// pauses and the starts again put in. The saves that --watch sees are real
// files in the test's directory, written at a virtual time and seen at the
// next wait. The real window is tried once under Xvfb.
#include "shell/preview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "files/core/program_text.h"
#include "fixture.h"
#include "host/board_window.h"
#include "host/headless.h"
#include "host/keys.h"
#include "real_program.h"
#include "shell/render.h"
#include "ui/layout.h"
#include "x_client.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// The board window's pixels of a frame, and when it showed.
struct shown {
  bytes board;
  int64_t t;
};

bytes board_of(const gfx::Frame& f) {
  const app::area& b = app::layout::board_window;
  bytes px;
  for (int y = b.y1; y <= b.y2; ++y)
    px.insert(px.end(), f.px.begin() + y * gfx::screen_w + b.x1,
              f.px.begin() + y * gfx::screen_w + b.x2 + 1);
  return px;
}

// Adds what the board shows from t on: a picture shown at the same time as
// the one before stands in its place, one like the one before adds nothing.
void keep(std::vector<shown>& into, bytes board, int64_t t) {
  if (!into.empty() && into.back().t == t) into.pop_back();
  if (into.empty() || into.back().board != board) into.push_back({std::move(board), t});
}

// What the board shows as the preview plays program once from its first
// item: the pictures with their times, and the time the run ends.
struct play {
  std::vector<shown> pictures;
  int64_t end_ms = 0;
};
play played(const bytes& program) {
  play p;
  std::string error;
  EXPECT_TRUE(shell::play_program(
      program, [&](const gfx::Frame& f, int64_t t) { keep(p.pictures, board_of(f), t); }, p.end_ms,
      error))
      << error;
  return p;
}

// Adds the pictures of p shown from the time at, as far as it plays before
// until (its time, from the start of p).
void add(std::vector<shown>& into, const play& p, int64_t at, int64_t until) {
  for (const shown& s : p.pictures)
    if (s.t < until) keep(into, s.board, at + s.t);
}

void expect_same(const std::vector<shown>& got, const std::vector<shown>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].t, want[i].t) << "picture " << i;
    EXPECT_TRUE(got[i].board == want[i].board) << "picture " << i << " at " << want[i].t;
  }
}

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

std::string demo() { return test::read_file(std::string(TABLO_SOURCE_DIR) + "/data/demo.$$$"); }

class Preview : public test::InTempDir {
 protected:
  // Plays program on the test's headless window with its key script until
  // Esc; what the window was shown, every present apart.
  // With press_ms, the key press is typed at the present of that time, as
  // a key that comes in the middle of the wait after it.
  std::vector<shown> preview(const bytes& program, const std::vector<host::script_key>& keys,
                             int64_t press_ms = -1, int press = 0) {
    std::vector<shown> got;
    presents.clear();
    hh.script(keys);
    hh.on_present = [&](const gfx::Frame& f, int64_t t) {
      presents.push_back(board_of(f));
      keep(got, board_of(f), t);
      if (t == press_ms) hh.press(press);
    };
    const shell::preview_load first{program, {}, ""};
    shell::preview_options o;
    o.load = [&] { return first; };
    std::ostringstream err;
    std::string error;
    EXPECT_TRUE(shell::preview(hh, first, o, err, error)) << error;
    EXPECT_EQ(err.str(), "");
    hh.on_present = nullptr;
    return got;
  }

  std::vector<bytes> presents;  // the boards of every present to the window
};

TEST_F(Preview, plays_the_program_as_render_does_and_again_from_its_start_when_it_ends) {
  const bytes program = of(demo());
  const play p = played(program);
  ASSERT_GT(p.pictures.size(), 1000u);
  // Esc at the end of the second run.
  const std::vector<shown> got =
      preview(program, {{key::esc, static_cast<int>(2 * p.end_ms)}, {0}});
  std::vector<shown> want;
  add(want, p, 0, p.end_ms + 1);
  add(want, p, p.end_ms, p.end_ms);
  ASSERT_NO_FATAL_FAILURE(expect_same(got, want));
  EXPECT_EQ(hh.now_ms(), 2 * p.end_ms);
  // The window is shown a frame only when its board changed.
  for (size_t i = 1; i < presents.size(); ++i)
    ASSERT_FALSE(presents[i] == presents[i - 1]) << "present " << i << " shows nothing new";
}

// Space typed in the wait after the picture of 100 ms pauses at once,
// Space 1 s later goes on with the rest of that wait; Home at 260 ms starts
// again; Esc or the window's close ends the preview where it is read, also
// while it is paused.
TEST_F(Preview, space_pauses_home_starts_again_and_esc_or_the_close_ends) {
  const bytes program = of("AB");
  const play p = played(program);
  ASSERT_EQ(p.end_ms, 3 * 8 * 20);  // A, B and the end cell run in
  struct case_ {
    const char* what;
    std::vector<host::script_key> keys;
    int64_t end_ms;  // when the preview ends
    std::function<void(std::vector<shown>&)> want;
    int64_t press_ms = -1;  // Space typed at the present of this time
  } cases[] = {
      {"pause and go on",
       {{' ', 1000}, {key::esc, 200}},
       1300,
       [&](std::vector<shown>& w) {
         add(w, p, 0, 101);
         for (const shown& s : p.pictures)
           if (s.t > 100 && s.t < 300) keep(w, s.board, s.t + 1000);
       },
       100},
      {"start again",
       {{key::home, 260}, {key::esc, 100}},
       360,
       [&](std::vector<shown>& w) {
         add(w, p, 0, 260);
         add(w, p, 260, 100);
       }},
      {"Esc", {{key::esc, 140}}, 140, [&](std::vector<shown>& w) { add(w, p, 0, 140); }},
      {"the window closed",
       {{key::close, 140}},
       140,
       [&](std::vector<shown>& w) { add(w, p, 0, 140); }},
      {"Esc while paused",
       {{' ', 100}, {key::esc, 1000}},
       1100,
       [&](std::vector<shown>& w) { add(w, p, 0, 100); }},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // The fonts the play before read, again.
    std::string error;
    ASSERT_TRUE(board::read_fonts(error)) << error;
    std::vector<host::script_key> keys = c.keys;
    keys.push_back({0});
    const std::vector<shown> got = preview(program, keys, c.press_ms, ' ');
    std::vector<shown> want;
    c.want(want);
    ASSERT_NO_FATAL_FAILURE(expect_same(got, want));
    EXPECT_EQ(hh.now_ms(), c.end_ms);
  }
}

// ----- the command line, with --watch -----

class PreviewCli : public Preview {
 protected:
  struct ran {
    int status = -1;
    std::string err;
    std::vector<shown> got;
    host::board_picture picture;
  };

  // tablo preview with words after its name, on a headless window of the
  // test with the key script; at each present, on_present(time) may save a
  // file. display is the window's video family (0: no display); without
  // maker the program has no window. Standard input is the file in_file,
  // empty unless given.
  ran tablo(const std::vector<std::string>& words, std::vector<host::script_key> keys,
            std::function<void(int64_t)> on_present = nullptr, int display = 1, bool maker = true,
            const std::string& in_file = "/dev/null") {
    std::vector<const char*> argv = {"preview"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream err;
    ran r;
    const host::unique_fd in(::open(in_file.c_str(), O_RDONLY | O_CLOEXEC));
    cli::console c;
    c.in_fd = in.get();
    c.err = &err;
    if (maker)
      c.board_window = [&](const host::board_picture& p) {
        r.picture = p;
        auto w = std::make_unique<host::Headless>();
        w->vga = display;
        keys.push_back({0});
        w->script(keys);
        w->on_present = [&r, on_present](const gfx::Frame& f, int64_t t) {
          keep(r.got, board_of(f), t);
          if (on_present) on_present(t);
        };
        return w;
      };
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
    r.err = err.str();
    return r;
  }

  // Saves bytes into name at once: written in place, or written beside it
  // and renamed over it as many editors save.
  static void save(const std::string& name, const std::string& text, bool by_rename) {
    if (!by_rename) {
      ASSERT_TRUE(test::write_file(name, text));
      return;
    }
    ASSERT_TRUE(test::write_file(name + ".new", text));
    fs::rename(name + ".new", name);
  }
};

// Each save at 100 ms is seen at the next wait, which ends at once: the new
// program plays from then. A file of the same directory that the program
// does not read, saved at 40 ms, changes nothing.
TEST_F(PreviewCli, a_save_of_the_file_or_of_a_file_its_fields_read_starts_it_again) {
  const std::string header = std::string(files::text_header) + "\n";
  const play ab = played(of("AB")), cd = played(of("CD"));
  struct case_ {
    const char* what;
    std::string file;      // the program's file
    std::string saved;     // the file saved at 100 ms
    std::string contents;  // what is saved
    bool by_rename;
  } cases[] = {
      {"program file written", "p.$$$", "p.$$$", "CD", false},
      {"program file renamed over", "p.$$$", "p.$$$", "CD", true},
      {"text written", "p.txt", "p.txt", header + "CD\n", false},
      {"text renamed over", "p.txt", "p.txt", header + "CD\n", true},
      {"a field's file written", "f.txt", "in.txt", "CD", false},
      {"a field's file renamed over", "f.txt", "in.txt", "CD", true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    write("p.$$$", "AB");
    write("p.txt", header + "AB\n");
    write("f.txt", header + "{=text in.txt}\n");
    write("in.txt", "AB");
    bool other = false, done = false;
    const ran r = tablo({c.file, "--watch"}, {{key::esc, 300}}, [&](int64_t t) {
      if (t >= 40 && !other) {
        other = true;
        save("other.txt", "XY", c.by_rename);
      }
      if (t >= 100 && !done) {
        done = true;
        save(c.saved, c.contents, c.by_rename);
      }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<shown> want;
    add(want, ab, 0, 101);
    add(want, cd, 100, 200);
    ASSERT_NO_FATAL_FAILURE(expect_same(r.got, want));
  }
}

// Saves at 100 and 200 ms of a text that does not build, the same error
// twice, then at 300 ms another: each different error told once, the
// program before playing on; then at 400 ms a good save starts it again.
TEST_F(PreviewCli, a_save_that_does_not_load_keeps_the_program_playing_and_is_told_once) {
  const std::string header = std::string(files::text_header) + "\n";
  const play ab = played(of("AB")), cd = played(of("CD"));
  write("p.txt", header + "AB\n");
  const std::map<int64_t, std::string> saves = {{100, header + "{Nope}\n"},
                                                {200, header + "{Nope}\n"},
                                                {300, header + "A{Never}\n"},
                                                {400, header + "CD\n"}};
  auto next = saves.begin();
  const ran r = tablo({"p.txt", "--watch"}, {{key::esc, 500}}, [&](int64_t t) {
    if (next != saves.end() && t >= next->first) {
      save("p.txt", next->second, false);
      ++next;
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(lines[0].starts_with("tablo preview: p.txt:2:")) << lines[0];
  EXPECT_NE(lines[0].find("Nope"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("tablo preview: p.txt:2:")) << lines[1];
  EXPECT_NE(lines[1].find("Never"), std::string::npos) << lines[1];
  for (const std::string& l : lines)
    EXPECT_TRUE(l.ends_with(" (the last good program plays on)")) << l;
  std::vector<shown> want;
  add(want, ab, 0, 401);
  add(want, cd, 400, 100);
  ASSERT_NO_FATAL_FAILURE(expect_same(r.got, want));
}

TEST_F(PreviewCli, plays_the_fields_filled_and_without_watch_a_save_changes_nothing) {
  test::env_var name{"TABLO_TEST_PREVIEW", "CD"};
  const std::string header = std::string(files::text_header) + "\n";
  write("p.txt", header + "{=env TABLO_TEST_PREVIEW}\n");
  const play cd = played(of("CD"));
  const ran r = tablo({"p.txt"}, {{key::esc, 300}}, [&](int64_t t) {
    if (t == 100) save("p.txt", header + "AB\n", false);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<shown> want;
  add(want, cd, 0, 300);
  ASSERT_NO_FATAL_FAILURE(expect_same(r.got, want));
}

TEST_F(PreviewCli, plays_a_program_or_a_text_from_standard_input) {
  const play cd = played(of("CD"));
  for (const std::string& in : {std::string("CD"), std::string(files::text_header) + "\nCD\n"}) {
    SCOPED_TRACE(in);
    write("in", in);
    const ran r = tablo({"-"}, {{key::esc, 300}}, nullptr, 1, true, "in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.picture.title, "- — ТАБЛО");
    std::vector<shown> want;
    add(want, cd, 0, 300);
    ASSERT_NO_FATAL_FAILURE(expect_same(r.got, want));
  }
  const ran empty = tablo({"-"}, {{key::esc, 300}});
  EXPECT_EQ(empty.status, 7);
  EXPECT_EQ(empty.err, "Cannot read program file from standard input: it is empty.\n");
}

TEST_F(PreviewCli, the_window_is_the_board_in_its_look) {
  write("p.$$$", "AB");
  struct case_ {
    std::vector<std::string> words;
    int w, h, scale;
  } cases[] = {
      {{"p.$$$"}, 1024, 128, 1},  // 128 x 16 LEDs of 8 pixels
      {{"p.$$$", "--look", "leds"}, 1024, 128, 1},
      {{"p.$$$", "--look", "pixels"}, 512, 64, 2},  // the board window, shown twice its size
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.words.back());
    const ran r = tablo(c.words, {{key::esc, 100}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.picture.w, c.w);
    EXPECT_EQ(r.picture.h, c.h);
    EXPECT_EQ(r.picture.scale, c.scale);
    EXPECT_EQ(r.picture.title, "p.$$$ — ТАБЛО");
    // A lit dot and a dark one look apart: the top-left dot of the board,
    // lit by hand in a frame of the board window.
    ASSERT_TRUE(r.picture.paint);
    gfx::Frame f;
    const app::area& b = app::layout::board_window;
    bytes dark(static_cast<size_t>(c.w) * c.h), lit = dark;
    r.picture.paint(f, dark.data());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) f.px[(b.y1 + y) * gfx::screen_w + b.x1 + x] = board::lit;
    r.picture.paint(f, lit.data());
    const int centre = c.w / 256;  // the middle of the top-left dot's picture
    EXPECT_NE(lit[centre * c.w + centre], dark[centre * c.w + centre]);
    EXPECT_EQ(lit[(c.h - 1) * c.w + c.w - 1], dark[(c.h - 1) * c.w + c.w - 1]);
  }
}

TEST_F(PreviewCli, errors_end_it_with_their_status_and_a_line) {
  write("p.$$$", "AB");
  struct case_ {
    std::vector<std::string> words;
    int display;  // the window's video family: 0 for no display
    bool maker;   // the program has a window
    int status;
    std::string told;  // the start of the first line told
  } cases[] = {
      {{"missing.$$$"}, 1, true, 7, "Cannot read missing.$$$: "},
      {{"p.$$$", "--look", "round"},
       1,
       true,
       2,
       "tablo preview: --look takes leds or pixels, not round"},
      {{"-", "--watch"}, 1, true, 2, "tablo preview: --watch needs a file, not standard input"},
      {{}, 1, true, 2, "tablo preview: which file?"},
      {{"p.$$$"}, 0, true, 1, "tablo preview: Video card not supported."},
      {{"p.$$$"}, 1, false, 1, "tablo preview: this program was built without its window"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.told);
    const ran r = tablo(c.words, {{key::esc, 100}}, nullptr, c.display, c.maker);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.starts_with(c.told)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.got.empty());
  }
}

// ----- the real window -----

constexpr int limit_ms = 10000;  // the longest a step may take

class PreviewWindow : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    if (tablo_.empty()) GTEST_SKIP() << "the window's program tablo was not built (no SDL)";
  }
  void TearDown() override {
    server_.stop();
    InTempDir::TearDown();
  }

  // Xvfb on the first free display number.
  void start_server() {
    if (test::on_path("Xvfb").empty())
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps installs it)";
    if (test::on_path("xdotool").empty())
      GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    display_ = server_.name();
  }

  std::string xdotool(std::vector<std::string> args) { return test::xdotool(display_, args); }

  std::string tablo_, display_;
  test::x_server server_;
};

TEST_F(PreviewWindow, the_window_is_the_boards_size_and_ends_on_esc) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  write("p.$$$", demo());
  write("leaks", "leak:libdbus-1.so\nleak:libX11.so\n");
  struct case_ {
    const char* look;
    int w, h;
  } cases[] = {{"leds", 1024, 128}, {"pixels", 1024, 128}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.look);
    test::spawn_options o;
    // A sanitized build's program ends with the small leaks of SDL's
    // libraries (its D-Bus and Xlib), which are not ours.
    o.env = {"DISPLAY=" + display_, "SDL_AUDIODRIVER=dummy",
             "LSAN_OPTIONS=suppressions=" + (dir_ / "leaks").string()};
    test::process program({tablo_, "preview", "p.$$$", "--look", c.look}, o);
    ASSERT_TRUE(program.started());
    const std::string found = xdotool({"search", "--sync", "--class", "tablo"});
    ASSERT_FALSE(found.empty());
    const std::string window = found.substr(0, found.find('\n'));
    const std::string geometry = xdotool({"getwindowgeometry", "--shell", window});
    EXPECT_NE(geometry.find("WIDTH=" + std::to_string(c.w) + "\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(c.h) + "\n"), std::string::npos) << geometry;
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "Escape"});
    const int status = program.wait(limit_ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << ": " << program.err();
  }
}

TEST_F(PreviewWindow, without_a_display_it_says_so_and_ends_with_1) {
  write("p.$$$", "AB");
  test::spawn_options o;
  o.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
  test::process program({tablo_, "preview", "p.$$$"}, o);
  const int status = program.wait(limit_ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_EQ(program.err(),
            "tablo preview: No display: set DISPLAY (or WAYLAND_DISPLAY) to the display to use.\n");
}

}  // namespace
