// What the desktop shows of the program around its frame: the window's
// title (the current file, unsaved changes), its icon, and the marked block
// as the PRIMARY selection. Headless through the host's seam, and on the real
// window under an X server of the test's own, read as window tools and
// pasting programs read it (tests/x_client.h).
#include "shell/desktop.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/commands.h"
#include "board/fonts.h"
#include "board/icon.h"
#include "editor/block_state.h"
#include "editor/clipboard.h"
#include "editor/history.h"
#include "files/core/file_state.h"
#include "files/core/title.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/datafile.h"
#include "host/keys.h"
#include "host/script.h"
#include "host/x_props.h"
#include "real_program.h"
#include "shell/shell.h"
#include "x_client.h"

namespace {

namespace fs = std::filesystem;
using K = std::vector<int>;

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

std::string hex(const std::string& b) {
  std::ostringstream out;
  for (unsigned char c : b) out << std::hex << (c < 16 ? "0" : "") << int(c) << " ";
  return out.str();
}

TEST(desktop, title_names_the_current_file_and_marks_unsaved_changes) {
  struct case_ {
    const char* path;      // the file system's name of the current file
    std::string tek_file;  // the name the current-file line shows (CP866)
    uint8_t yes_edit;
    const char* title;
  } cases[] = {
      {"", "noname", 0, "noname.$$$ — ТАБЛО"},
      {"", "noname", 1, "* noname.$$$ — ТАБЛО"},
      {"DEMO.$$$", "DEMO.$$$", 0, "DEMO.$$$ — ТАБЛО"},
      {"DEMO.$$$", "DEMO.$$$", 1, "* DEMO.$$$ — ТАБЛО"},
      // No directory part, as the current-file line may show one.
      {"data/demo.$$$", "data/demo.$$$", 0, "demo.$$$ — ТАБЛО"},
      {"/home/op/Вывеска.$$$", cp("Вывеска.$$$"), 1, "* Вывеска.$$$ — ТАБЛО"},
      // The whole name, which the line cuts to 13 characters.
      {"./a-rather-long-name.$$$", "a-rather-~.$$$", 0, "a-rather-long-name.$$$ — ТАБЛО"},
      // A byte that is no UTF-8, and a control character, as '?'.
      {"x/\xFFqq\x01.$$$", "?qq?.$$$", 0, "?qq?.$$$ — ТАБЛО"},
      // "Сохранить как ..." empties the name for its field: the title keeps
      // the file's.
      {"MY.$$$", "", 1, "* MY.$$$ — ТАБЛО"},
  };
  for (const case_& c : cases) {
    files::file_state f;
    f.path = c.path;
    f.tek_file = c.tek_file;
    f.yes_edit = c.yes_edit;
    EXPECT_EQ(files::window_title(f), c.title) << "path " << c.path;
  }
}

// The bytes Xlib itself makes of these under a UTF-8 locale
// (Xutf8TextListToTextProperty, XCompoundTextStyle), so that every reader of
// WM_NAME reads what it reads of other programs.
TEST(desktop, compound_text_designates_latin1_cyrillic_and_utf8_as_xlib_does) {
  const std::string esc = "\x1B";
  struct case_ {
    const char* utf8;
    std::string ct;
  } cases[] = {
      {"", ""},
      {"ab.$$$", "ab.$$$"},
      {"* noname.$$$ — ТАБЛО",
       "* noname.$$$ " + esc + "%G\xE2\x80\x94" + esc + "%@ " + esc + "-L\xC2\xB0\xB1\xBB\xBE"},
      // Latin-1 is the right half at the start; each change is designated.
      {"é Ж é", "\xE9 " + esc + "-L\xB6 " + esc + "-A\xE9"},
      // ISO 8859-5's letters off Unicode's order: Ё, ў, џ and №.
      {"Ёўџ№", esc + "-L\xA1\xFE\xFF\xF0"},
      // Runs of what neither half holds in one UTF-8 segment each.
      {"—€Ѐ Ж", esc + "%G\xE2\x80\x94\xE2\x82\xAC\xD0\x80" + esc + "%@ " + esc + "-L\xB6"},
      {"a\tb\nc\x01\x7F\xC2\x85\xFF", "a\tb\nc????"},
  };
  for (const case_& c : cases) EXPECT_EQ(hex(host::compound_text(c.utf8)), hex(c.ct)) << c.utf8;
}

TEST(desktop, net_wm_icon_gives_each_picture_its_size_and_argb_pixels) {
  const std::vector<host::icon_image> images = {
      {1, {0x11, 0x22, 0x33, 0x44}},
      {2, {0, 0, 0, 0, 1, 2, 3, 4, 0xFF, 0x80, 0x01, 0xFE, 5, 6, 7, 8}},
      {2, {1, 2, 3, 4}},  // too few pixels for its size: left out
  };
  const std::vector<unsigned long> want = {1,          1,          0x44112233, 2,         2,
                                           0x00000000, 0x04010203, 0xFEFF8001, 0x08050607};
  EXPECT_EQ(host::net_wm_icon(images), want);
}

// The pixels of a PNG file as 8-bit RGBA; empty when it cannot be read.
std::vector<uint8_t> read_png(const std::string& path, int& size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  size = static_cast<int>(image.width);
  return image.width == image.height ? px : std::vector<uint8_t>{};
}

// The icons the build drew with mkicon for installing, at the window's
// sizes: what the window's icon must be. Empty when the build has none.
std::vector<host::icon_image> installed_icons() {
  std::vector<host::icon_image> out;
  const std::string tablo = test::built_program("tablo");
  const fs::path build =
      fs::path(tablo.empty() ? test::built_program("mkicon") : tablo).parent_path();
  for (const int size : icon::window_sizes) {
    const std::string n = std::to_string(size);
    int got = 0;
    std::vector<uint8_t> px =
        read_png((build / "icons" / (n + "x" + n) / "apps" / "tablo.png"), got);
    if (px.empty() || got != size) return {};
    out.push_back({size, std::move(px)});
  }
  return out;
}

class Desktop : public test::InTempDir {
 protected:
  // The window's titles in the order they came, each once: the title set
  // before each key wait, seen as the frame is shown.
  void follow_titles() {
    hh.on_present = [this](const gfx::Frame&, int64_t) {
      if (!hh.title.empty() && (titles.empty() || titles.back() != hh.title))
        titles.push_back(hh.title);
    };
  }

