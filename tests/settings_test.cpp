// The settings: the settings files (the user's over the system's, or the
// one --config names) and the environment over them, read as far as they
// can be; a malformed file told with its line, in a box in the window and
// with status 1 on the command line; --port NAME for the boards they name.
// Every file is the test's own: the user's and the system's settings files
// are pointed into the test's directory, never at the machine's.
#include "link/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "cli/cli.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/config_file.h"
#include "link/port_state.h"
#include "saves.h"
#include "shell/shell.h"
#include "tools/lib/boardsim.h"
#include "ui/layout.h"

namespace {

namespace fs = std::filesystem;
namespace vga = app::vga;

using test::env_var;

// Each text replaced by its place in text, {u} by the user's file and {s}
// by the system's.
std::string placed(std::string text, const std::string& user, const std::string& system) {
  for (auto [mark, by] : {std::pair{"{u}", &user}, std::pair{"{s}", &system}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, 3, *by);
  return text;
}

class settings : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    fs::create_directories(dir_ / "config/tablo");
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("TABLO_SYSTEM_CONFIG", system_file().c_str(), 1);
  }

  std::string user_file() const { return (dir_ / "config/tablo/tablo.toml").string(); }
  std::string system_file() const { return (dir_ / "system.toml").string(); }

  // The user's and the system's files hold these texts; nullptr: there is none.
  void files(const char* user, const char* system) {
    fs::remove(user_file());
    fs::remove(system_file());
    if (user) write(user_file(), user);
    if (system) write(system_file(), system);
  }

  // The link's settings as at start-up.
  static void start() {
    lnk::port = {};
    lnk::boards = {};
    lnk::plans = {};
    lnk::serve = {};
    lnk::mqtt.reset();
    lnk::messages = {};
    lnk::config_override.clear();
  }

