#include "shell/rescue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "board/program.h"
#include "editor/edit.h"
#include "editor/edit_state.h"
#include "files/core/file_state.h"
#include "files/program_file.h"
#include "fixture.h"
#include "host/file_io.h"
#include "host/headless.h"
#include "host/keys.h"
#include "host/script.h"
#include "link/fd.h"
#include "shell/shell.h"
#include "tools/lib/boardsim.h"

namespace {

using bytes = std::vector<uint8_t>;

// The request of a write: two sync bytes, then the command.
const bytes write_request = {0xCC, 0xCC, 0x24};
// F2 types abc in the editor and closes it; F3 gives the access code, and the
// transfer then waits 3 s of real time in poll() for the board's reply.
constexpr const char* edit_then_send = R"(F2 "abc" Esc F3 "3048")";
constexpr int limit_ms = 2000;  // the longest a child may take to get ready, or to end

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// Every file and directory under the current directory, by relative name.
std::set<std::string> tree() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator("."))
    names.insert(e.path().lexically_relative(".").generic_string());
  return names;
}

// The headless host whose keyboard falls silent for real once the script is
// used up: the next key wait writes a byte to ready_fd and then blocks in
// poll() as the window's event wait does with no key coming.
class silent_keyboard final : public host::Host {
 public:
  silent_keyboard(host::Headless& h, int ready_fd) : h_(h), ready_(ready_fd) {}

  int cpu_class() override { return h_.cpu_class(); }
  int video_family() override { return h_.video_family(); }
  int video_memory_kb() override { return h_.video_memory_kb(); }
  bool open_screen() override { return h_.open_screen(); }
  void close_screen() override { h_.close_screen(); }
  void present(const gfx::Frame& frame) override { h_.present(frame); }
  void click() override { h_.click(); }
  bool key_waiting() override { return h_.key_waiting(); }
  int take_key() override {
    if (h_.script_left() == 0) {
      const char ready = 'k';
      if (::write(ready_, &ready, 1) != 1) ::_exit(3);
      for (;;) ::poll(nullptr, 0, -1);
    }
    return h_.take_key();
  }
  void drop_typeahead() override { h_.drop_typeahead(); }
  int64_t now_ms() override { return h_.now_ms(); }
  void sleep_until(int64_t t_ms) override { h_.sleep_until(t_ms); }
  std::string clipboard() override { return h_.clipboard(); }
  void set_clipboard(const std::string& utf8) override { h_.set_clipboard(utf8); }

 private:
  host::Headless& h_;
  int ready_;
};

// Each test in a fresh current directory of its own; the signal tests run
// the system in a child process and end it by a real signal.
class Rescue : public test::InTempDir {
 protected:
  // Starts body in a child process with its standard error on a pipe; the
  // child ends with body's status (9 when it throws).
  void start(const std::function<int()>& body) {
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::dup2(err[1], STDERR_FILENO);
      // SIGQUIT's default action leaves no core file in the test's directory.
      const struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      int status = 9;
      try {
        status = body();
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(err[1]);
    err_.reset(err[0]);
  }

  // The child running the system headless on the key script, COM1 on a
  // board that never answers.
  void start_on_silent_board(const std::string& script, const std::string& file = "",
                             const std::string& path = "") {
    std::string error;
    ASSERT_TRUE(sim::open_pty(board_, error)) << error;
    start([&] {
      app::options o;
      std::string e;
      if (!host::parse_script(script, o.keys, e)) return 8;
      o.file = file;
      // The current file's own name, as the loader keeps it.
      files::fst.path = path;
      ::setenv("TABLO_COM1", board_.path.c_str(), 1);
      std::ostringstream out;
      return app::run_headless(o, hh, out);
    });
  }

  // Waits until the board has received the request of a write: the child
  // then waits in poll() for the reply.
  void await_request() {
    lnk::fd_reader in;
    in.reset(board_.master.get());
    const int64_t end = lnk::real_ms() + limit_ms;
    bytes got;
    while (got.size() < write_request.size()) {
      lnk::rx r = in.get(static_cast<int>(std::max<int64_t>(0, end - lnk::real_ms())));
      ASSERT_EQ(r.status, lnk::io::ok) << "no request from the system";
      got.push_back(r.byte);
    }
    ASSERT_EQ(got, write_request);
  }

  // Sends sig to the child and waits for its end: its wait status, or -1
  // when it had to be killed after limit_ms.
  int end_child(int sig) {
    EXPECT_EQ(::kill(child_, sig), 0);
    const int64_t end = lnk::real_ms() + limit_ms;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(child_, &status, WNOHANG);
      if (r == child_) break;
      if (r < 0) return -1;
      if (lnk::real_ms() >= end) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
        status = -1;
        break;
      }
      ::poll(nullptr, 0, 5);
    }
    child_ = -1;
    return status;
  }

  // What the child wrote to standard error; read once it has ended.
  std::string stderr_text() {
    bytes b;
    EXPECT_TRUE(host::read_all(err_.get(), b));
    return text(b);
  }

  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    InTempDir::TearDown();
  }

  // Ends the child, which holds "abc" unsaved in a program of no file, by
  // SIGTERM: the copy is noname-rescued.$$$, told on standard error.
  void expect_abc_rescued_by_sigterm() {
    const int status = end_child(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(stderr_text(),
              "tablo: ended by SIGTERM; the unsaved program was kept in noname-rescued.$$$\n");
    EXPECT_EQ(read("noname-rescued.$$$"), "abc");
    EXPECT_EQ(tree(), std::set<std::string>{"noname-rescued.$$$"});
  }

  sim::pty board_;
  pid_t child_ = -1;
  host::unique_fd err_;
};

bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

TEST_F(Rescue, sigterm_in_the_wait_for_the_board_keeps_the_program_in_a_new_file_then_ends) {
  start_on_silent_board(edit_then_send);
  ASSERT_NO_FATAL_FAILURE(await_request());
  expect_abc_rescued_by_sigterm();
}

TEST_F(Rescue, sighup_puts_the_copy_beside_the_current_file_under_the_next_free_name) {
  std::filesystem::create_directory("sub");
  write("sub/demo.$$$", "xy");
  write("sub/demo-rescued.$$$", "old");
  start_on_silent_board(edit_then_send, "sub/demo.$$$", "sub/demo.$$$");
  ASSERT_NO_FATAL_FAILURE(await_request());
  const int status = end_child(SIGHUP);
  EXPECT_TRUE(killed_by(status, SIGHUP)) << "wait status " << status;
  EXPECT_EQ(stderr_text(),
            "tablo: ended by SIGHUP; the unsaved program was kept in sub/demo-rescued-2.$$$\n");
  EXPECT_EQ(read("sub/demo-rescued-2.$$$"), "abc");  // x and y typed over, c behind them
  EXPECT_EQ(read("sub/demo-rescued.$$$"), "old");
  EXPECT_EQ(read("sub/demo.$$$"), "xy");
  EXPECT_EQ(tree(), (std::set<std::string>{"sub", "sub/demo.$$$", "sub/demo-rescued.$$$",
                                           "sub/demo-rescued-2.$$$"}));
}

// Ctrl-\ on a terminal (SIGQUIT) is what an operator reaches for when Ctrl-C
// does nothing: it keeps the work as the signals of a shutdown do.
TEST_F(Rescue, every_ending_signal_keeps_the_program_and_ends_by_itself) {
  struct case_ {
    int sig;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("noname-rescued.$$$");
    start_on_silent_board(edit_then_send);
    ASSERT_NO_FATAL_FAILURE(await_request());
    const int status = end_child(c.sig);
    EXPECT_TRUE(killed_by(status, c.sig)) << "wait status " << status;
    EXPECT_EQ(stderr_text(), std::string("tablo: ended by ") + c.name +
                                 "; the unsaved program was kept in noname-rescued.$$$\n");
    EXPECT_EQ(read("noname-rescued.$$$"), "abc");
    EXPECT_EQ(tree(), std::set<std::string>{"noname-rescued.$$$"});
  }
}

TEST_F(Rescue, without_unsaved_changes_a_signal_just_ends_the_program) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    start_on_silent_board(R"(F3 "3048")");
    ASSERT_NO_FATAL_FAILURE(await_request());
    const int status = end_child(sig);
    EXPECT_TRUE(killed_by(status, sig)) << "wait status " << status;
    EXPECT_EQ(stderr_text(), "");
    EXPECT_EQ(tree(), std::set<std::string>{});
  }
}