  int run(const std::string& file, const std::string& script) {
    app::options o;
    o.file = file;
    std::string error;
    EXPECT_TRUE(host::parse_script(script, o.keys, error)) << error;
    host::data = {};  // the real fonts, beside the test binary
    return app::run_headless(o, hh, out);
  }

  std::vector<std::string> titles;
  std::ostringstream out;
};

TEST_F(Desktop, scenario_the_title_follows_load_edit_save_undo_save_as_new_and_open) {
  write("START.$$$", std::string("xy\0", 3));
  follow_titles();
  const std::string script =
      "F2 \"a\" Esc "                                           // an edit
      "F1 Down Down Down Enter \"3048\" Enter "                 // saved under its name
      "F2 \"b\" Esc F2 Ctrl-Z Esc "                             // an edit, undone
      "F1 Down Down Down Down Enter \"3048\" \"OTHER\" Enter "  // saved as OTHER.$$$
      "F1 Enter "                                               // Новый
      "F2 \"c\" Esc "                                           // an edit
      "F1 Down Enter Right Enter Down Enter";  // open START.$$$, "Нет" to saving
  ASSERT_EQ(run("START.$$$", script), 0) << out.str();
  EXPECT_EQ(hh.script_left(), 0u);
  const std::vector<std::string> want = {
      "START.$$$ — ТАБЛО",   "* START.$$$ — ТАБЛО",  "START.$$$ — ТАБЛО",
      "* START.$$$ — ТАБЛО", "START.$$$ — ТАБЛО",    "OTHER.$$$ — ТАБЛО",
      "noname.$$$ — ТАБЛО",  "* noname.$$$ — ТАБЛО", "START.$$$ — ТАБЛО",
  };
  EXPECT_EQ(titles, want);
  EXPECT_EQ(read("OTHER.$$$"), "ay");
}

TEST_F(Desktop, scenario_the_window_icon_is_the_installed_icons_drawing_of_font_1) {
  ASSERT_EQ(run("", ""), 0) << out.str();
  ASSERT_EQ(hh.icon.size(), icon::window_sizes.size());
  // Drawn from the font file as mkicon draws the installed icons from it.
  std::vector<uint8_t> file;
  ASSERT_TRUE(host::read_file(host::data_file("fon1.fon"), file));
  icon::font_bytes font{};
  ASSERT_EQ(file.size(), font.size());
  std::copy(file.begin(), file.end(), font.begin());
  for (size_t i = 0; i < hh.icon.size(); ++i) {
    const int size = icon::window_sizes[i];
    EXPECT_EQ(hh.icon[i].size_px, size);
    EXPECT_TRUE(hh.icon[i].rgba == icon::draw(font, size)) << "size " << size;
  }
  // And those very files, where the build has drawn them.
  const std::vector<host::icon_image> installed = installed_icons();
  if (!installed.empty()) {
    EXPECT_TRUE(hh.icon == installed);
  }
}

// The editor with the desktop told: the marked block offered as the PRIMARY
// selection, the title at each key.
using InEditor = test::EditorFixture;

constexpr int C7 = key::ctrl_f7, R = key::right, L = key::left;

TEST_F(InEditor, a_marked_block_is_offered_as_readable_text_without_the_header_line) {
  // Text, a command with its operand, a font code, Cyrillic, a byte that
  // shows nothing; the block from the second byte to the one before last.
  const std::string bytes = cp("Привет ") + char(board::CMD_PAUSE) + cp("Табло №1") +
                            char(board::CMD_FONT2) + cp("ё") + '\x04' + "z!";
  app::telling_desktop tells;
  program(bytes);
  K keys = {R, C7};
  keys.insert(keys.end(), bytes.size() - 3, R);
  keys.push_back(C7);
  run_editor(keys);
  EXPECT_EQ(hh.primary,
            "ривет{20}\n"
            "{Пауза 1 секунда}\n"
            "Табло №1\n"
            "{FONT2}\n"
            "ё{04}z\n");
}

TEST_F(InEditor, the_offer_follows_the_block_and_is_never_made_twice_for_one_text) {
  struct case_ {
    const char* what;
    K keys;
    std::string primary;  // the text offered last
    int offers;           // how many times text was offered
  } cases[] = {
      {"no block: nothing", {R, R}, "", 0},
      // Each step of the marking offers the block as it grows.
      {"marked", {C7, R, R, C7}, "abc\n", 3},
      {"marked, a step back", {C7, R, R, L, C7}, "ab\n", 4},
      // Keys that leave the block's text as it is offer nothing again, so a
      // selection another program has taken since stays theirs.
      {"then the cursor moves", {C7, R, C7, R, R, key::left}, "ab\n", 2},
      // A key that changes the block's bytes offers the new text.
      {"then a byte of it typed over", {C7, R, C7, R, 'Q'}, "aQ\n", 3},
      // Unmarked (Esc in the marking), the last offer stays; marked anew,
      // the same text is offered again.
      {"given up", {C7, R, key::esc}, "ab\n", 2},
      {"given up, marked again", {C7, R, key::esc, C7, R, C7}, "ab\n", 4},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    app::telling_desktop tells;
    program("abcd");
    run_editor(c.keys);
    EXPECT_EQ(hh.primary, c.primary);
    EXPECT_EQ(hh.primaries, c.offers);
  }
}

// Inside the editor the title follows each key, not only once it closes.
TEST_F(InEditor, the_title_follows_each_key_of_the_editor_and_its_undo) {
  app::telling_desktop tells;
  files::fst.path = "X.$$$";
  files::fst.tek_file = "X.$$$";
  program("ab");
  editor::history::reset(true);
  std::vector<std::string> titles;
  hh.on_present = [&](const gfx::Frame&, int64_t) {
    if (titles.empty() || titles.back() != hh.title) titles.push_back(hh.title);
  };
  run_editor({'q', key::ctrl_z});
  const std::vector<std::string> want = {"X.$$$ — ТАБЛО", "* X.$$$ — ТАБЛО", "X.$$$ — ТАБЛО"};
  EXPECT_EQ(titles, want);
}

// ---- The real window ----------------------------------------------------

class DesktopWindow : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    xdotool_ = test::on_path("xdotool");
    xprop_ = test::on_path("xprop");
    if (tablo_.empty()) GTEST_SKIP() << "the window's program tablo was not built (no SDL)";
    if (test::on_path("Xvfb").empty())
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps installs it)";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    ASSERT_TRUE(x_.connect(server_.display())) << "no connection to " << server_.name();
  }

  void TearDown() override {
    program_.reset();
    server_.stop();
    InTempDir::TearDown();
  }

  // Runs a program of the machine on the display; its standard output.
  std::string run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    test::spawn_options o;
    o.env = env;
    o.env.push_back("DISPLAY=" + server_.name());
    o.capture_out = true;
    test::process p(args, o);
    const int status = p.wait(test::x_limit_ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << args[0] << " " << args[1] << ": " << status << " " << p.err();
    return p.out();
  }
  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    return run(args);
  }

  // The program in its window on a program file; returns once its window
  // is there.
  void start(const std::string& file) {
    test::spawn_options o;
    o.env = {"DISPLAY=" + server_.name(), "XDG_STATE_HOME=" + (dir_ / "state").string(),
             "SDL_AUDIODRIVER=dummy"};
    program_ = std::make_unique<test::process>(std::vector<std::string>{tablo_, file}, o);
    ASSERT_TRUE(program_->started());
    const std::string found = xdotool({"search", "--sync", "--class", "tablo"});
    ASSERT_FALSE(found.empty()) << "no window";
    window_ = static_cast<uint32_t>(std::stoul(found));
    xdotool({"windowfocus", "--sync", std::to_string(window_)});
  }

  // The window's property, its type's atom set in type; empty text when the
  // window has none.
  std::string property(const std::string& name, uint32_t& type) {
    const auto p = x_.get_property(window_, x_.atom(name));
    type = p ? p->type : 0;
    return p ? std::string(p->value.begin(), p->value.end()) : std::string();
  }

  // Waits until the window's _NET_WM_NAME reads title.
  void wait_for_title(const std::string& title) {
    uint32_t type = 0;
    std::string got;
    for (const int64_t end = test::wall_ms() + test::x_limit_ms;
         (got = property("_NET_WM_NAME", type)) != title;) {
      ASSERT_LT(test::wall_ms(), end) << "the title stayed \"" << got << "\"";
      ::poll(nullptr, 0, 20);
    }
  }

  std::string tablo_, xdotool_, xprop_;
  test::x_server server_;
  test::x_client x_;
  std::unique_ptr<test::process> program_;
  uint32_t window_ = 0;
};