  // The boards read, as "name=port name=port".
  static std::string boards() {
    std::string s;
    for (const auto& [name, port] : lnk::boards) s += (s.empty() ? "" : " ") + name + "=" + port;
    return s;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

TEST_F(settings, files_are_read_as_far_as_they_can_be_and_every_fault_told_with_its_line) {
  struct case_ {
    const char* what;
    const char *user, *system;  // nullptr: no such file
    const char *com1, *com2, *boards;
    int failed_line;                // the first error's line; -1: no error
    const char* failed_file;        // "{u}" or "{s}"
    std::vector<const char*> told;  // each line of the notes begins so
  } cases[] = {
      {"no file at all", nullptr, nullptr, "/dev/ttyS0", "/dev/ttyS1", "", -1, "", {}},
      {"the user's file",
       "# the boards of the hall\n"
       "com1 = \"/dev/ttyUSB0\"\n"
       "com2 = \"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0\"\n"
       "\n"
       "[boards.hall]\n"
       "port = \"COM2\"\n"
       "[boards.gate-2_B]\n"
       "port = \"rfc2217://192.0.2.7:2217\"\n"
       "[boards.shop]\n"
       "port = 'tcp://[::1]:4001'\n",
       nullptr,
       "/dev/ttyUSB0",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0",
       "gate-2_B=rfc2217://192.0.2.7:2217 hall=COM2 shop=tcp://[::1]:4001",
       -1,
       "",
       {}},
      {"the system's file alone",
       nullptr,
       "com2 = \"/dev/ttyACM0\"\n[boards.hall]\nport = \"com1\"\n",
       "/dev/ttyS0",
       "/dev/ttyACM0",
       "hall=com1",
       -1,
       "",
       {}},
      {"the user's keys over the system's, the system's where the user sets none",
       "com2 = \"/dev/user2\"\n[boards.hall]\nport = \"COM2\"\n",
       "com1 = \"/dev/system1\"\ncom2 = \"/dev/system2\"\n"
       "[boards.hall]\nport = \"/dev/system-hall\"\n[boards.old]\nport = \"COM1\"\n",
       "/dev/system1",
       "/dev/user2",
       "hall=COM2 old=COM1",
       -1,
       "",
       {}},
      {"unknown keys are told and ignored",
       "com1 = \"/dev/ttyUSB0\"\ncolour = \"red\"\n[boards.hall]\nport = \"COM2\"\nspeed = 9600\n"
       "[screen]\nsize = 2\n",
       nullptr,
       "/dev/ttyUSB0",
       "/dev/ttyS1",
       "hall=COM2",
       -1,
       "",
       {"{u}:2:1: warning: unknown key 'colour' ignored\n",
        "{u}:5:1: warning: unknown key 'speed' of board hall ignored\n",
        "{u}:6:2: warning: unknown key 'screen' ignored\n"}},
      {"a syntax error: what stands before its line counts, nothing after",
       "com1 = \"/dev/ttyUSB0\"\n\ncom2 = /dev/ttyS9\n[boards.hall]\nport = \"COM2\"\n",
       nullptr,
       "/dev/ttyUSB0",
       "/dev/ttyS1",
       "",
       3,
       "{u}",
       {"{u}:3:"}},
      {"board names are slugs, and neither COM1 nor COM2",
       "[boards.\"front door\"]\nport = \"COM1\"\n[boards.hall]\nport = \"COM2\"\n"
       "[boards.com1]\nport = \"/dev/x\"\n[boards.\"дверь\"]\nport = \"COM1\"\n"
       "[boards.\"\"]\nport = \"COM1\"\n",
       nullptr,
       "/dev/ttyS0",
       "/dev/ttyS1",
       "hall=COM2",
       1,
       "{u}",
       {"{u}:1:9: a board's name is made of letters a-z, A-Z, digits, '_' and '-', and is not "
        "COM1 or COM2, not 'front door'\n",
        "{u}:5:9: a board's name is made of letters a-z, A-Z, digits, '_' and '-', and is not "
        "COM1 or COM2, not 'com1'\n",
        "{u}:7:9: a board's name is made of letters a-z, A-Z, digits, '_' and '-', and is not "
        "COM1 or COM2, not 'дверь'\n",
        "{u}:9:9: a board's name is made of letters a-z, A-Z, digits, '_' and '-', and is not "
        "COM1 or COM2, not ''\n"}},
      {"the access code is refused wherever it stands, and the rest counts",
       "com1 = \"/dev/ttyUSB0\"\naccess_code = \"9876\"\n[boards.hall]\nport = \"COM2\"\n"
       "code = 9876\n[boards.code]\nport = \"COM1\"\n",
       nullptr,
       "/dev/ttyUSB0",
       "/dev/ttyS1",
       "hall=COM2",
       2,
       "{u}",
       {"{u}:2:1: the access code is never kept in the settings file: set TABLO_ACCESS_CODE, or "
        "give tablo send a code file of your own (--code-file FILE, chmod 600)\n",
        "{u}:5:1: the access code is never kept", "{u}:6:9: the access code is never kept"}},
      {"a line of the access code that is no TOML is never quoted",
       "Code 9876\n",
       nullptr,
       "/dev/ttyS0",
       "/dev/ttyS1",
       "",
       1,
       "{u}",
       {"{u}:1:1: the access code is never kept in the settings file"}},
      {"a line that names the code somewhere is never quoted either",
       "com1 = \"/dev/ttyUSB0\"\nx = { code = 9876 9 }\n",
       nullptr,
       "/dev/ttyUSB0",
       "/dev/ttyS1",
       "",
       2,
       "{u}",
       {"{u}:2:19: this line is not TOML\n"}},
      {"devices are strings with a '/'",
       "com1 = 5\ncom2 = \"ttyUSB0\"\nboards = 3\n",
       nullptr,
       "/dev/ttyS0",
       "/dev/ttyS1",
       "",
       1,
       "{u}",
       {"{u}:1:8: com1 must be a device such as \"/dev/ttyUSB0\" or an address such as "
        "\"tcp://HOST:PORT\", in quotes\n",
        "{u}:2:8: com2 must be a device", "{u}:3:10: boards must be a table of boards"}},
      {"a board names one port",
       "[boards.a]\n[boards.b]\nport = \"b\"\n[boards.c]\nport = 3\n[boards.d]\nport = \"\"\n"
       "[boards.e]\nport = \"COM1\"\nboards = 1\n",
       nullptr,
       "/dev/ttyS0",
       "/dev/ttyS1",
       "e=COM1",
       1,
       "{u}",
       {"{u}:1:9: board a names no port: port = \"...\"\n",
        "{u}:3:8: port must be \"COM1\", \"COM2\", a device such as \"/dev/ttyUSB0\" or an address "
        "such as \"tcp://HOST:PORT\", in quotes\n",
        "{u}:5:8: port must be", "{u}:7:8: port must be",
        "{u}:10:1: warning: unknown key 'boards' of board e ignored\n"}},
      {"an array of tables is no table of boards",
       "[[boards]]\nport = \"COM1\"\n",
       nullptr,
       "/dev/ttyS0",
       "/dev/ttyS1",
       "",
       1,
       "{u}",
       {"{u}:1:1: boards must be a table of boards"}},
      {"the user's malformed file leaves the system's settings",
       "com2 = \"/dev/user2\"\n[boards\n",
       "com1 = \"/dev/system1\"\n",
       "/dev/system1",
       "/dev/user2",
       "",
       2,
       "{u}",
       {"{u}:2:"}},
      {"the system's malformed file is told as well",
       "com2 = \"/dev/user2\"\n",
       "com1 = \n",
       "/dev/ttyS0",
       "/dev/user2",
       "",
       1,
       "{s}",
       {"{s}:1:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    files(c.user, c.system);
    std::string error;
    lnk::settings_notes notes;
    EXPECT_TRUE(lnk::read_settings(error, &notes)) << error;
    EXPECT_EQ(lnk::port.com1, c.com1);
    EXPECT_EQ(lnk::port.com2, c.com2);
    EXPECT_EQ(boards(), c.boards);
    EXPECT_EQ(notes.failed, c.failed_line >= 0);
    if (c.failed_line >= 0) {
      EXPECT_EQ(notes.line, c.failed_line);
      EXPECT_EQ(notes.file, placed(c.failed_file, user_file(), system_file()));
    }
    ASSERT_EQ(notes.lines.size(), c.told.size()) << joined(notes.lines);
    for (size_t i = 0; i < c.told.size(); ++i) {
      const std::string want = placed(c.told[i], user_file(), system_file());
      const std::string line = notes.lines[i] + "\n";
      // A text that begins a line is its beginning; one that ends with its
      // line end but begins with no file is its end.
      if (want.starts_with(dir_.string()))
        EXPECT_TRUE(line.starts_with(want)) << line << "not\n" << want;
      else
        EXPECT_TRUE(line.ends_with(want)) << line << "not\n" << want;
      EXPECT_EQ(line.find("9876"), std::string::npos) << line;
      // The code's digits are not quoted one by one either.
      EXPECT_EQ(line.find("'9'"), std::string::npos) << line;
    }
  }
}

TEST_F(settings, the_environment_takes_precedence_over_the_files) {
  files("com1 = \"/dev/file1\"\ncom2 = \"/dev/file2\"\n[boards.hall]\nport = \"COM2\"\n",
        "com1 = \"/dev/system1\"\n");
  struct case_ {
    const char *env1, *env2, *code;  // nullptr: not set
    bool ok;
    const char *com1, *com2, *boards, *accepted;  // the code the prompt then takes
  } cases[] = {
      {nullptr, nullptr, nullptr, true, "/dev/file1", "/dev/file2", "hall=COM2", "3048"},
      {"/dev/pts/7", nullptr, "7351", true, "/dev/pts/7", "/dev/file2", "hall=COM2", "7351"},
      {nullptr, "tcp://127.0.0.1:4001", nullptr, true, "/dev/file1", "tcp://127.0.0.1:4001",
       "hall=COM2", "3048"},
      // A malformed variable changes nothing, of the files neither.
      {"", nullptr, nullptr, false, "/dev/ttyS0", "/dev/ttyS1", "", "3048"},
      {nullptr, nullptr, "30a8", false, "/dev/ttyS0", "/dev/ttyS1", "", "3048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env1 ? c.env1 : "-") + " " + (c.env2 ? c.env2 : "-") + " " +
                 (c.code ? c.code : "-"));
    start();
    lnk::acc = {};
    env_var com1("TABLO_COM1", c.env1), com2("TABLO_COM2", c.env2),
        code("TABLO_ACCESS_CODE", c.code);
    std::string error;
    lnk::settings_notes notes;
    EXPECT_EQ(lnk::read_settings(error, &notes), c.ok) << error;
    EXPECT_EQ(lnk::port.com1, c.com1);
    EXPECT_EQ(lnk::port.com2, c.com2);
    EXPECT_EQ(boards(), c.boards);
    EXPECT_EQ(lnk::com_from_environment(1), c.env1 && *c.env1);
    const std::array<char, 4> typed{c.accepted[0], c.accepted[1], c.accepted[2], c.accepted[3]};
    EXPECT_EQ(lnk::acc.parol_dostupa.differences(typed), 0);
  }
}

TEST_F(settings, config_names_the_one_file_read) {
  files("com1 = \"/dev/user1\"\n[boards.user]\nport = \"COM1\"\n",
        "com2 = \"/dev/system2\"\n[boards.system]\nport = \"COM1\"\n");
  write("other.toml", "com1 = \"/dev/other1\"\n[boards.other]\nport = \"/dev/other\"\n");
  start();
  lnk::config_override = "other.toml";
  EXPECT_EQ(lnk::settings_file(), "other.toml");
  std::string error;
  lnk::settings_notes notes;
  EXPECT_TRUE(lnk::read_settings(error, &notes));
  EXPECT_FALSE(notes.failed) << joined(notes.lines);
  EXPECT_EQ(lnk::port.com1, "/dev/other1");
  EXPECT_EQ(lnk::port.com2, "/dev/ttyS1");  // not the system's
  EXPECT_EQ(boards(), "other=/dev/other");

  // A file the user named is there: a missing one is an error, not nothing.
  start();
  lnk::config_override = "missing.toml";
  EXPECT_TRUE(lnk::read_settings(error, &notes));
  EXPECT_TRUE(notes.failed);
  EXPECT_EQ(notes.line, 0);
  EXPECT_EQ(joined(notes.lines),
            "Cannot read settings file missing.toml: No such file or directory.\n");
  EXPECT_EQ(lnk::port.com1, "/dev/ttyS0");
  EXPECT_EQ(boards(), "");

  // Without --config, the user's file is the run's.
  start();
  EXPECT_EQ(lnk::settings_file(), user_file());
  {
    env_var xdg("XDG_CONFIG_HOME", nullptr), home("HOME", dir_.c_str());
    EXPECT_EQ(lnk::settings_file(), (dir_ / ".config/tablo/tablo.toml").string());
  }
  env_var none("TABLO_SYSTEM_CONFIG", nullptr);
  EXPECT_EQ(lnk::system_settings_file(), "/etc/tablo/tablo.toml");
}

TEST_F(settings, a_file_that_is_no_settings_file_is_refused_with_its_reason) {
  const std::string big_comment = "# " + std::string(lnk::most_config_bytes - 19, 'x') + "\n";
  struct case_ {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* told;  // "" for nothing
    bool taken;        // com1 read from it
  } cases[] = {
      {"missing", [](const std::string&) {}, "", false},
      {"a FIFO, never waited on",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Cannot read settings file {u}: is not a regular file.\n", false},
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       "Cannot read settings file {u}: Is a directory.\n", false},
      {"64 KiB", [&](const std::string& p) { write(p, "com1 = \"/dev/x\"\n" + big_comment); }, "",
       true},
      {"64 KiB and a byte",
       [&](const std::string& p) { write(p, "com1 = \"/dev/x\"\n" + big_comment + "\n"); },
       "Cannot read settings file {u}: is too large (a settings file holds at most 64 KiB).\n",
       false},
  };
  ASSERT_EQ(("com1 = \"/dev/x\"\n" + big_comment).size(), lnk::most_config_bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    files(nullptr, nullptr);
    c.make(user_file());
    std::string error;
    lnk::settings_notes notes;
    EXPECT_TRUE(lnk::read_settings(error, &notes));
    EXPECT_EQ(joined(notes.lines), placed(c.told, user_file(), system_file()));
    EXPECT_EQ(notes.failed, *c.told != 0);
    EXPECT_EQ(lnk::port.com1, c.taken ? "/dev/x" : "/dev/ttyS0");
    fs::remove(user_file());
  }

  // A file the user may not read; as root, by a user who may read only what
  // the modes give.
  files("com1 = \"/dev/x\"\n", nullptr);
  ASSERT_EQ(::chmod(user_file().c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  test::as_plain_user([&] {
    start();
    std::string error;
    lnk::settings_notes notes;
    EXPECT_TRUE(lnk::read_settings(error, &notes));
    EXPECT_EQ(joined(notes.lines),
              "Cannot read settings file " + user_file() + ": Permission denied.\n");
    EXPECT_EQ(lnk::port.com1, "/dev/ttyS0");
  });
}

TEST_F(settings, read_without_notes_refuses_a_malformed_file_and_changes_nothing) {
  files("com1 = \"/dev/file1\"\n[boards.hall]\nport = \"COM2\"\n\naccess_code = \"1234\"\n",
        nullptr);
  start();
  std::string error;
  EXPECT_FALSE(lnk::read_settings(error));
  EXPECT_EQ(error, user_file() +
                       ":5:1: the access code is never kept in the settings file: set "
                       "TABLO_ACCESS_CODE, or give tablo send a code file of your own "
                       "(--code-file FILE, chmod 600)");
  EXPECT_EQ(lnk::port.com1, "/dev/ttyS0");
  EXPECT_EQ(boards(), "");
}

// ----- the boards' plans and the service's settings -----

// The plans as "name: default [text]" lines, each entry below its board as
// "  line program [text] days from-to [first..last] pN".
std::string plans_shown(const lnk::plan_table& plans) {
  std::string s;
  auto time = [](int m) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d", m / 60, m % 60);
    return std::string(b);
  };
  auto date = [](const std::optional<lnk::civil_date>& d) {
    if (!d) return std::string("-");
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d->year, d->month, d->day);
    return std::string(b);
  };
  for (const auto& [name, p] : plans) {
    s += name + ": " + (p.program.empty() ? "-" : p.program) + (p.text ? " text" : "") + "\n";
    for (const lnk::schedule_entry& e : p.entries) {
      std::string days;
      for (int d = 0; d < 7; ++d) days += e.days >> d & 1 ? "MTWTFSS"[d] : '-';
      s += "  " + std::to_string(e.line) + " " + e.program + (e.text ? " text " : " ") + days +
           " " + time(e.from_min) + "-" + time(e.to_min) + " " + date(e.first_day) + ".." +
           date(e.last_day) + " p" + std::to_string(e.priority) + "\n";
    }
  }
  return s;
}

std::string serve_shown(const std::optional<lnk::serve_settings>& s) {
  if (!s) return "none";
  return "code=" + s->code_file + " state=" + s->state_file +
         " least=" + std::to_string(s->least_interval_s);
}

TEST_F(settings, plans_and_the_service_settings_are_read_and_every_fault_told_at_its_place) {
  struct case_ {
    const char* what;
    const char* text;
    const char* plans;  // as plans_shown
    const char* serve;  // as serve_shown
    std::vector<const char*> notes;
  } cases[] = {
      {"a board's program and its schedule, names made absolute against the file's directory",
       "[serve]\n"
       "code_file = \"code\"\n"
       "state_file = \"/var/lib/tablo/serve.state\"\n"
       "least_interval = 45\n"
       "[boards.hall]\n"
       "port = \"COM2\"\n"
       "program = \"hall.txt\"\n"
       "text = true\n"
       "[[boards.hall.schedule]]\n"
       "program = \"closed.txt\"\n"
       "days = \"mon-fri\"\n"
       "from = \"18:00\"\n"
       "to = \"9:00\"\n"
       "first_day = 2026-12-24\n"
       "last_day = \"2027-01-08\"\n"
       "priority = 10\n"
       "[[boards.hall.schedule]]\n"
       "program = \"../weekend/sat.$$$\"\n"
       "days = [\"sat\", \"Sun\"]\n"
       "from = 07:30:00\n"
       "to = \"24:00\"\n"
       "priority = -2\n"
       "[[boards.hall.schedule]]\n"
       "program = \"/srv/x.txt\"\n"
       "text = true\n"
       "days = \"mon,wed , fri\"\n"
       "[boards.gate]\n"
       "port = \"COM1\"\n"
       "[[boards.gate.schedule]]\n"
       "program = \"g.txt\"\n"
       "days = \"Пн-Ср,сб\"\n"
       "[[boards.gate.schedule]]\n"
       "program = \"h.txt\"\n"
       "days = \"fri-mon\"\n"
       "from = \"6:00\"\n"
       "[[boards.gate.schedule]]\n"
       "program = \"i.txt\"\n"
       "days = \"all\"\n"
       "to = \"00:00\"\n"
       "[boards.door]\n"
       "port = \"COM1\"\n",
       "gate: -\n"
       "  29 /etc/tablo/g.txt MTW--S- 00:00-24:00 -..- p0\n"
       "  32 /etc/tablo/h.txt M---FSS 06:00-24:00 -..- p0\n"
       "  36 /etc/tablo/i.txt MTWTFSS 00:00-00:00 -..- p0\n"
       "hall: /etc/tablo/hall.txt text\n"
       "  9 /etc/tablo/closed.txt MTWTF-- 18:00-09:00 2026-12-24..2027-01-08 p10\n"
       "  17 /etc/weekend/sat.$$$ -----SS 07:30-24:00 -..- p-2\n"
       "  23 /srv/x.txt text M-W-F-- 00:00-24:00 -..- p0\n",
       "code=/etc/tablo/code state=/var/lib/tablo/serve.state least=45",
       {}},
      {"an empty [serve] keeps the defaults; a board without a plan has none",
       "[serve]\n",
       "",
       "code= state= least=30",
       {}},
      {"each malformed key told where it stands; the entry that holds it left out, the rest kept",
       "[serve]\n"
       "least_interval = 0\n"
       "colour = 1\n"
       "code = \"9876\"\n"
       "[boards.hall]\n"
       "port = \"COM2\"\n"
       "program = 3\n"
       "text = \"yes\"\n"
       "[[boards.hall.schedule]]\n"
       "program = \"a.txt\"\n"
       "days = \"mon-fry\"\n"
       "[[boards.hall.schedule]]\n"
       "days = []\n"
       "[[boards.hall.schedule]]\n"
       "program = \"\"\n"
       "from = \"24:00\"\n"
       "to = \"25:00\"\n"
       "[[boards.hall.schedule]]\n"
       "program = \"b.txt\"\n"
       "from = \"9\"\n"
       "first_day = \"2026-02-30\"\n"
       "priority = 1.5\n"
       "colour = 2\n"
       "[[boards.hall.schedule]]\n"
       "program = \"c.txt\"\n"
       "first_day = 2026-12-24\n"
       "last_day = \"2026-12-23\"\n"
       "[[boards.hall.schedule]]\n"
       "program = \"d.txt\"\n"
       "days = [\"mon\", 3]\n"
       "[[boards.hall.schedule]]\n"
       "program = \"kept.txt\"\n"
       "access_code = 9876\n"
       "[[boards.hall.schedule]]\n"
       "program = \"kept.txt\"\n"
       "first_day = 2026-12-24\n"
       "last_day = 2026-12-24\n"
       "bogus = true\n"
       "[boards.gate]\n"
       "program = \"g.txt\"\n"
       "[boards.door]\n"
       "port = \"COM1\"\n"
       "schedule = \"x\"\n"
       "[boards.x]\n"
       "port = \"COM1\"\n"
       "schedule = [1, 2]\n"
       "[boards.y]\n"
       "port = \"COM1\"\n"
       "[boards.y.schedule]\n"
       "program = \"y.txt\"\n",
       "hall: -\n"
       "  34 /etc/tablo/kept.txt MTWTFSS 00:00-24:00 2026-12-24..2026-12-24 p0\n",
       "code= state= least=30",
       {"t.toml:2:18: least_interval must be a number of seconds from 1 to 86400",
        "t.toml:3:1: warning: unknown key 'colour' of serve ignored",
        "t.toml:4:1: the access code is never kept in the settings file",
        "t.toml:7:11: program must name a file, in quotes",
        "t.toml:8:8: text must be true or false",
        "t.toml:11:8: days must be \"all\", day names mon tue wed thu fri sat sun (or пн вт ср чт "
        "пт сб вс), a range such as \"mon-fri\" or a list such as \"mon,wed,fri\", in quotes, or "
        "an array of those such as [\"sat\", \"sun\"]",
        "t.toml:12:1: an entry of board hall's schedule names no program: program = \"...\"",
        "t.toml:13:8: days must be",
        "t.toml:15:11: program must name a file, in quotes",
        "t.toml:16:8: from must be a time of the day \"HH:MM\" from 00:00 to 23:59, in quotes",
        "t.toml:17:6: to must be a time of the day \"HH:MM\" from 00:00 to 24:00, in quotes",
        "t.toml:20:8: from must be",
        "t.toml:21:13: first_day must be a day of the calendar",
        "t.toml:22:12: priority must be a whole number",
        "t.toml:23:1: warning: unknown key 'colour' of an entry of board hall's schedule ignored",
        "t.toml:27:12: last_day 2026-12-23 comes before first_day 2026-12-24",
        "t.toml:30:8: days must be",
        "t.toml:33:1: the access code is never kept",
        "t.toml:38:1: warning: unknown key 'bogus' of an entry of board hall's schedule ignored",
        "t.toml:39:9: board gate names no port: port = \"...\"",
        "t.toml:43:12: boards.door.schedule must be entries, each [[boards.door.schedule]]",
        "t.toml:46:12: boards.x.schedule must be entries",
        "t.toml:49:1: boards.y.schedule must be entries"}},
      {"serve must be a table",
       "serve = 1\n",
       "",
       "none",
       {"t.toml:1:9: serve must be a table: [serve]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const lnk::config_read r = lnk::parse_config(c.text, "t.toml", "/etc/tablo");
    EXPECT_EQ(plans_shown(r.settings.plans), c.plans);
    EXPECT_EQ(serve_shown(r.settings.serve), c.serve);
    std::string all;
    for (const lnk::config_note& n : r.notes) all += n.text + "\n";
    ASSERT_EQ(r.notes.size(), c.notes.size()) << all;
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_TRUE(r.notes[i].text.starts_with(c.notes[i])) << r.notes[i].text;
      EXPECT_EQ(r.notes[i].text.find("9876"), std::string::npos);
    }
  }
}

TEST_F(settings, plans_name_files_beside_their_settings_file_and_merge_board_by_board) {
  fs::create_directories("etc/sub");
  write("etc/sub/tablo.toml",
        "[serve]\ncode_file = \"code\"\n[boards.hall]\nport = \"COM2\"\nprogram = \"hall.txt\"\n"
        "[boards.gate]\nport = \"COM1\"\n[[boards.gate.schedule]]\nprogram = \"../g.txt\"\n");
  files("[boards.hall]\nport = \"COM1\"\nprogram = \"/srv/mine.txt\"\n", nullptr);
  ::setenv("TABLO_SYSTEM_CONFIG", "etc/sub/tablo.toml", 1);
  start();
  std::string error;
  lnk::settings_notes notes;
  ASSERT_TRUE(lnk::read_settings(error, &notes)) << error;
  EXPECT_FALSE(notes.failed) << joined(notes.lines);
  const std::string sub = (dir_ / "etc/sub").string();
  // The user's plan of the hall over the system's; the system's gate and
  // [serve], which the user's file does not set.
  EXPECT_EQ(plans_shown(lnk::plans), "gate: -\n  8 " + (dir_ / "etc/g.txt").string() +
                                         " MTWTFSS 00:00-24:00 -..- p0\nhall: /srv/mine.txt\n");
  EXPECT_EQ(lnk::serve.code_file, sub + "/code");
  EXPECT_EQ(boards(), "gate=COM1 hall=COM1");
}

// ----- the window -----

// Where the settings box stands on the screen: the run of its fill along
// the row below its top edge, which no other part of the main screen has.
struct found_box {
  int x = -1, dx = 0;
};
found_box find_box(const gfx::Frame& f) {
  found_box b;
  for (int x = 0; x < gfx::screen_w; ++x)
    if (f.at(x, 101) == vga::red) {
      if (b.x < 0) b.x = x;
      b.dx = x - b.x;
    }
  return b;
}

TEST_F(settings, the_window_shows_a_faulty_file_in_a_box_and_starts_with_what_it_read) {
  files("com1 = \"/nonexistent/from-settings\"\n[boards.hall]\nport = \"COM2\"\n\nbroken line\n",
        nullptr);
  ASSERT_EQ(::mkfifo("fifo.toml", 0600), 0);
  struct case_ {
    const char* what;
    const char* config;          // --config; "" for none
    const char *first, *second;  // the box's lines, in UTF-8
    const char* line;            // the line on standard error begins so
    const char* com1;            // the device behind COM1 afterwards
    const char* good;            // a good file that sets what the faulty one could be read for
  } cases[] = {
      {"a malformed file", "", "Ошибка в файле настроек", "tablo.toml, строка 5",
       "{u}:5:", "/nonexistent/from-settings", "com1 = \"/nonexistent/from-settings\"\n"},
      {"a file that cannot be read", "fifo.toml", "Файл настроек не прочитан", "fifo.toml",
       "Cannot read settings file fifo.toml: is not a regular file.",
       "/nonexistent/tablo-test-port", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The run ends at the box's key wait: the box as it stands.
    fresh();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    app::options o;
    o.config = c.config;
    std::vector<std::string> shown;
    found_box box;
    int frame_colours[2] = {};
    hh.on_end = [&] {
      box = find_box(gfx::screen);
      if (box.x < 0) return;
      for (int k : {0, 1, 3})
        shown.push_back(test::text_at(box.x + 6, 107 + 10 * k, (box.dx - 12) / 8, vga::yellow));
      frame_colours[0] = gfx::screen.at(box.x + 2, 102);
      frame_colours[1] = gfx::screen.at(box.x + box.dx - 2, 148);
    };
    std::ostringstream err;
    EXPECT_THROW(app::tablo_main(o, hh, err), host::script_end);
    const std::string said = err.str();
    EXPECT_TRUE(said.starts_with(placed(c.line, user_file(), system_file()))) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    ASSERT_GE(box.x, 0) << "no box";
    EXPECT_EQ(box.x + box.dx / 2, gfx::screen_w / 2);  // centred
    ASSERT_EQ(shown.size(), 3u);
    auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
    EXPECT_EQ(trimmed(shown[0]), cp866::from_utf8(c.first));
    EXPECT_EQ(trimmed(shown[1]), cp866::from_utf8(c.second));
    EXPECT_EQ(trimmed(shown[2]), cp866::from_utf8("Нажмите любую клавишу"));
    EXPECT_EQ(frame_colours[0], vga::yellow);
    EXPECT_EQ(frame_colours[1], vga::yellow);

    // A key closes it, and the program goes on with what it read: the main
    // loop, the settings taken, and the main screen as a good file leaves it.
    fresh();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    hh.script({{key::esc, 0}, {key::alt_x, 0}});
    bool boxed = false;
    gfx::Frame after;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      boxed = boxed || find_box(f).x >= 0;
      after = f;
    };
    std::ostringstream err2;
    EXPECT_EQ(app::tablo_main(o, hh, err2), 0);
    EXPECT_EQ(err2.str(), said);
    EXPECT_TRUE(boxed);
    EXPECT_EQ(hh.script_left(), 0u);
    EXPECT_FALSE(hh.screen_open);  // left by Alt-X in the main loop
    EXPECT_EQ(lnk::port.com1, c.com1);

    fresh();
    write("good.toml", c.good);
    app::options good;
    good.config = "good.toml";
    hh.script({{key::alt_x, 0}});
    gfx::Frame want;
    hh.on_present = [&](const gfx::Frame& f, int64_t) { want = f; };
    std::ostringstream err3;
    EXPECT_EQ(app::tablo_main(good, hh, err3), 0);
    EXPECT_EQ(err3.str(), "");
    EXPECT_TRUE(after.px == want.px) << "the screen under the box is not as it was";
  }
}

TEST_F(settings, window_options_take_config) {
  const char* argv[] = {"tablo", "--config", "my.toml", "news.$$$"};
  app::options o;
  std::string error;
  EXPECT_EQ(app::parse_options(4, argv, o, error), app::parse_result::run);
  EXPECT_EQ(o.config, "my.toml");
  EXPECT_EQ(o.file, "news.$$$");
  const char* bare[] = {"tablo", "--config"};
  EXPECT_EQ(app::parse_options(2, bare, o, error), app::parse_result::error);
  EXPECT_EQ(error, "--config needs a value");
}

// ----- the command line -----

struct ran {
  int status = -1;
  std::string err;
};

// tablo with these words after its name, off a terminal, the access code
// (when asked) 3048 from a code file.
ran tablo(std::vector<std::string> words) {
  ran r;
  std::ostringstream err;
  cli::console c;
  c.err = &err;
  c.in_fd = -1;
  c.out_fd = -1;
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
  r.err = err.str();
  return r;
}

TEST_F(settings, the_command_line_ends_with_status_1_on_a_faulty_file) {
  write("code", "3048");
  ASSERT_EQ(::chmod("code", 0600), 0);
  write("p.$$$", "AB");
  write("bad.toml", "com1 = \"/dev/x\"\ncode = \"3048\"\n");
  write("warned.toml", "colour = 1\n");
  struct case_ {
    std::vector<std::string> words;
    int status;
    const char* err;  // {u}: the user's file
  } cases[] = {
      {{"read", "out.$$$", "--config", "bad.toml"},
       1,
       "bad.toml:2:1: the access code is never kept in the settings file: set TABLO_ACCESS_CODE, "
       "or give tablo send a code file of your own (--code-file FILE, chmod 600)\n"},
      {{"send", "p.$$$", "--code-file", "code", "--config", "missing.toml"},
       1,
       "Cannot read settings file missing.toml: No such file or directory.\n"},
      {{"read", "out.$$$"}, 1, "{u}:1:6: Error while parsing table header"},
      // A warning only: the command goes on (to a COM1 that is not there).
      {{"read", "out.$$$", "--config", "warned.toml"},
       3,
       "warned.toml:1:1: warning: unknown key 'colour' ignored\n"
       "COM1 (/nonexistent/tablo-test-port): no connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    fresh();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    files("[com1\n", nullptr);
    const ran r = tablo(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(placed(c.err, user_file(), system_file()))) << r.err;
    EXPECT_FALSE(fs::exists("out.$$$"));
  }
}

TEST_F(settings, port_takes_the_name_of_a_board_of_the_settings) {
  write("code", "3048");
  ASSERT_EQ(::chmod("code", 0600), 0);
  write("p.$$$", "AB");
  files(
      "[boards.hall]\nport = \"COM2\"\n[boards.gate]\nport = \"/nonexistent/gate\"\n"
      "[boards.far]\nport = \"tcp://127.0.0.1:1\"\n",
      nullptr);
  write("none.toml", "");
  env_var com2("TABLO_COM2", "/nonexistent/tablo-com2");
  struct case_ {
    std::vector<std::string> words;
    int status;
    const char* err;
  } cases[] = {
      {{"read", "out.$$$", "--port", "hall"},
       3,
       "hall (/nonexistent/tablo-com2): no connection: /nonexistent/tablo-com2: No such file or "
       "directory.\n"},
      {{"send", "p.$$$", "--code-file", "code", "--port", "gate", "--port", "COM2"},
       3,
       "gate (/nonexistent/gate): no connection: /nonexistent/gate: No such file or directory.\n"
       "COM2 (/nonexistent/tablo-com2): no connection: /nonexistent/tablo-com2: No such file or "
       "directory.\n"},
      {{"read", "out.$$$", "--port", "Hall"},
       2,
       "tablo read: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named Hall (the boards: far, gate, hall)\n"},
      // Refused before the code is asked and anything is sent.
      {{"send", "p.$$$", "--port", "hall", "--port", "nope"},
       2,
       "tablo send: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named nope (the boards: far, gate, hall)\n"},
      {{"read", "out.$$$", "--port", "a b"},
       2,
       "tablo read: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings (far, gate, hall), not a b\n"},
      {{"read", "out.$$$", "--config", "none.toml", "--port", "hall"},
       2,
       "tablo read: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named hall (the settings name no board)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    start();
    const ran r = tablo(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }

  // And a board by its name is the board: a read through a board on a
  // pseudo-terminal.
  sim::pty pty;
  std::string error;
  ASSERT_TRUE(sim::open_pty(pty, error)) << error;
  write("sim.toml", "[boards.sim]\nport = \"" + pty.path + "\"\n");
  std::thread board([&] {
    sim::Board b(pty.master.get(), {});
    b.serve([] { return std::vector<uint8_t>{'H', 'i'}; }, 10000);
    (void)sim::wait_delivered(pty, 5000);
  });
  start();
  const ran r = tablo({"read", "got.$$$", "--config", "sim.toml", "--port", "sim"});
  board.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("got.$$$"), "Hi");
}

}  // namespace

TEST_F(settings, the_apis_settings_are_read_and_a_malformed_one_told_at_its_place) {
  struct case_ {
    const char* text;
    const char* shown;  // listen token cert key insecure
    std::vector<const char*> notes;
  } cases[] = {
      {"[serve]\nlisten = \"[::1]:8411\"\ntoken_file = \"token\"\ntls_cert = \"c.pem\"\n"
       "tls_key = \"/k.pem\"\ninsecure = true\n",
       "[::1]:8411 /etc/tablo/token /etc/tablo/c.pem /k.pem 1",
       {}},
      {"[serve]\n", "    0", {}},
      {"[serve]\nlisten = \"localhost:80\"\ninsecure = \"yes\"\ntoken_file = 7\n",
       "    0",
       {"t.toml:2:10: listen: 'localhost' is not an IPv4 address",
        "t.toml:3:12: insecure must be true or false", "t.toml:4:14: token_file must name a file"}},
      {"[serve]\nlisten = 8411\n", "    0", {"t.toml:2:10: listen must be an address and port"}},
      {"[serve]\nlisten = \"127.0.0.1:84119999999999\"\n",
       "    0",
       {"t.toml:2:10: listen: the port must be a number from 1 to 65535"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const lnk::config_read r = lnk::parse_config(c.text, "t.toml", "/etc/tablo");
    ASSERT_TRUE(r.settings.serve);
    const lnk::serve_settings& s = *r.settings.serve;
    EXPECT_EQ(s.listen + " " + s.token_file + " " + s.tls_cert + " " + s.tls_key + " " +
                  std::to_string(s.insecure),
              c.shown);
    ASSERT_EQ(r.notes.size(), c.notes.size());
    for (size_t i = 0; i < c.notes.size(); ++i)
      EXPECT_TRUE(r.notes[i].text.starts_with(c.notes[i])) << r.notes[i].text;
  }
}

TEST_F(settings, the_mqtt_settings_are_read_and_a_malformed_one_told_at_its_place) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string own_id = ("tablo-" + std::string(host)).substr(0, 64);
  struct case_ {
    const char* text;
    // url host port tls loopback | client_id user password_file ca_file | prefix discovery insecure
    std::string shown;
    std::vector<const char*> notes;
  } cases[] = {
      {"[mqtt]\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {}},
      {"[mqtt]\nurl = \"mqtts://broker.lan\"\nclient_id = \"tablo-hall\"\nuser = \"tablo\"\n"
       "password_file = \"mqtt.password\"\nca_file = \"/etc/ssl/ca.pem\"\nprefix = \"site/tablo\"\n"
       "discovery_prefix = \"\"\ninsecure = true\n",
       "mqtts://broker.lan broker.lan 8883 1 0 | tablo-hall tablo /etc/tablo/mqtt.password "
       "/etc/ssl/ca.pem | site/tablo  1",
       {}},
      {"[mqtt]\nurl = \"mqtt://[::1]:1884/\"\ndiscovery_prefix = \"ha_2/x-y\"\n",
       "mqtt://[::1]:1884/ ::1 1884 0 1 | " + own_id + "    | tablo ha_2/x-y 0",
       {}},
      {"[mqtt]\nurl = \"mqtts://192.0.2.7:65535\"\n",
       "mqtts://192.0.2.7:65535 192.0.2.7 65535 1 0 | " + own_id + "    | tablo homeassistant 0",
       {}},
      {"[mqtt]\nurl = \"mqtt://LocalHost\"\nuser = \"u\"\n",
       "mqtt://LocalHost LocalHost 1883 0 1 | " + own_id + " u   | tablo homeassistant 0",
       {}},
      // Each bad value told where it stands; the others count.
      {"[mqtt]\nurl = \"http://broker\"\nprefix = \"tablo/+\"\nuser = \"tablo\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + " tablo   | tablo homeassistant 0",
       {"t.toml:2:7: url: the URL must begin with mqtt://",
        "t.toml:3:10: prefix must be topic levels"}},
      {"[mqtt]\nurl = \"mqtt://me:secret@broker\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: the user goes in user and the password in password_file"}},
      {"[mqtt]\nurl = \"mqtt://broker/tablo\"\nclient_id = \"a b\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: the URL names the broker alone",
        "t.toml:3:13: client_id must be 1 to 64 printable ASCII"}},
      {"[mqtt]\nurl = \"mqtt://broker:0\"\n[boards.x]\nport = \"COM1\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: the port must be a number from 1 to 65535, not '0'"}},
      {"[mqtt]\nurl = \"mqtt://broker:88839999999999999999\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: the port must be a number from 1 to 65535"}},
      {"[mqtt]\nurl = \"mqtt://broker:\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: the port must be a number"}},
      {"[mqtt]\nurl = \"mqtts://bro_ker\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: 'bro_ker' is not a host name"}},
      {"[mqtt]\nurl = \"mqtt://[::1\"\nurl2 = 1\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:7: url: an IPv6 address in brackets lacks its ']'",
        "t.toml:3:1: warning: unknown key 'url2' of mqtt ignored"}},
      {"[mqtt]\nprefix = \"/tablo\"\ndiscovery_prefix = \"home//assistant\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:10: prefix must be topic levels", "t.toml:3:20: discovery_prefix must be"}},
      {"[mqtt]\nprefix = \"\"\ninsecure = 1\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:10: prefix must be topic levels", "t.toml:3:12: insecure must be true or false"}},
      // The broker takes a password only with a user.
      {"[mqtt]\npassword_file = \"/p\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:17: password_file needs the user"}},
      {"[mqtt]\nuser = \"\"\ncode = \"3048\"\n",
       "mqtt://127.0.0.1 127.0.0.1 1883 0 1 | " + own_id + "    | tablo homeassistant 0",
       {"t.toml:2:8: user must be the broker's user name", "t.toml:3:1: the access code is never"}},
      {"mqtt = 5\n", "", {"t.toml:1:8: mqtt must be a table: [mqtt]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const lnk::config_read r = lnk::parse_config(c.text, "t.toml", "/etc/tablo");
    ASSERT_EQ(r.settings.mqtt.has_value(), !c.shown.empty());
    if (r.settings.mqtt) {
      const lnk::mqtt_settings& s = *r.settings.mqtt;
      EXPECT_EQ(s.url + " " + s.host + " " + std::to_string(s.port) + " " + std::to_string(s.tls) +
                    " " + std::to_string(s.loopback) + " | " + s.client_id + " " + s.user + " " +
                    s.password_file + " " + s.ca_file + " | " + s.prefix + " " +
                    s.discovery_prefix + " " + std::to_string(s.insecure),
                c.shown);
    }
    ASSERT_EQ(r.notes.size(), c.notes.size()) << (r.notes.empty() ? "" : r.notes[0].text);
    for (size_t i = 0; i < c.notes.size(); ++i)
      EXPECT_TRUE(r.notes[i].text.starts_with(c.notes[i])) << r.notes[i].text;
  }
}

TEST_F(settings, mqtt_off_this_machine_needs_tls_and_a_password_unless_insecure) {
  struct case_ {
    const char* url;
    bool password, insecure, safe;
    const char* why;
  } cases[] = {
      {"mqtt://127.0.0.1", false, false, true, ""},
      {"mqtt://127.8.9.1:1", false, false, true, ""},
      {"mqtt://[::1]", false, false, true, ""},
      {"mqtt://localhost", false, false, true, ""},
      {"mqtt://broker.lan", true, false, false, "use mqtts://"},
      {"mqtt://[::]", true, false, false, "use mqtts://"},
      {"mqtt://0.0.0.0", true, false, false, "use mqtts://"},
      {"mqtts://broker.lan", false, false, false, "give user and password_file"},
      {"mqtts://192.0.2.7", true, false, true, ""},
      {"mqtt://broker.lan", false, true, true, ""},
      {"mqtts://broker.lan", false, true, true, ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.url);
    lnk::mqtt_settings s;
    std::string why;
    ASSERT_TRUE(lnk::parse_mqtt_url(c.url, s, why)) << why;
    if (c.password) {
      s.user = "tablo";
      s.password_file = "/p";
    }
    s.insecure = c.insecure;
    why.clear();
    EXPECT_EQ(lnk::mqtt_safe(s, why), c.safe);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (!c.safe) {
      EXPECT_NE(why.find("insecure = true"), std::string::npos) << why;
    }
  }
}

TEST_F(settings, a_boards_message_template_holds_the_message_once_and_is_read_with_the_rest) {
  struct case_ {
    const char* message;  // the value as it stands in the file
    const char* kept;     // "" for none
    const char* note;     // "" for none
  } cases[] = {
      {"\"{CLEAR}{=message}\"", "{CLEAR}{=message}", ""},
      {"\"До {=message} {{=message}\"", "До {=message} {{=message}", ""},  // "{{" is a '{'
      {"\"{=message}{=message}\"", "", "t.toml:3:11: message must be a readable text"},
      {"\"{CLEAR}\"", "", "t.toml:3:11: message must be"},
      {"\"{{=message}\"", "", "t.toml:3:11: message must be"},
      {"\"{=message }\"", "", "t.toml:3:11: message must be"},
      {"7", "", "t.toml:3:11: message must be"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string text =
        std::string("[boards.hall]\nport = \"COM1\"\nmessage = ") + c.message + "\n";
    const lnk::config_read r = lnk::parse_config(text, "t.toml", "/etc/tablo");
    // The board counts whatever its template.
    EXPECT_EQ(r.settings.boards.count("hall"), 1u);
    EXPECT_EQ(r.settings.plans.count("hall"), 0u);  // a template is no plan
    const auto m = r.settings.messages.find("hall");
    EXPECT_EQ(m == r.settings.messages.end() ? "" : m->second, c.kept);
    if (*c.note) {
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_TRUE(r.notes[0].text.starts_with(c.note)) << r.notes[0].text;
    } else {
      EXPECT_TRUE(r.notes.empty()) << r.notes[0].text;
    }
  }

  // Read at start: the user's template over the system's, board by board;
  // [mqtt] only where a file has it.
  files("[mqtt]\nprefix = \"mine\"\n[boards.hall]\nport = \"COM1\"\nmessage = \"{=message}!\"\n",
        "[mqtt]\nprefix = \"system\"\n[boards.hall]\nport = \"COM1\"\nmessage = "
        "\"{CLEAR}{=message}\"\n"
        "[boards.gate]\nport = \"COM2\"\n[boards.door]\nport = \"COM2\"\n"
        "message = \"{PAUSE}{=message}\"\n");
  start();
  std::string error;
  ASSERT_TRUE(lnk::read_settings(error)) << error;
  ASSERT_TRUE(lnk::mqtt);
  EXPECT_EQ(lnk::mqtt->prefix, "mine");
  EXPECT_EQ(lnk::message_template("hall"), "{=message}!");
  EXPECT_EQ(lnk::message_template("door"), "{PAUSE}{=message}");
  EXPECT_EQ(lnk::message_template("gate"), "{=message}");
  EXPECT_EQ(lnk::message_template("nowhere"), "{=message}");
  files("[boards.hall]\nport = \"COM1\"\n", nullptr);
  ASSERT_TRUE(lnk::read_settings(error)) << error;
  EXPECT_FALSE(lnk::mqtt);
  EXPECT_EQ(lnk::message_template("hall"), "{=message}");
}
