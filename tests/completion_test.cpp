// The shell's completion of tablo: bash itself, as a child, loads
// bash-completion's framework and our script the way it does on Tab (by the
// command's name from a completions directory), and completes a line; what
// it offers (COMPREPLY) is compared with what the program takes. The zsh
// script is run by zsh on a pseudo-terminal, its offers caught at compadd.
// The board's ports are those of a fake /dev (TABLO_DEV_ROOT) and of a
// settings file in the test's own XDG_CONFIG_HOME, whose devices are FIFOs:
// a completion that opened one would hang there, and fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "cli/cli.h"
#include "cli/complete.h"
#include "fixture.h"
#include "real_program.h"

namespace {

namespace fs = std::filesystem;
using words = std::set<std::string>;

const std::string source_dir = TABLO_SOURCE_DIR;
constexpr const char* framework = "/usr/share/bash-completion/bash_completion";

std::string joined(const words& w) {
  std::string s = "{";
  for (const std::string& x : w) s += (s.size() > 1 ? " " : "") + x;
  return s + "}";
}

words lines_of(const std::string& text) {
  words w;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) w.insert(line);
  return w;
}

// The options a help text names: those of its usage line and those its
// option lines begin with ("  --port PORT  ...").
words options_of(const std::string& help) {
  words w;
  static const std::regex line(R"(^(Usage: .*|  --?[a-z][-a-z]*.*)$)");
  static const std::regex option(R"((^|[ \[])(--?[a-z][-a-z]*))");
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    if (!std::regex_match(l, line)) continue;
    if (!l.starts_with("Usage:")) l = l.substr(0, l.find(' ', 2));
    for (auto it = std::sregex_iterator(l.begin(), l.end(), option); it != std::sregex_iterator();
         ++it)
      w.insert((*it)[2]);
  }
  return w;
}

// The subcommands that `tablo help` lists.
words subcommands() {
  words w;
  std::istringstream in(cli::subcommands_help());
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("  tablo ")) w.insert(l.substr(8, l.find(' ', 8) - 8));
  return w;
}

// What `tablo help SUB` prints.
std::string help_of(const std::string& sub) {
  const std::string out = (fs::current_path() / "help.out").string();
  host::unique_fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::ostringstream err;
  cli::console c;
  c.out_fd = fd.get();
  c.err = &err;
  const char* argv[] = {"help", sub.c_str()};
  EXPECT_EQ(cli::run(2, argv, c), 0) << err.str();
  fd.reset();
  std::string text = test::read_file(out);
  fs::remove(out);
  return text;
}

class Completion : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    if (!test::executable("/bin/bash") || !fs::exists(framework))
      GTEST_SKIP() << "bash or bash-completion is not installed (scripts/deps installs them)";
    tablo_ = test::built_program("tablo");
    if (tablo_.empty()) GTEST_SKIP() << "the program tablo was not built (it needs SDL)";
    root_ = fs::current_path().string();
    // bash-completion loads a command's completion from completions/NAME
    // of this directory, as from /usr/share/bash-completion.
    fs::create_directories("bc/completions");
    fs::copy_file(source_dir + "/dist/completion/tablo.bash", "bc/completions/tablo");
    fs::create_directories("dev/serial/by-id");
    ASSERT_EQ(::mkfifo("ttyUSB0", 0600), 0);
    ASSERT_EQ(::mkfifo("ttyUSB1", 0600), 0);
    fs::create_symlink(root_ + "/ttyUSB0", std::string("dev/serial/by-id/") + adapter);
    fs::create_directories("config/tablo");
    write("config/tablo/tablo.toml",
          "[boards.gate]\nport = \"" + root_ + "/ttyUSB1\"\n\n[boards.hall]\nport = \"COM2\"\n");
    // A board the file names well, then a line in error: the file tells
    // no board at all, not the ones before the error.
    write("broken.toml", "[boards.yard]\nport = \"COM1\"\n\n[boards.gate\nport = \"COM1\"\n");
    fs::create_directories("work/sub");
    for (const char* f : {"work/demo.$$$", "work/notes.txt", "work/show.gif", "work/list.toml"})
      write(f, "");
  }

  // Completes the line of ws, the last word being the one under the cursor,
  // in work/; what bash offers.
  words bash(std::vector<std::string> ws) {
    ws[0] = tablo_;
    const std::string script = std::string("source ") + framework +
                               " || exit 3\n"
                               "cd work || exit 3\n"
                               "__load_completion tablo || exit 4\n"
                               "registered=$(complete -p tablo) || exit 4\n"
                               "fn=${registered#*-F }; fn=${fn%% *}\n"
                               "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
                               "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                               "COMPREPLY=()\n"
                               "\"$fn\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" "
                               "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile", "-c", script, "bash"};
    argv.insert(argv.end(), ws.begin(), ws.end());
    return run(argv);
  }

  words run(const std::vector<std::string>& argv) {
    test::spawn_options o;
    o.capture_out = true;
    o.env = {"XDG_CONFIG_HOME=" + root_ + "/config",
             "TABLO_SYSTEM_CONFIG=" + root_ + "/no-system.toml",
             "TABLO_DEV_ROOT=" + root_ + "/dev",
             "BASH_COMPLETION_USER_DIR=" + root_ + "/bc",
             "HOME=" + root_,
             "ZDOTDIR=" + root_};
    test::process p(argv, o);
    EXPECT_TRUE(p.started());
    const int status = p.wait(10000);
    const std::string out = p.out(), err = p.err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (-1: it hung)\n"
        << err;
    return lines_of(out);
  }

  static constexpr const char* adapter = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::string tablo_, root_;
};