TEST_F(DesktopWindow, the_title_is_utf8_string_and_compound_text_and_follows_an_edit) {
  if (xprop_.empty()) GTEST_SKIP() << "xprop is not installed (x11-utils; scripts/deps)";
  write("DEMO.$$$", std::string("Табло\0", 11));
  ASSERT_NO_FATAL_FAILURE(start("DEMO.$$$"));
  ASSERT_NO_FATAL_FAILURE(wait_for_title("DEMO.$$$ — ТАБЛО"));
  uint32_t type = 0;
  property("_NET_WM_NAME", type);
  EXPECT_EQ(type, x_.atom("UTF8_STRING"));
  property("WM_NAME", type);
  EXPECT_EQ(type, x_.atom("COMPOUND_TEXT"));
  // As Xlib reads it back, which is how window tools find a window by name.
  EXPECT_EQ(run({xprop_, "-id", std::to_string(window_), "WM_NAME"}, {"LC_ALL=C.UTF-8"}),
            "WM_NAME(COMPOUND_TEXT) = \"DEMO.$$$ — ТАБЛО\"\n");
  EXPECT_EQ(xdotool({"search", "--name", "^DEMO\\.\\$\\$\\$ — ТАБЛО$"}),
            std::to_string(window_) + "\n");
  xdotool({"key", "--delay", "250", "F2", "x"});
  ASSERT_NO_FATAL_FAILURE(wait_for_title("* DEMO.$$$ — ТАБЛО"));
  EXPECT_EQ(run({xprop_, "-id", std::to_string(window_), "WM_NAME"}, {"LC_ALL=C.UTF-8"}),
            "WM_NAME(COMPOUND_TEXT) = \"* DEMO.$$$ — ТАБЛО\"\n");
}

