// The command line in the operator's language: the real program of the build
// run under a Russian locale of the test's own (localedef into a temporary
// directory, LOCPATH), its catalogue found beside it; what scripts read
// (numbers, option names, the bytes of an output) the same in every
// language. And the pattern filler the translations rely on.
#include "host/l10n.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "files.h"
#include "fixture.h"
#include "real_program.h"
#include "service/doors.h"
#include "service/http.h"

namespace {

constexpr int limit_ms = 20000;

// The Russian locale, made once for the whole suite; empty when localedef
// cannot make it here.
std::string locale_dir;

class L10n : public test::InTempDir {
 protected:
  // While it lives, this process's own lookups are Russian; English again
  // however the test ends, as the rest of the suite reads English lines.
  struct in_russian {
    in_russian() {
      const test::env_var locpath("LOCPATH", locale_dir.c_str());
      const test::env_var all("LC_ALL", "ru_RU.UTF-8");
      const test::env_var language("LANGUAGE", "");
      const test::env_var where("TABLO_LOCALEDIR", nullptr);
      l10n::start();
    }
    ~in_russian() {
      const test::env_var all("LC_ALL", "C");
      l10n::start();
    }
    in_russian(const in_russian&) = delete;
    in_russian& operator=(const in_russian&) = delete;
  };

  static void SetUpTestSuite() {
    const std::string localedef = test::on_path("localedef");
    if (localedef.empty()) return;
    std::string t = (std::filesystem::temp_directory_path() / "tablo_locale_XXXXXX").string();
    if (!::mkdtemp(t.data())) return;
    test::spawn_options o;
    test::process p({localedef, "-i", "ru_RU", "-f", "UTF-8", t + "/ru_RU.UTF-8"}, o);
    // localedef ends with 1 on mere warnings; the locale is there or not.
    p.wait(60000);
    if (std::filesystem::exists(t + "/ru_RU.UTF-8/LC_MESSAGES"))
      locale_dir = t;
    else
      std::filesystem::remove_all(t);
  }
  static void TearDownTestSuite() {
    if (!locale_dir.empty()) std::filesystem::remove_all(locale_dir);
    locale_dir.clear();
  }

  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    if (tablo_.empty()) GTEST_SKIP() << "the program tablo was not built (no SDL)";
    if (locale_dir.empty()) GTEST_SKIP() << "localedef cannot make ru_RU.UTF-8 here (locales)";
  }

  struct ran {
    int status = -1;  // the exit status, -1 when it did not end by itself
    std::string out, err;
  };

  // tablo with args, in Russian or in English, whatever the test's own
  // environment says of the language.
  ran tablo(const std::vector<std::string>& args, bool russian) {
    std::vector<std::string> argv = {tablo_};
    argv.insert(argv.end(), args.begin(), args.end());
    test::spawn_options o;
    o.capture_out = true;
    o.env = {"LOCPATH=" + locale_dir,
             "LANGUAGE=",
             "TABLO_LOCALEDIR=",
             "TABLO_COM1=/nonexistent/com1",
             "TABLO_COM2=/nonexistent/com2",
             std::string("XDG_CONFIG_HOME=") + (dir_ / "config").string(),
             std::string("XDG_STATE_HOME=") + (dir_ / "state").string()};
    if (russian) {
      o.env.insert(o.env.end(), {"LC_ALL=ru_RU.UTF-8", "LANG=ru_RU.UTF-8"});
    } else {
      o.env.insert(o.env.end(), {"LC_ALL=C", "LANG=C"});
    }
    test::process p(argv, o);
    ran r;
    const int w = p.wait(limit_ms);
    r.out = p.out();
    r.err = p.err();
    r.status = w >= 0 && WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
  }

  std::string tablo_;
};

// Every option name (--port, -o) a text names.
std::set<std::string> option_names(const std::string& text) {
  static const std::regex name(R"((^|[\s\[(,])(--?[a-z][a-z0-9-]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator();
       ++it)
    names.insert((*it)[2]);
  return names;
}