TEST_F(Completion, bash_completes_subcommands_options_ports_looks_and_files) {
  const std::string by_id = root_ + "/dev/serial/by-id/" + adapter;
  struct case_ {
    std::vector<std::string> line;
    words want;
  } cases[] = {
      {{"tablo", "send", "--p"}, {"--port"}},
      {{"tablo", "send", "--port", ""}, {"COM1", "COM2", "gate", "hall", by_id}},
      {{"tablo", "read", "--port", "C"}, {"COM1", "COM2"}},
      {{"tablo", "send", "x.$$$", "--port", "COM1", "--port", "h"}, {"hall"}},
      // Settings in error tell no boards, and nothing else is lost.
      {{"tablo", "send", "--config", "../broken.toml", "--port", ""}, {"COM1", "COM2", by_id}},
      {{"tablo", "render", "--look", ""}, {"leds", "pixels"}},
      {{"tablo", "preview", "x.$$$", "--look", ""}, {"leds", "pixels"}},
      {{"tablo", "render", "--scale", ""}, {"1", "2", "3", "4"}},
      {{"tablo", "render", "--look", "leds", "--scale", "1"},
       {"10", "11", "12", "13", "14", "15", "16"}},
      // Program files and texts where the subcommand takes them, and
      // directories to go into.
      {{"tablo", "send", ""}, {"demo.$$$", "notes.txt", "sub"}},
      {{"tablo", "send", "--quiet", "--code-file", "x", ""}, {"demo.$$$", "notes.txt", "sub"}},
      {{"tablo", "read", ""}, {"demo.$$$", "sub"}},
      {{"tablo", "build", ""}, {"notes.txt", "sub"}},
      {{"tablo", "build", "notes.txt", "-o", ""}, {"demo.$$$", "sub"}},
      {{"tablo", "text", "demo.$$$", "-o", ""}, {"notes.txt", "sub"}},
      {{"tablo", "render", "demo.$$$", "-o", ""}, {"show.gif", "sub"}},
      {{"tablo", "send", "demo.$$$", ""}, {}},
      {{"tablo", "send", "--", "--p"}, {}},
      {{"tablo", "ports", ""}, {}},
      {{"tablo", "send", "--config", ""}, {"list.toml", "sub"}},
      {{"tablo", "urgent", ""}, {"gate", "hall"}},
      {{"tablo", "urgent", "gate", ""}, {"demo.$$$", "notes.txt", "sub"}},
      {{"tablo", "urgent", "gate", "--for", ""}, {}},
      {{"tablo", "help", "se"}, {"send", "serve"}},
      // The window's program: its options, and a program file to open.
      {{"tablo", "--he"}, {"--headless", "--help"}},
      {{"tablo", "--headless", "--shot", ""}, {"sub"}},
      {{"tablo", "--copy", ""}, {"demo.$$$", "sub"}},
      {{"tablo", "s"}, {"send", "serve", "sub"}},
  };
  for (const case_& c : cases) {
    std::string line;
    for (const std::string& w : c.line) line += w + " ";
    EXPECT_EQ(joined(bash(c.line)), joined(c.want)) << "line: " << line;
  }
}