TEST_F(Rescue, a_signal_in_the_editors_key_wait_keeps_the_program_without_the_end_cell) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  host::unique_fd ready_in(ready[0]), ready_out(ready[1]);
  start([&] {
    silent_keyboard keyboard(hh, ready_out.get());
    app::options o;
    std::string e;
    if (!host::parse_script(R"(F2 "abc")", o.keys, e)) return 8;
    hh.script(o.keys);
    std::ostringstream out;
    return app::tablo_main(o, keyboard, out);
  });
  ready_out.reset();
  pollfd p{ready_in.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, limit_ms), 1) << "the editor never waited for a key";
  expect_abc_rescued_by_sigterm();
}

TEST_F(Rescue, the_copy_holds_the_program_without_the_editors_end_cell) {
  struct case_ {
    const char* program;
    bool editor_open;
  } cases[] = {{"abc", false}, {"abc", true}, {"", false}, {"", true}, {"x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.editor_open ? ", editor open" : ", editor closed"));
    fresh();
    test::set_program(c.program);
    if (c.editor_open) editor::open_program();
    ASSERT_EQ(editor::ed.open, c.editor_open);
    EXPECT_EQ(text(app::rescue_bytes()), c.program);
  }
}

TEST_F(Rescue, names_of_copies_come_from_the_current_files_stem) {
  struct case_ {
    const char* path;
    int n;
    const char* name;
  } cases[] = {
      {"", 1, "noname-rescued.$$$"},
      {"", 2, "noname-rescued-2.$$$"},
      {"demo.$$$", 1, "demo-rescued.$$$"},
      {"sub/dir/demo.$$$", 3, "demo-rescued-3.$$$"},
      {"my.old.prog.$$$", 1, "my.old.prog-rescued.$$$"},
      {"plain", 1, "plain-rescued.$$$"},
      {"sub/.$$$", 1, "noname-rescued.$$$"},
      {"\xd0\x90.$$$", 12, "\xd0\x90-rescued-12.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app::rescue_name(app::rescue_stem(c.path), c.n), c.name);
  }
}

TEST_F(Rescue, nothing_unsaved_writes_nothing_and_says_nothing) {
  test::set_program("abc");
  files::fst.yes_edit = 0;
  EXPECT_EQ(app::rescue(SIGTERM), "");
  EXPECT_EQ(tree(), std::set<std::string>{});
}

TEST_F(Rescue, places_are_tried_beside_the_file_then_here_then_in_home) {
  const char* home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  test::set_program("abc");
  files::fst.yes_edit = 1;

  // Beside the file when its directory takes a file.
  std::filesystem::create_directory("sub");
  files::fst.path = "sub/demo.$$$";
  EXPECT_EQ(app::rescue(SIGTERM),
            "tablo: ended by SIGTERM; the unsaved program was kept in sub/demo-rescued.$$$\n");
  // Here when the file's directory is gone.
  files::fst.path = "gone/demo.$$$";
  EXPECT_EQ(app::rescue(SIGTERM),
            "tablo: ended by SIGTERM; the unsaved program was kept in demo-rescued.$$$\n");
  // In $HOME when the current directory takes no file either: it is removed
  // while it is current.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::create_directories("home/removed");
  std::filesystem::current_path("home/removed");
  std::filesystem::remove(here / "home/removed");
  const std::string home_dir = (here / "home").string();
  ::setenv("HOME", home_dir.c_str(), 1);
  EXPECT_EQ(app::rescue(SIGHUP), "tablo: ended by SIGHUP; the unsaved program was kept in " +
                                     home_dir + "/demo-rescued.$$$\n");
  // Nowhere.
  ::unsetenv("HOME");
  EXPECT_EQ(app::rescue(SIGHUP),
            "tablo: ended by SIGHUP; the unsaved program could not be kept (gone: No such file or "
            "directory; the current directory: No such file or directory)\n");
  if (home) ::setenv("HOME", old_home.c_str(), 1);
  std::filesystem::current_path(here);

  EXPECT_EQ(read("sub/demo-rescued.$$$"), "abc");
  EXPECT_EQ(read("demo-rescued.$$$"), "abc");
  EXPECT_EQ(read("home/demo-rescued.$$$"), "abc");
  EXPECT_EQ(tree(), (std::set<std::string>{"sub", "sub/demo-rescued.$$$", "demo-rescued.$$$",
                                           "home", "home/demo-rescued.$$$"}));
}

// A copy may be read by whoever may read the file it rescues, and no one
// else: it takes the file's permission bits, less the umask, as a new file
// of an editor does; a program of no file gets those of any new file.
TEST_F(Rescue, a_copy_takes_the_mode_of_its_file_less_the_umask) {
  struct case_ {
    int file_mode;  // -1: a program of no file
    mode_t umask;
    mode_t copy_mode;
  } cases[] = {
      {0640, 022, 0640}, {0666, 027, 0640}, {0600, 0, 0600}, {0664, 002, 0664},
      {0755, 022, 0755}, {-1, 022, 0644},   {-1, 0, 0666},   {-1, 077, 0600},
  };
  test::set_program("abc");
  files::fst.yes_edit = 1;
  std::filesystem::create_directory("sub");
  for (const auto& c : cases) {
    SCOPED_TRACE("file " + std::to_string(c.file_mode) + ", umask " + std::to_string(c.umask));
    std::filesystem::remove_all("sub");
    std::filesystem::create_directory("sub");
    std::filesystem::remove("noname-rescued.$$$");
    std::string copy = "noname-rescued.$$$";
    files::fst.path.clear();
    if (c.file_mode >= 0) {
      write("sub/p.$$$", "old");
      ASSERT_EQ(::chmod("sub/p.$$$", static_cast<mode_t>(c.file_mode)), 0);
      files::fst.path = "sub/p.$$$";
      copy = "sub/p-rescued.$$$";
    }
    const mode_t old = ::umask(c.umask);
    const std::string line = app::rescue(SIGTERM);
    ::umask(old);
    EXPECT_EQ(line, "tablo: ended by SIGTERM; the unsaved program was kept in " + copy + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copy_mode);
    EXPECT_EQ(read(copy), "abc");
  }
}

// A write past the file-size limit (ulimit -f) ends the program by SIGXFSZ
// unless the program ignores it: the save then fails with EFBIG, its box
// says the program was not saved, and the program and the old file stay.
TEST_F(Rescue, a_save_past_the_file_size_limit_fails_and_keeps_the_program) {
  write("OLD.$$$", "old contents");
  start([&] {
    app::ignore_file_size_signal();
    files::fst.tek_file = "OLD.$$$";
    files::fst.path = "OLD.$$$";
    files::fst.yes_edit = 1;
    test::set_program(std::string(100, 'n'));
    bool box_seen = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      box_seen = box_seen || f.at(162, 102) == 14;
    };
    hh.script({{key::enter, 0}, {key::enter, 0}});  // the name as it is, then the box
    struct rlimit r {};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &r);
    const bool saved = files::save_file();
    std::ostringstream said;
    said << "saved " << saved << ", box " << box_seen << ", unsaved " << int{files::fst.yes_edit}
         << ", program " << test::program_text().size() << " bytes\n";
    const std::string line = said.str();
    (void)host::write_all(STDERR_FILENO, of(line));
    return 0;
  });
  const int status = end_child(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(stderr_text(),
            "Could not save OLD.$$$: File too large.\n"
            "saved 0, box 1, unsaved 1, program 100 bytes\n");
  EXPECT_EQ(read("OLD.$$$"), "old contents");
  EXPECT_EQ(tree(), std::set<std::string>{"OLD.$$$"});
}

TEST_F(Rescue, a_copy_never_takes_an_existing_name_and_tells_when_every_name_is_taken) {
  write("p-rescued.$$$", "1");
  write("p-rescued-3.$$$", "3");
  app::kept k = app::keep_copy(of("abc"), "p", {"."});
  EXPECT_EQ(k.path, "p-rescued-2.$$$");
  EXPECT_EQ(k.why, "");
  k = app::keep_copy(of("def"), "p", {"."});
  EXPECT_EQ(k.path, "p-rescued-4.$$$");
  EXPECT_EQ(read("p-rescued.$$$"), "1");
  EXPECT_EQ(read("p-rescued-2.$$$"), "abc");
  EXPECT_EQ(read("p-rescued-3.$$$"), "3");
  EXPECT_EQ(read("p-rescued-4.$$$"), "def");

  // A name that is a link, even to nowhere, is taken as well.
  std::filesystem::create_symlink("nowhere", "q-rescued.$$$");
  k = app::keep_copy(of("ghi"), "q", {"."});
  EXPECT_EQ(k.path, "q-rescued-2.$$$");
  EXPECT_FALSE(std::filesystem::exists("nowhere"));

  std::filesystem::create_directory("full");
  for (int n = 1; n <= 999; ++n) write("full/" + app::rescue_name("r", n), "");
  k = app::keep_copy(of("abc"), "r", {"full"});
  EXPECT_EQ(k.path, "");
  EXPECT_EQ(k.why, "full: File exists");
}

}  // namespace