TEST_F(DesktopWindow, the_icon_is_on_the_window_in_every_size_as_installed) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_NO_FATAL_FAILURE(wait_for_title("noname.$$$ — ТАБЛО"));
  std::vector<host::icon_image> want = installed_icons();
  if (want.empty()) {
    // No installed icons in this build: the drawing of the fonts the window has.
    std::vector<uint8_t> file;
    ASSERT_TRUE(host::read_file(host::data_file("fon1.fon"), file));
    icon::font_bytes font{};
    std::copy_n(file.begin(), std::min(file.size(), font.size()), font.begin());
    want = icon::window_icon(font);
  }
  const auto p = x_.get_property(window_, x_.atom("_NET_WM_ICON"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, x_.atom("CARDINAL"));
  ASSERT_EQ(p->format, 32);
  // Each picture: its width, its height, then its pixels as 0xAARRGGBB.
  std::vector<host::icon_image> got;
  auto item = [&](size_t i) {
    const uint8_t* b = &p->value[4 * i];
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  };
  const size_t n = p->value.size() / 4;
  for (size_t i = 0; i + 2 <= n;) {
    const uint32_t w = item(i), h = item(i + 1);
    ASSERT_EQ(w, h);
    ASSERT_LE(i + 2 + w * h, n);
    host::icon_image im{static_cast<int>(w), {}};
    for (size_t k = 0; k < w * h; ++k) {
      const uint32_t argb = item(i + 2 + k);
      im.rgba.insert(im.rgba.end(),
                     {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                      static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)});
    }
    got.push_back(std::move(im));
    i += 2 + w * h;
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].size_px, want[i].size_px);
    EXPECT_TRUE(got[i].rgba == want[i].rgba) << "size " << want[i].size_px;
  }
}