TEST_F(Completion, bash_offers_every_subcommand_and_every_option_that_the_help_names) {
  const words first = bash({"tablo", ""});
  for (const std::string& s : subcommands()) EXPECT_TRUE(first.count(s)) << "subcommand " << s;
  EXPECT_TRUE(first.count("demo.$$$")) << joined(first);
  EXPECT_FALSE(first.count("notes.txt")) << "the window opens program files only";

  struct named {
    std::string sub;
    std::vector<std::string> line;
    words help;
  };
  std::vector<named> all = {{"the window", {"tablo", "-"}, options_of(app::usage())}};
  for (const std::string& s : subcommands()) {
    words h = options_of(help_of(s));
    h.insert("--help");
    all.push_back({s, {"tablo", s, "-"}, h});
  }
  for (const named& n : all) {
    const words offered = bash(n.line);
    EXPECT_EQ(joined(offered), joined(n.help)) << n.sub << ": offered, and named by its help";
  }
}

TEST_F(Completion, program_tells_the_boards_of_the_settings_and_nothing_for_settings_in_error) {
  struct case_ {
    std::vector<std::string> args;
    std::string want;
    int status;
  } cases[] = {
      {{"boards"}, "gate\nhall\n", 0},
      {{"boards", "--config", "config/tablo/tablo.toml"}, "gate\nhall\n", 0},
      {{"boards", "--config", "broken.toml"}, "", 0},
      {{"boards", "--config", "missing.toml"}, "", 0},
      {{"ports"}, "", 2},
      {{}, "", 2},
  };
  for (const case_& c : cases) {
    std::vector<std::string> argv = {tablo_, std::string(cli::complete_word)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::spawn_options o;
    o.capture_out = true;
    o.env = {"XDG_CONFIG_HOME=" + root_ + "/config",
             "TABLO_SYSTEM_CONFIG=" + root_ + "/no-system.toml"};
    test::process p(argv, o);
    const int status = p.wait(10000);
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    EXPECT_TRUE(WIFEXITED(status)) << args << ": status " << status << " (-1: it hung)";
    EXPECT_EQ(WEXITSTATUS(status), c.status) << args;
    EXPECT_EQ(p.out(), c.want) << args;
  }
  // It is no subcommand that the help tells.
  EXPECT_EQ(cli::subcommands_help().find("complete"), std::string::npos);
}

TEST_F(Completion, zsh_completes_subcommands_ports_looks_and_files) {
  if (!test::executable("/bin/zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps)";
  fs::create_directories("zfunc");
  fs::copy_file(source_dir + "/dist/completion/_tablo", "zfunc/_tablo");
  // zsh -n reads the whole script without running it.
  EXPECT_TRUE(run({"/bin/zsh", "-n", "zfunc/_tablo"}).empty());

  // An interactive zsh on a pseudo-terminal (zpty), with our function on
  // its fpath: compadd is wrapped to print what it is given that matches,
  // and the end of the completion ends the shell.
  const std::string driver = R"(zmodload zsh/zpty || exit 3
zpty z zsh -f -i || exit 3
zpty -w z "PS1=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; cd work"
zpty -w z 'compadd() { local -a got; builtin compadd -O got "$@"; (( $#got )) && print -rl -- "#""m#"${^got}; builtin compadd "$@"; }'
zpty -w z 'tablo_end() { print -r -- "#""end#"; exit }; comppostfuncs=(tablo_end)'
zpty -w z 'bindkey "^I" complete-word'
zpty -w -n z "$2"$'\t'
zpty -r -m z out '*#end#*' || exit 5
print -r -- "$out" | tr -d '\r' | sed -n 's/.*#m#//p'
zpty -d z
)";
  const std::string by_id = root_ + "/dev/serial/by-id/" + adapter;
  struct case_ {
    std::string line;
    words want;
  } cases[] = {
      {"tablo send --p", {"--port"}},
      {"tablo send --port ", {"COM1", "COM2", "gate", "hall", by_id}},
      {"tablo render --look ", {"leds", "pixels"}},
      {"tablo send ", {"demo.\\$\\$\\$", "notes.txt", "sub"}},
      {"tablo build notes.txt -o ", {"demo.\\$\\$\\$", "sub"}},
      {"tablo urgent ", {"gate", "hall"}},
      {"tablo help se", {"send", "serve"}},
  };
  for (const case_& c : cases) {
    // The word tablo is the program of the build.
    const std::string line = tablo_ + c.line.substr(5);
    EXPECT_EQ(joined(run({"/bin/zsh", "-f", "-c", driver, "zsh", root_ + "/zfunc", line})),
              joined(c.want))
        << "line: " << c.line;
  }
  const words first = run({"/bin/zsh", "-f", "-c", driver, "zsh", root_ + "/zfunc", tablo_ + " "});
  for (const std::string& s : subcommands()) EXPECT_TRUE(first.count(s)) << "subcommand " << s;
}

}  // namespace
