// Choosing the board's device in the window: the settings file's key
// rewritten, every other byte kept, and the file replaced whole; the
// chooser (F9) through the real main loop on a fake device tree; the
// device line beside the board window; and the device and the reason told
// in the window after " Нет связи с ТАБЛО!".
#include "screen/chooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "fake_devices.h"
#include "files.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/script.h"
#include "link/devices.h"
#include "link/scripted_line.h"
#include "link/settings.h"
#include "link/settings_write.h"
#include "shell/shell.h"
#include "ui/added_keys.h"
#include "ui/layout.h"
#include "ui/note_box.h"
#include "ui/texts.h"

namespace {

namespace fs = std::filesystem;
namespace vga = app::vga;

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Where the note box's lines of text start: the box is as wide as its
// widest line, in the middle of the screen.
int note_x(const std::vector<std::string>& lines) {
  size_t widest = cp("Нажмите любую клавишу").size();
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  return (640 - static_cast<int>(widest * 8 + 12)) / 2 + 6;
}

// ----- the settings file -----

TEST(settings_write, only_the_keys_value_changes_and_a_missing_key_goes_to_the_top_level) {
  struct case_ {
    const char* what;
    std::string text, key, value, want;
  } cases[] = {
      {"the key there", "com1 = \"/dev/ttyS0\"\n", "com1", "/dev/ttyUSB0",
       "com1 = \"/dev/ttyUSB0\"\n"},
      {"odd spacing, a literal string and a comment, all kept",
       "# mine\n  com1\t=   '/dev/ttyS0'   # the old PC\ncom2=\"b\"\n", "com1", "/dev/ttyUSB0",
       "# mine\n  com1\t=   \"/dev/ttyUSB0\"   # the old PC\ncom2=\"b\"\n"},
      {"a quoted key", "\"com1\" = \"x\" #c\n", "com1", "y", "\"com1\" = \"y\" #c\n"},
      {"com2 beside com1", "com1 = \"a\"\ncom2 = \"b\"\n", "com2", "c",
       "com1 = \"a\"\ncom2 = \"c\"\n"},
      {"absent: after the last key of the top level",
       "com2 = \"/dev/ttyS1\"\n\n[boards.shop]\nport = \"tcp://a:1\"\n", "com1", "/dev/ttyUSB0",
       "com2 = \"/dev/ttyS1\"\ncom1 = \"/dev/ttyUSB0\"\n\n[boards.shop]\nport = \"tcp://a:1\"\n"},
      {"commented out: a comment, left as it is",
       "# com1 = \"/dev/ttyS0\"\ncom2 = \"b\" # com1 = \"x\"\n", "com1", "new",
       "# com1 = \"/dev/ttyS0\"\ncom2 = \"b\" # com1 = \"x\"\ncom1 = \"new\"\n"},
      {"only in a table: that key is the table's", "[boards.a]\ncom1 = \"x\"\n", "com1", "new",
       "com1 = \"new\"\n\n[boards.a]\ncom1 = \"x\"\n"},
      {"before the first table and the comments above its header",
       "# tablo settings\n\n# the shop's board\n[boards.shop]\nport = \"p\"\n", "com1", "new",
       "# tablo settings\n\ncom1 = \"new\"\n\n# the shop's board\n[boards.shop]\nport = \"p\"\n"},
      {"an empty file", "", "com1", "new", "com1 = \"new\"\n"},
      {"comments only", "# nothing yet\n", "com1", "new", "# nothing yet\ncom1 = \"new\"\n"},
      {"no last line end", "com2 = \"b\"", "com1", "new", "com2 = \"b\"\ncom1 = \"new\""},
      {"the file's own line ends", "com2 = \"b\"\r\n[t]\r\nx = 1\r\n", "com1", "new",
       "com2 = \"b\"\r\ncom1 = \"new\"\r\n[t]\r\nx = 1\r\n"},
      {"a byte order mark, then a table", "\xEF\xBB\xBF[t]\n", "com1", "new",
       "\xEF\xBB\xBF"
       "com1 = \"new\"\n\n[t]\n"},
      {"an array over lines, its rows no table headers",
       "list = [\n  [1, 2], # a ] in a comment\n  \"]\",\n]\ncom1 = 'x'\n[t]\n", "com1", "new",
       "list = [\n  [1, 2], # a ] in a comment\n  \"]\",\n]\ncom1 = \"new\"\n[t]\n"},
      {"a multi-line string, its lines no statements",
       "note = '''\n[not a table]\ncom1 = \"no\"\n'''\n", "com1", "new",
       "note = '''\n[not a table]\ncom1 = \"no\"\n'''\ncom1 = \"new\"\n"},
      {"a value of several lines, replaced whole",
       "com1 = \"\"\"\n/dev/ttyS0\"\"\"  # kept\n# end\n", "com1", "new",
       "com1 = \"new\"  # kept\n# end\n"},
      {"a dotted key is not the key", "com1.x = 1\n", "com1", "new",
       "com1.x = 1\ncom1 = \"new\"\n"},
      {"a broken line before ends at its line end", "com2 = \"unclosed\ncom1 = \"x\"\n", "com1",
       "new", "com2 = \"unclosed\ncom1 = \"new\"\n"},
      {"the value escaped", "", "com1", "/dev/we\"ird\\name\t",
       "com1 = \"/dev/we\\\"ird\\\\name\\t\"\n"},
      {"a network address", "com1 = \"/dev/ttyS0\"\n", "com1", "rfc2217://[::1]:2217",
       "com1 = \"rfc2217://[::1]:2217\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lnk::with_setting(c.text, c.key, c.value), c.want);
  }
}

class settings_file : public test::InTempDir {};

TEST_F(settings_file,
       the_file_is_replaced_whole_its_mode_kept_and_a_new_one_made_as_the_umask_says) {
  std::string error;
  // An existing file: its other lines and its mode kept, nothing left beside it.
  write("tablo.toml", "# mine\ncom1 = \"/dev/ttyS0\"\n[boards.a]\nport = \"x\"\n");
  ASSERT_EQ(::chmod("tablo.toml", 0640), 0);
  ASSERT_TRUE(lnk::keep_setting("tablo.toml", "com1", "/dev/ttyUSB0", error)) << error;
  EXPECT_EQ(read("tablo.toml"), "# mine\ncom1 = \"/dev/ttyUSB0\"\n[boards.a]\nport = \"x\"\n");
  struct stat st {};
  ASSERT_EQ(::stat("tablo.toml", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

  // None yet, nor its directories: made, the file 0666 less the umask.
  const mode_t old_mask = ::umask(027);
  const bool made = lnk::keep_setting("config/tablo/tablo.toml", "com2", "/dev/ttyACM0", error);
  ::umask(old_mask);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(read("config/tablo/tablo.toml"), "com2 = \"/dev/ttyACM0\"\n");
  ASSERT_EQ(::stat("config/tablo/tablo.toml", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat("config/tablo", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Through a symbolic link: the file it ends at is replaced, the link stays.
  write("real.toml", "com2 = \"b\"\n");
  fs::create_symlink("real.toml", "link.toml");
  ASSERT_TRUE(lnk::keep_setting("link.toml", "com1", "a", error)) << error;
  EXPECT_TRUE(fs::is_symlink("link.toml"));
  EXPECT_EQ(read("real.toml"), "com2 = \"b\"\ncom1 = \"a\"\n");
}

TEST_F(settings_file, a_file_that_cannot_be_written_is_told_and_left_as_it_was) {
  struct case_ {
    const char* what;
    std::string path, line;  // the line's end after "in the settings file PATH: "
    bool needs_a_user;       // root may write anyway
  } cases[] = {
      {"a directory where the file goes", "adir", "it is not a regular file.", false},
      {"a file where its directory goes", "afile/tablo.toml", "Not a directory.", false},
      {"a file where a directory above it goes", "afile/tablo/tablo.toml", "Not a directory.",
       false},
      {"a directory the user may not write", "locked/tablo.toml", "Permission denied.", true},
  };
  fs::create_directory("adir");
  write("afile", "x");
  fs::create_directory("locked");
  write("locked/tablo.toml", "com1 = \"old\"\n");
  ASSERT_EQ(::chmod("locked", 0555), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_a_user && ::geteuid() == 0) continue;
    std::string error;
    EXPECT_FALSE(lnk::keep_setting(c.path, "com1", "/dev/ttyUSB0", error));
    EXPECT_EQ(error, "Could not keep com1 = \"/dev/ttyUSB0\" in the settings file " + c.path +
                         ": " + c.line);
  }
  EXPECT_EQ(read("locked/tablo.toml"), "com1 = \"old\"\n");
  ::chmod("locked", 0755);
  std::string error;
  EXPECT_FALSE(lnk::keep_setting("", "com1", "x", error));
  EXPECT_EQ(error,
            "Could not keep com1 = \"x\": no settings file (neither XDG_CONFIG_HOME nor HOME names "
            "a directory).");
  EXPECT_FALSE(lnk::keep_setting("t.toml", "com1", "/dev/tty\xFF", error));
  EXPECT_FALSE(fs::exists("t.toml"));
}

// ----- the chooser -----

TEST(device_choice, a_network_address_has_the_form_tcp_or_rfc2217_host_and_port) {
  struct case_ {
    const char* text;
    bool ok;
  } cases[] = {
      {"tcp://127.0.0.1:4001", true}, {"rfc2217://board.example.org:2217", true},
      {"tcp://[::1]:7000", true},     {"tcp://ser2net-1_hall:65535", true},
      {"tcp://host:1", true},         {"tcp://host", false},
      {"tcp://:4001", false},         {"tcp://host:0", false},
      {"tcp://host:65536", false},    {"tcp://host:04001", false},
      {"tcp://host:40a1", false},     {"tcp://ho st:4001", false},
      {"udp://host:4001", false},     {"TCP://host:4001", false},
      {"host:4001", false},           {"tcp://[zz]:4001", false},
      {"tcp://host:4001/x", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::address_form(c.text), c.ok) << c.text;
}

TEST(device_choice, the_lines_on_a_device_say_what_it_is_who_may_open_it_and_the_remedy) {
  lnk::serial_device d;
  d.path = "/dev/ttyUSB0";
  d.driver = "ftdi_sio";
  d.usb_id = "0403:6001";
  d.access.group = "dialout";
  d.access.owner = "root";
  d.access.mode = "crw-rw----";
  struct case_ {
    lnk::denial why;
    bool console;
    const char *second, *third;
  } cases[] = {
      {lnk::denial::none, false, "Доступ есть", ""},
      {lnk::denial::none, true, "Доступ есть; на нём консоль системы!", ""},
      {lnk::denial::not_in_group, false, "Нет доступа: вы не в группе dialout",
       "sudo usermod -aG dialout $USER, и войти заново"},
      {lnk::denial::not_in_group_yet, false, "Нет доступа: войдите заново (группа dialout)",
       "или: newgrp dialout"},
      {lnk::denial::group_mode, false, "Нет доступа: группе dialout нельзя (crw-rw----)",
       "sudo chmod g+rw /dev/ttyUSB0"},
      {lnk::denial::owner_mode, false, "Нет доступа: права crw-rw---- (вы владелец)",
       "chmod u+rw /dev/ttyUSB0"},
      {lnk::denial::owner_only, false, "Нет доступа: только для root (crw-rw----)",
       "нужно правило udev: группа dialout, права 0660"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    d.access.why = c.why;
    d.access.may = c.why == lnk::denial::none;
    d.console = c.console;
    const auto l = app::device_lines(d);
    EXPECT_EQ(l[0], "/dev/ttyUSB0  ftdi_sio  0403:6001");
    EXPECT_EQ(l[1], cp(c.second));
    EXPECT_EQ(l[2], cp(c.third));
  }
}

// The keys we added take no key of the system's own on the screens where
// they act, nor one another's.
TEST(added_keys, no_key_we_added_is_one_the_system_or_another_added_key_takes_there) {
  const std::vector<int> main_keys = {key::f1, key::f2, key::f3, key::f4, key::f10, key::alt_x};
  const std::vector<int> editor_keys = {
      key::up,     key::down,    key::left,    key::right, key::home, key::end, key::backspace,
      key::del,    key::ins,     key::f5,      key::f6,    key::f7,   key::f8,  key::ctrl_f7,
      key::ctrl_d, key::ctrl_f8, key::ctrl_f9, key::esc,   key::enter};
  for (const app::added_key& k : app::added_keys) {
    SCOPED_TRACE(std::string(k.name));
    std::vector<int> taken;
    if (k.place != app::key_place::editor)
      taken.insert(taken.end(), main_keys.begin(), main_keys.end());
    if (k.place != app::key_place::main_screen)
      taken.insert(taken.end(), editor_keys.begin(), editor_keys.end());
    EXPECT_EQ(std::count(taken.begin(), taken.end(), k.code), 0);
    for (const app::added_key& other : app::added_keys)
      if (&other != &k && other.code == k.code) {
        // Two of one code must act on screens apart.
        auto everywhere = [](app::key_place p) {
          return p == app::key_place::window || p == app::key_place::every;
        };
        EXPECT_TRUE(other.place != k.place && !everywhere(other.place) && !everywhere(k.place));
      }
    EXPECT_FALSE(k.why.empty());
  }
  // The main loop finds F9 there, and nothing for a key of the editor's.
  ASSERT_NE(app::added_key_on(app::key_place::main_screen, key::f9), nullptr);
  EXPECT_EQ(app::added_key_on(app::key_place::main_screen, key::f9)->work,
            app::key_work::choose_device);
  EXPECT_EQ(app::added_key_on(app::key_place::main_screen, key::ctrl_z), nullptr);
  EXPECT_EQ(app::added_key_on(app::key_place::editor, key::f9), nullptr);
}

// The chooser through the real main loop on a fake tree of two devices (one
// with a by-id link), the settings file in a directory of the test's own.
class chooser_run : public test::Fixture {
 protected:
  chooser_run()
      : tree_("chooser"),
        dev_("TABLO_DEV_ROOT", tree_.dev().c_str()),
        sys_("TABLO_SYSFS_ROOT", tree_.sys().c_str()),
        config_("XDG_CONFIG_HOME", (tree_.dev() + "/../config").c_str()) {
    tree_.node("ttyUSB0", 0666);
    tree_.node("ttyACM0", 0666);
    link_ = tree_.by_id("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    acm_ = tree_.dev() + "/ttyACM0";
    settings_ = tree_.dev() + "/../config/tablo/tablo.toml";
  }

  // The start-up reset points the settings at a place that is not there;
  // this fixture's own settings directory is put back after it.
  void SetUp() override { fresh(); }
  void fresh() {
    test::Fixture::fresh();
    ::setenv("XDG_CONFIG_HOME", (tree_.dev() + "/../config").c_str(), 1);
  }

  // Runs the program over script; the screen at its end.
  gfx::Frame run(const std::string& script, std::string* err_text = nullptr) {
    app::options o;
    std::string error;
    EXPECT_TRUE(host::parse_script(script, o.keys, error)) << error;
    hh.script(o.keys);
    gfx::Frame last;
    bool ended = false;
    hh.on_end = [&] {
      last = gfx::screen;
      ended = true;
    };
    std::ostringstream err;
    EXPECT_THROW(app::tablo_main(o, hh, err), host::script_end);
    EXPECT_TRUE(ended);
    if (err_text) *err_text = err.str();
    return last;
  }
  // The main screen as it stands with com1 behind COM1, in a fresh run
  // with no settings file.
  gfx::Frame main_screen_with(const std::string& com1) {
    fresh();
    lnk::port.com1 = com1;
    test::env_var none("XDG_CONFIG_HOME", (tree_.dev() + "/../no-config").c_str());
    return run("");
  }
  std::string settings() const { return test::read_file(settings_); }
  // The list's row k, in colour fg.
  static std::string row(int k, int fg, int n = 56) {
    return test::text_at(94, 67 + 10 * k, n, fg);
  }

  test::fake_devices tree_;
  test::env_var dev_, sys_, config_;
  std::string link_, acm_, settings_;
};

TEST_F(chooser_run, scenario_enter_puts_the_device_behind_the_com_chosen_and_keeps_it_in_the_file) {
  struct case_ {
    const char* script;
    int com;
    std::string* device;
  } cases[] = {
      {"F9 Enter", 1, &link_},      // the first in the list: by its by-id link
      {"F9 Down Enter", 1, &acm_},  // the second
      {"F10 F9 Down Enter", 2, &acm_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fresh();
    fs::remove(settings_);
    const gfx::Frame after = run(c.script);
    const std::string other = "/nonexistent/tablo-test-port";
    EXPECT_EQ(lnk::port.com1, c.com == 1 ? *c.device : other);
    EXPECT_EQ(lnk::port.com2, c.com == 2 ? *c.device : other);
    EXPECT_EQ(settings(), "com" + std::to_string(c.com) + " = \"" + *c.device + "\"\n");
    if (c.com == 1) {
      // The list gone, and the screen as a run with that device shows it.
      const gfx::Frame want = main_screen_with(*c.device);
      EXPECT_TRUE(after.px == want.px);
    }
  }
  // A file there already: its other lines kept.
  fresh();
  test::write_file(settings_,
                   "# mine\ncom1 = \"/nonexistent/the-pcs\" # the PC's\n\n[boards.a]\nport = "
                   "\"COM2\"\n");
  std::string said;
  run("F9 Down Enter", &said);
  EXPECT_EQ(said, "");
  EXPECT_EQ(settings(),
            "# mine\ncom1 = \"" + acm_ + "\" # the PC's\n\n[boards.a]\nport = \"COM2\"\n");
}

TEST_F(chooser_run, scenario_the_list_shows_each_device_by_its_name_and_access) {
  fresh();
  const gfx::Frame f = run("F9 Down");
  gfx::screen = f;
  EXPECT_EQ(row(0, vga::white, 19), cp("Устройство для COM1"));
  EXPECT_EQ(row(3, vga::white),
            std::string("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").append(5, ' ') + cp("да") +
                std::string(5, ' '));
  const std::string acm = lnk::shown_device(acm_, 47);
  // The highlight on the second row: white on magenta.
  EXPECT_EQ(row(4, vga::white),
            acm + std::string(49 - acm.size(), ' ') + cp("да") + std::string(5, ' '));
  EXPECT_EQ(f.at(94, 67 + 40), vga::magenta);
  EXPECT_EQ(f.at(94, 67 + 30), vga::green);
  EXPECT_EQ(row(11, vga::white, 6), cp("Сеть: "));
  EXPECT_EQ(row(12, vga::black, 25), lnk::shown_device(acm_, 56).substr(0, 25));
}

// F12 names F9 among the main screen's keys, in the order of the function keys.
TEST_F(chooser_run, scenario_f12_on_the_main_screen_names_f9) {
  fresh();
  gfx::screen = run("F12");
  const std::vector<std::string> lines =
      app::key_list(app::texts::main_keys, app::key_place::main_screen, 12);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[4], cp("F9          устройство для COM"));
  EXPECT_EQ(lines[5], cp("F10         COM1 / COM2"));
  EXPECT_EQ(lines[8], cp("Alt-X       выход"));
  EXPECT_EQ(lines[9], cp("Мышь        кнопки, строки меню"));
  // The box as key_help draws it: in the middle, black on light cyan.
  size_t widest = cp("      Нажмите любую клавишу").size();
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const int dx = static_cast<int>(widest) * 8 + 12;
  const int dy = static_cast<int>(lines.size() + 2) * 10 + 12;
  const int x = (640 - dx) / 2 + 6, y = (480 - dy) / 2 + 7;
  for (size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(test::text_at(x, y + 10 * static_cast<int>(k), static_cast<int>(lines[k].size()),
                            vga::black),
              lines[k]);
}

// More devices than rows: the list scrolls with the highlight, down and up.
TEST_F(chooser_run, scenario_the_list_scrolls_to_keep_the_highlight_in_its_eight_rows) {
  for (int n = 1; n < 10; ++n) tree_.node("ttyUSB1" + std::to_string(n), 0666);
  // The list: the by-id link, ttyUSB11 ... ttyUSB19, ttyACM0: 11 devices.
  auto shown = [&](const std::string& node) {
    return lnk::shown_device(tree_.dev() + "/" + node, 47);
  };
  struct case_ {
    const char* script;
    int first_row_node;  // the ttyUSB1N in the first row; 0 for the by-id link
    int highlighted_row;
    std::string taken;  // by Enter
  } cases[] = {
      {"F9 Down Down Down Down Down Down Down", 0, 7, "ttyUSB17"},
      {"F9 Down Down Down Down Down Down Down Down", 1, 7, "ttyUSB18"},
      {"F9 Down Down Down Down Down Down Down Down Down Down", 3, 7, "ttyACM0"},
      {"F9 Down Down Down Down Down Down Down Down Down Down Up Up Up Up Up Up Up Up", 2, 0,
       "ttyUSB12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fresh();
    fs::remove(settings_);
    gfx::screen = run(c.script);
    const std::string first = c.first_row_node == 0
                                  ? std::string("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
                                  : shown("ttyUSB1" + std::to_string(c.first_row_node));
    EXPECT_EQ(row(3, vga::white, static_cast<int>(first.size())), first);
    EXPECT_EQ(gfx::screen.at(94, 67 + 10 * (3 + c.highlighted_row)), vga::magenta);
    for (int r = 0; r < 8; ++r) {
      if (r != c.highlighted_row) {
        EXPECT_EQ(gfx::screen.at(94, 67 + 10 * (3 + r)), vga::green) << r;
      }
    }
    fresh();
    run(std::string(c.script) + " Enter");
    EXPECT_EQ(lnk::port.com1, tree_.dev() + "/" + c.taken);
  }
}

TEST_F(chooser_run, scenario_esc_takes_the_list_back_with_nothing_changed) {
  fresh();
  const gfx::Frame after = run("F9 Down \"tcp://x\" Esc");
  EXPECT_EQ(lnk::port.com1, "/nonexistent/tablo-test-port");
  EXPECT_FALSE(fs::exists(settings_));
  const gfx::Frame want = main_screen_with("/nonexistent/tablo-test-port");
  EXPECT_TRUE(after.px == want.px);
}

TEST_F(chooser_run, scenario_the_list_says_when_the_environment_names_the_device) {
  const std::string notice = cp("TABLO_COM1 задан: при запуске он важнее файла");
  fresh();
  gfx::screen = run("F9");
  EXPECT_EQ(rtrim(row(15, vga::yellow)), "");
  {
    fresh();
    // Set after fresh(), which unsets it.
    test::env_var com1("TABLO_COM1", "/nonexistent/from-the-environment");
    gfx::screen = run("F9");
    EXPECT_EQ(rtrim(row(15, vga::yellow)), notice);
    EXPECT_EQ(row(1, vga::white, 41), cp("Сейчас: ") + "/nonexistent/from-the-environment");
    // Taken all the same, for this run, and kept in the file.
    fresh();
    ::setenv("TABLO_COM1", "/nonexistent/from-the-environment", 1);
    run("F9 Down Enter");
    EXPECT_EQ(lnk::port.com1, acm_);
    EXPECT_EQ(settings(), "com1 = \"" + acm_ + "\"\n");
    // COM2 is not named by it.
    fresh();
    ::setenv("TABLO_COM1", "/nonexistent/from-the-environment", 1);
    gfx::screen = run("F10 F9");
    EXPECT_EQ(rtrim(row(15, vga::yellow)), "");
  }
}

TEST_F(chooser_run, scenario_a_network_address_is_typed_on_its_line_and_taken_when_of_its_form) {
  struct case_ {
    const char* script;
    const char* taken;  // nullptr: the list stays, telling the form
  } cases[] = {
      {"F9 Down Down \"tcp://127.0.0.1:4001\" Enter", "tcp://127.0.0.1:4001"},
      // Typed on a device's row, it goes to the network line.
      {"F9 \"rfc2217://board.local:2217\" Enter", "rfc2217://board.local:2217"},
      {"F9 \"tcp://hostX\" Backspace \":7000\" Enter", "tcp://host:7000"},
      {"F9 \"tcp://x\" Enter", nullptr},
      {"F9 Down Down Enter", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fresh();
    fs::remove(settings_);
    gfx::screen = run(c.script);
    if (c.taken) {
      EXPECT_EQ(lnk::port.com1, c.taken);
      EXPECT_EQ(settings(), std::string("com1 = \"") + c.taken + "\"\n");
    } else {
      EXPECT_EQ(lnk::port.com1, "/nonexistent/tablo-test-port");
      EXPECT_FALSE(fs::exists(settings_));
      EXPECT_EQ(rtrim(row(14, vga::yellow)), cp("Адрес не того вида"));
      EXPECT_EQ(row(12, vga::black, 35), cp("Адрес платы в сети: tcp://УЗЕЛ:ПОРТ"));
    }
  }
  // An address behind the port opens the list on the network line.
  fresh();
  lnk::port.com1 = "tcp://127.0.0.1:4001";
  gfx::screen = run("F9");
  EXPECT_EQ(row(11, vga::white, 27), cp("Сеть: ") + "tcp://127.0.0.1:4001_");
}

TEST_F(chooser_run, scenario_a_choice_that_cannot_be_kept_is_told_and_taken_for_the_run) {
  fresh();
  // Its directory a link to none: the file cannot be made there.
  fs::create_directories(tree_.dev() + "/../config");
  fs::create_symlink("nowhere", tree_.dev() + "/../config/tablo");
  std::string err;
  gfx::screen = run("F9 Down Enter", &err);
  const std::string line = "Could not keep com1 = \"" + acm_ + "\" in the settings file " +
                           settings_ + ": No such file or directory.";
  EXPECT_EQ(err, line + "\n");
  EXPECT_EQ(lnk::port.com1, acm_);
  // The note box: the line's words in the window.
  const std::vector<std::string> lines = app::wrapped(line, 72);
  ASSERT_GE(lines.size(), 2u);
  for (size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(test::text_at(note_x(lines), 167 + 10 * static_cast<int>(k),
                            static_cast<int>(lines[k].size()), vga::yellow),
              lines[k]);
}

// The device line: the device behind the COM chosen, beside the board window.
TEST_F(chooser_run, scenario_the_device_line_names_the_device_of_the_com_chosen) {
  struct case_ {
    const char* script;
    std::string com1, line;
  } cases[] = {
      {"", "/dev/ttyUSB0", "COM1: /dev/ttyUSB0    "},
      {"", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       "COM1: usb-FTDI_FT232R~"},
      {"", "tcp://board-in-the-hall:4001", "COM1: tcp://boar~:4001"},
      {"F10", "/dev/ttyUSB0", "COM2: /nonexistent/ta~"},
      {"F10 F10", "/dev/ttyUSB0", "COM1: /dev/ttyUSB0    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fresh();
    lnk::port.com1 = c.com1;
    const gfx::Frame f = run(c.script);
    gfx::screen = f;
    EXPECT_EQ(test::text_at(370, 376, 22, vga::light_cyan), c.line);
    // Light cyan on the main screen's dark grey, and nothing else there.
    for (int y = 376; y < 384; ++y)
      for (int x = 370; x < 370 + 22 * 8; ++x)
        ASSERT_TRUE(f.at(x, y) == vga::light_cyan || f.at(x, y) == vga::dark_grey) << x << "," << y;
  }
}

// After the box of the link, a box of its own tells the device and the
// reason in the words of the terminal's line, for a window started from
// the desktop's menu, which has no terminal; both boxes then gone.
TEST_F(chooser_run, scenario_after_no_connection_the_window_tells_the_device_and_the_reason) {
  struct case_ {
    const char* what;
    bool silent_board;  // the device opens and nothing answers; else there is none
    std::string words;
  } cases[] = {
      {"no device", false,
       "Cannot open the board's line COM1: /nonexistent/tablo-test-port: No such file or "
       "directory."},
      {"no answer", true, "The board on COM1 (scripted-COM1) did not answer within 3 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    lnk::ScriptedLine line;
    if (c.silent_board) {
      lnk::set_line(&line);
      lnk::port.com1 = "scripted-COM1";
    }
    std::string err;
    gfx::screen = run("F3 \"3048\" Enter", &err);
    EXPECT_EQ(err, c.silent_board ? "" : c.words + "\n");
    const std::vector<std::string> lines = app::wrapped(c.words, 72);
    const int x = note_x(lines);
    for (size_t k = 0; k < lines.size(); ++k)
      EXPECT_EQ(test::text_at(x, 167 + 10 * static_cast<int>(k), static_cast<int>(lines[k].size()),
                              vga::yellow),
                lines[k]);
    EXPECT_EQ(gfx::screen.at(x - 6, 160), vga::red);

    // One key more closes it: the main screen as it was.
    fresh();
    if (c.silent_board) {
      lnk::set_line(&line);
      lnk::port.com1 = "scripted-COM1";
    }
    const gfx::Frame after = run("F3 \"3048\" Enter Enter");
    const gfx::Frame want = main_screen_with(c.silent_board ? "scripted-COM1" : lnk::port.com1);
    EXPECT_TRUE(after.px == want.px);
    lnk::set_line(nullptr);
  }
}

}  // namespace