TEST_F(DesktopWindow, primary_holds_the_marked_blocks_text_for_a_middle_click) {
  const std::string bytes = cp("Привет, ") + char(board::CMD_PAUSE) + cp("табло!");
  write("SHOW.$$$", bytes + '\0');
  ASSERT_NO_FATAL_FAILURE(start("SHOW.$$$"));
  ASSERT_NO_FATAL_FAILURE(wait_for_title("SHOW.$$$ — ТАБЛО"));
  // The editor, the block from the first byte over the command to "та".
  xdotool({"key", "--delay", "250", "F2", "ctrl+F7", "Right", "Right", "Right", "Right", "Right",
           "Right", "Right", "Right", "Right", "Right", "ctrl+F7"});
  const std::string want = "Привет,{20}\n{Пауза 1 секунда}\nта\n";
  std::string got;
  for (const int64_t end = test::wall_ms() + test::x_limit_ms;;) {
    const auto text = x_.selection("PRIMARY", "UTF8_STRING");
    got = text ? std::string(text->begin(), text->end()) : "(none)";
    if (got == want) break;
    ASSERT_LT(test::wall_ms(), end) << "PRIMARY holds " << got;
    ::poll(nullptr, 0, 50);
  }
  EXPECT_EQ(got, editor::selection_text(bytes.substr(0, 11)));
}

}  // namespace