TEST_F(L10n, help_is_in_russian_with_every_option_and_subcommand_as_it_stands) {
  struct case_ {
    std::vector<std::string> args;
    const char* russian;  // a line of the Russian help
  } cases[] = {
      {{"--help"}, "Использование: tablo [--copy] [--config FILE] [FILE.$$$]"},
      {{"send", "--help"}, "Использование: tablo send FILE.$$$ [--port PORT]..."},
      {{"help", "render"}, "Использование: tablo render FILE.$$$ -o OUT.gif"},
      {{"serve", "--help"}, "Код завершения:"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ran en = tablo(c.args, false);
    const ran ru = tablo(c.args, true);
    ASSERT_EQ(en.status, 0) << en.err;
    ASSERT_EQ(ru.status, 0) << ru.err;
    EXPECT_NE(ru.out.find(c.russian), std::string::npos) << ru.out;
    EXPECT_EQ(en.out.find(c.russian), std::string::npos);
    EXPECT_NE(ru.out, en.out);
    // Option and subcommand names as they are: every one the English help
    // names, the Russian names too, and no other.
    EXPECT_EQ(option_names(ru.out), option_names(en.out));
    for (const char* sub : {"tablo send ", "tablo read ", "tablo render ", "tablo serve "}) {
      if (en.out.find(sub) != std::string::npos) {
        EXPECT_NE(ru.out.find(sub), std::string::npos) << sub;
      }
    }
    // The Russian help is Cyrillic, not a few words of it.
    size_t latin_words = 0, words = 0;
    static const std::regex word(R"(\b[A-Za-z]{4,}\b)");
    for (auto it = std::sregex_iterator(ru.out.begin(), ru.out.end(), word);
         it != std::sregex_iterator(); ++it)
      ++latin_words;
    for (auto it = std::sregex_iterator(en.out.begin(), en.out.end(), word);
         it != std::sregex_iterator(); ++it)
      ++words;
    EXPECT_LT(latin_words * 3, words) << "mostly English still:\n" << ru.out;
  }
}

TEST_F(L10n, error_lines_of_the_command_line_are_in_russian_with_the_same_status) {
  write("p.$$$", "HELLO");
  struct case_ {
    std::vector<std::string> args;
    const char* english;
    const char* russian;
  } cases[] = {
      {{"send", "p.$$$", "--port", "hall"},
       "tablo send: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named hall (the settings name no board)\n",
       "tablo send: --port принимает COM1, COM2, устройство, например /dev/ttyUSB0, или табло из "
       "настроек; табло с именем hall нет (в настройках нет ни одного табло)\n"},
      {{"send", "p.$$$", "--port", "hall!"},
       "tablo send: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings, not hall!\n",
       "tablo send: --port принимает COM1, COM2, устройство, например /dev/ttyUSB0, или табло из "
       "настроек, а не hall!\n"},
      {{"read", "out.$$$", "--fast"},
       "tablo read: unknown option --fast\n",
       "tablo read: неизвестный параметр --fast\n"},
      {{"build", "--config", "c.toml"},
       "tablo build: which file? tablo build SOURCE.txt -o OUT.$$$\n",
       "tablo build: какой файл? tablo build SOURCE.txt -o OUT.$$$\n"},
      {{"sned", "p.$$$"},
       "tablo: unknown subcommand 'sned' (did you mean 'send'?)\n",
       "tablo: неизвестная подкоманда «sned» (может быть, «send»?)\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.english);
    const ran en = tablo(c.args, false);
    const ran ru = tablo(c.args, true);
    EXPECT_EQ(en.err, c.english);
    EXPECT_EQ(ru.err, c.russian);
    EXPECT_EQ(ru.status, en.status);
    EXPECT_EQ(en.status, 2);
  }
}

TEST_F(L10n, outputs_are_the_same_bytes_in_every_language) {
  const std::string demo = std::string(TABLO_SOURCE_DIR) + "/data/demo.$$$";
  const std::string demo_text = std::string(TABLO_SOURCE_DIR) + "/data/demo.txt";
  // Each writes the file its last argument names (OUT).
  struct case_ {
    std::vector<std::string> args;
  } cases[] = {
      {{"text", demo, "-o"}},
      {{"render", demo, "--look", "leds", "--scale", "4", "-o"}},
      {{"build", demo_text, "-o"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> en_args = c.args, ru_args = c.args;
    en_args.push_back("en.out");
    ru_args.push_back("ru.out");
    const ran en = tablo(en_args, false);
    const ran ru = tablo(ru_args, true);
    ASSERT_EQ(en.status, 0) << en.err;
    ASSERT_EQ(ru.status, 0) << ru.err;
    const std::string en_out = read("en.out"), ru_out = read("ru.out");
    ASSERT_FALSE(en_out.empty());
    EXPECT_TRUE(ru_out == en_out) << "the output differs between the languages";
  }
}

// The errors of a readable text, its fields' among them, are Russian where
// the command line prints them, at the same line and column.
TEST_F(L10n, errors_of_a_readable_text_are_in_russian_at_their_place) {
  struct case_ {
    const char* text;
    const char* english;
    const char* russian;
  } cases[] = {
      {"HELLO {NOPE}\n", "t.txt:1:7: no command is named {NOPE}\n",
       "t.txt:1:7: команды {NOPE} нет\n"},
      {"; note\nA\x1E\n", "t.txt:2:2: a control character (write it as {1E})\n",
       "t.txt:2:2: управляющий знак (пишется как {1E})\n"},
      {"{=env 1X}\n",
       "t.txt:1:7: a variable's name is letters, digits and '_', not a digit first\n",
       "t.txt:1:7: имя переменной состоит из букв, цифр и «_» и не начинается с цифры\n"},
      {"{=date %S}\n", "t.txt:1:8: fields are no finer than a minute (%S)\n",
       "t.txt:1:8: поля не точнее минуты (%S)\n"},
      {"{=line gone.txt}\n", "t.txt:1:8: cannot read gone.txt: No such file or directory\n",
       "t.txt:1:8: не удаётся прочитать gone.txt: No such file or directory\n"},
      {"{=line big.txt}\n",
       "t.txt:1:8: cannot read big.txt: is too large (a field reads at most 64 KiB)\n",
       "t.txt:1:8: не удаётся прочитать big.txt: слишком большой (поле читает не более 64 КиБ)\n"},
  };
  write("big.txt", std::string(65 * 1024, 'A'));
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    write("t.txt", c.text);
    const ran en = tablo({"build", "t.txt", "-o", "o.$$$"}, false);
    const ran ru = tablo({"build", "t.txt", "-o", "o.$$$"}, true);
    EXPECT_EQ(en.err, c.english);
    EXPECT_EQ(ru.err, c.russian);
    EXPECT_EQ(ru.status, en.status);
    EXPECT_NE(en.status, 0);
  }
}

// The settings file's notes and errors as the command line prints them
// before it does anything: Russian, at their line and column, the keys and
// values as the file has them.
TEST_F(L10n, settings_notes_and_errors_are_in_russian) {
  write("p.$$$", "HELLO");
  write("c.toml", "colour = 1\n[boards.hall]\nport = 5\n[serve]\nlisten = \"1.2.3:80\"\n");
  struct case_ {
    const char* config;
    const char* english;
    const char* russian;
  } cases[] = {
      {"c.toml",
       "c.toml:1:1: warning: unknown key 'colour' ignored\n"
       "c.toml:3:8: port must be \"COM1\", \"COM2\", a device such as \"/dev/ttyUSB0\" or an "
       "address such as \"tcp://HOST:PORT\", in quotes\n"
       "c.toml:5:10: listen: '1.2.3' is not an IPv4 address or an IPv6 address in brackets, as "
       "[::1]\n",
       "c.toml:1:1: предупреждение: неизвестный ключ «colour» пропущен\n"
       "c.toml:3:8: port — это \"COM1\", \"COM2\", устройство, например \"/dev/ttyUSB0\", или "
       "адрес вида \"tcp://HOST:PORT\", в кавычках\n"
       "c.toml:5:10: listen: «1.2.3» — не адрес IPv4 и не адрес IPv6 в квадратных скобках, как "
       "[::1]\n"},
      {"gone.toml", "Cannot read settings file gone.toml: No such file or directory.\n",
       "Не удаётся прочитать файл настроек gone.toml: No such file or directory.\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.config);
    const ran en = tablo({"send", "p.$$$", "--config", c.config}, false);
    const ran ru = tablo({"send", "p.$$$", "--config", c.config}, true);
    EXPECT_TRUE(en.err.ends_with(c.english)) << en.err;
    EXPECT_TRUE(ru.err.ends_with(c.russian)) << ru.err;
    EXPECT_EQ(ru.status, en.status);
    EXPECT_NE(en.status, 0);
  }
}

// The service's log in Russian, its journal-less time stamps as they are:
// started, settings read again on SIGHUP, stopping on SIGTERM.
TEST_F(L10n, service_tells_its_events_in_russian) {
  write("code", "7319\n");
  ASSERT_EQ(::chmod("code", 0600), 0);
  write("tablo.toml", "");
  const std::string run = (dir_ / "run").string();
  std::filesystem::create_directories(run);
  ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
  test::serving s;
  auto p = s.start(
      tablo_, (dir_ / "tablo.toml").string(),
      {"LOCPATH=" + locale_dir, "LC_ALL=ru_RU.UTF-8", "LANGUAGE=", "TABLO_ACCESS_CODE=7319",
       "CREDENTIALS_DIRECTORY=" + dir_.string(), "XDG_STATE_HOME=" + (dir_ / "state").string(),
       "XDG_RUNTIME_DIR=" + run, "TZ=UTC0", "JOURNAL_STREAM=", "TABLO_LOCALEDIR="});
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(s.wait_told(" запущено: 0 табло, состояние в ")) << s.got();
  ::kill(p->pid(), SIGHUP);
  ASSERT_TRUE(s.wait_told(" настройки перечитаны: 0 табло\n")) << s.got();
  ::kill(p->pid(), SIGTERM);
  const int st = p->wait(limit_ms);
  const std::string told = s.all_told();
  ASSERT_TRUE(WIFEXITED(st)) << told;
  EXPECT_EQ(WEXITSTATUS(st), 0) << told;
  EXPECT_TRUE(told.ends_with(" остановка\n")) << told;
  // Each event's line begins with its time, in digits as everywhere.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(told, stamp)) << told;
}

// Only the messages and the character type come from the environment: under
// LC_ALL=ru_RU.UTF-8 a number keeps its decimal point (Russian's is a
// comma), while the words are Russian in the form of the number.
TEST_F(L10n, progress_line_is_russian_with_a_decimal_point) {
  const in_russian russian_here;
  struct case_ {
    size_t bytes;
    const char* line;
  } cases[] = {
      {1, "COM1: принят 1 байт, 1.5 с"},
      {3, "COM1: принято 3 байта, 1.5 с"},
      {5, "COM1: принято 5 байт, 1.5 с"},
      {21, "COM1: принят 21 байт, 1.5 с"},
  };
  for (const case_& c : cases)
    EXPECT_EQ(cli::progress::line("COM1", c.bytes, 0, 1500), c.line) << c.bytes;
  char number[16];
  std::snprintf(number, sizeof number, "%.1f", 2.5);
  EXPECT_STREQ(number, "2.5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
  // The C library's words go into the API's answers: English still.
  EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory");
  {
    const test::env_var all("LC_ALL", "C");
    l10n::start();
  }
  EXPECT_EQ(cli::progress::line("COM1", 5, 0, 1500), "COM1: 5 bytes received, 1.5 s");
}

// What goes into an answer or a payload is made under l10n::in_english:
// English on that thread while the scope lives (nested too), the operator's
// language on every other thread and after it.
TEST_F(L10n, english_scope_gives_english_on_its_own_thread_only) {
  const in_russian russian_here;
  const char* const line = "malformed UTF-8";
  const std::string russian = "испорченный UTF-8";
  ASSERT_EQ(l10n::tr(line), russian);
  {
    const l10n::in_english outer;
    EXPECT_STREQ(l10n::tr(line), line);
    EXPECT_STREQ(l10n::tr_n("{1} byte", "{1} bytes", 5), "{1} bytes");
    {
      const l10n::in_english inner;
      EXPECT_STREQ(l10n::tr(line), line);
    }
    EXPECT_STREQ(l10n::tr(line), line);
    std::string other;
    std::thread([&] { other = l10n::tr(line); }).join();
    EXPECT_EQ(other, russian);
  }
  EXPECT_EQ(l10n::tr(line), russian);
}

// One board, hall, that takes every program.
class one_board : public service::doors {
 public:
  std::vector<service::board_view> boards() override { return {view()}; }
  std::optional<service::board_view> board(const std::string& name) override {
    if (name != "hall") return std::nullopt;
    return view();
  }
  std::optional<service::bytes> confirmed(const std::string&) override { return std::nullopt; }
  service::answer read_now(const std::string&, service::bytes&) override { return {}; }
  service::answer put(const std::string&, const service::bytes& p, bool) override {
    return {service::outcome::ok, "done", p.size()};
  }
  service::answer drop_hold(const std::string&) override { return {}; }
  service::answer urgent(const std::string&, const service::bytes& p, int64_t) override {
    return {service::outcome::ok, "done", p.size()};
  }

 private:
  static service::board_view view() {
    service::board_view v;
    v.name = "hall";
    v.port = "COM1";
    v.device = "/nonexistent/tty";
    return v;
  }
};

// The API's answer to a text in error is English under a Russian operator,
// while the same error made on the operator's own thread is Russian.
TEST_F(L10n, api_answers_are_english_under_a_russian_locale) {
  const in_russian russian_here;
  one_board d;
  service::http_options o;
  o.host = "127.0.0.1";
  o.token = "0123456789abcdef0123456789abcdef";
  service::http_server srv(d, o);
  std::string why;
  ASSERT_TRUE(srv.start(why)) << why;
  httplib::Client c("127.0.0.1", srv.port());
  c.set_bearer_token_auth(o.token.c_str());
  c.set_read_timeout(30, 0);
  struct case_ {
    const char* text;
    const char* english;
  } cases[] = {
      {"HELLO {NOPE}", "no command is named {NOPE}"},
      {"{=date %S}", "fields are no finer than a minute (%S)"},
      {"{=env HOME}",
       "a field env reads the machine the service runs on, which only the programs of its "
       "settings file may do; a text sent to the service may use only date and countdown fields"},
  };
  for (const case_& k : cases) {
    SCOPED_TRACE(k.text);
    const auto res = c.Put("/api/boards/hall/program", {{"X-Tablo-Request", "1"}}, k.text,
                           "text/plain; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    const nlohmann::json j = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << res->body;
    EXPECT_EQ(j["error"], k.english);
  }
  srv.stop();
  // The operator's own lines are Russian still.
  EXPECT_EQ(std::string(l10n::tr("no command is named {{{1}}")), "команды {{{1}} нет");
}

// Every line written through the catalogue has its Russian line, keeping
// the placeholders and option names: scripts/po --check over the sources.
TEST(l10n, catalogue_has_a_russian_line_for_every_english_one) {
  for (const char* tool : {"xgettext", "msgmerge", "msgfmt", "python3"})
    if (test::on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed (gettext)";
  test::spawn_options o;
  o.capture_out = true;
  test::process p(
      {"/bin/sh", "-c", std::string("cd '") + TABLO_SOURCE_DIR + "' && scripts/po --check"}, o);
  const int w = p.wait(120000);
  const std::string out = p.out(), err = p.err();
  EXPECT_TRUE(w >= 0 && WIFEXITED(w) && WEXITSTATUS(w) == 0) << out << err;
}

TEST(l10n, fill_puts_each_value_where_its_number_stands) {
  struct case_ {
    const char* pattern;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"Cannot write {1}: {2}.", {"a.$$$", "no room"}, "Cannot write a.$$$: no room."},
      {"{2}: не записан {1}", {"a.$$$", "COM1"}, "COM1: не записан a.$$$"},
      {"{1} and {1}", {"x"}, "x and x"},
      {"{{1}} is {1}", {"x"}, "{1}} is x"},
      {"{3} {0} {} {1", {"x"}, "{3} {0} {} {1"},
      {"{1}", {"{2}", "y"}, "{2}"},
  };
  for (const case_& c : cases) {
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    std::string got;
    switch (views.size()) {
      case 1:
        got = l10n::fill(c.pattern, {views[0]});
        break;
      default:
        got = l10n::fill(c.pattern, {views[0], views[1]});
        break;
    }
    EXPECT_EQ(got, c.want) << c.pattern;
  }
}

}  // namespace
