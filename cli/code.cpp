#include "cli/code.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "link/code_file.h"

namespace cli {

namespace {

using lnk::drop_line_end;
using lnk::most_typed;
using lnk::wipe;

// ----- the prompt's signals -----

// The signals the prompt takes itself while echo is off: those that end the
// program, a stop asked from the terminal (Ctrl-Z), and the going on after
// any stop. A stop by SIGTTIN or SIGTTOU stops as it always does; the going
// on after it is a SIGCONT like any other.
constexpr int prompt_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

volatile std::sig_atomic_t caught = 0;     // an ending signal or SIGTSTP that came, 0 if none
volatile std::sig_atomic_t continued = 0;  // SIGCONT came: the program was stopped and goes on

void note(int sig) {
  if (sig == SIGCONT)
    continued = 1;
  else
    caught = sig;
}

// While it lives, the prompt's signals are caught, and held back but while
// the prompt waits for a key (wait_mask), so that none comes between a look
// at what came and the wait. A signal the program ignores stays ignored.
class held_signals {
 public:
  held_signals() {
    caught = 0;
    continued = 0;
    sigset_t held;
    sigemptyset(&held);
    for (size_t i = 0; i < std::size(prompt_signals); ++i) {
      const int sig = prompt_signals[i];
      sigaction(sig, nullptr, &old_[i]);
      if (old_[i].sa_handler == SIG_IGN) continue;
      taken_[i] = true;
      sigaddset(&held, sig);
      take(sig);
    }
    pthread_sigmask(SIG_BLOCK, &held, &before_);
    wait_mask_ = before_;
    for (int sig : prompt_signals) sigdelset(&wait_mask_, sig);
  }
  ~held_signals() {
    for (size_t i = 0; i < std::size(prompt_signals); ++i)
      if (taken_[i]) sigaction(prompt_signals[i], &old_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

  const sigset_t& wait_mask() const { return wait_mask_; }

  // Lets sig do what it did before the prompt: an ending signal ends the
  // program, SIGTSTP stops it. Back here (the program went on, or a handler
  // of its own returned), the prompt takes sig again.
  void pass_on(int sig) {
    for (size_t i = 0; i < std::size(prompt_signals); ++i)
      if (prompt_signals[i] == sig) sigaction(sig, &old_[i], nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    take(sig);
    // The SIGCONT that let a stopped program go on is this going on.
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    const timespec now{};
    while (sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
    }
    continued = 0;
  }

 private:
  static void take(int sig) {
    struct sigaction a {};
    a.sa_handler = note;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no SA_RESTART: the wait ends when a signal comes
    sigaction(sig, &a, nullptr);
  }

  std::array<struct sigaction, std::size(prompt_signals)> old_{};
  std::array<bool, std::size(prompt_signals)> taken_{};
  sigset_t before_{}, wait_mask_{};
};

// ----- the terminal -----

void say(int fd, std::string_view s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  (void)host::write_all(fd, b);
}

// Sets the terminal, again after a signal that came meanwhile.
void set_terminal(int fd, const termios& t) {
  while (tcsetattr(fd, TCSAFLUSH, &t) != 0 && errno == EINTR) {
  }
}

// The terminal's settings as the prompt found them, given back whenever the
// prompt ends or the program stops; echo off in between.
class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) { saved_ok_ = tcgetattr(fd, &saved_) == 0; }
  ~echo_off() { give_back(); }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

  // Echo off, whatever the terminal holds now; what was typed and not read
  // yet is dropped.
  void quiet() {
    if (!saved_ok_) return;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_lflag |= ICANON;
    set_terminal(fd_, t);
    off_ = true;
  }
  // The settings as they were before the prompt.
  void give_back() {
    if (!off_) return;
    set_terminal(fd_, saved_);
    off_ = false;
  }

 private:
  int fd_;
  termios saved_{};
  bool saved_ok_ = false;
  bool off_ = false;
};

// How reading one line ended.
enum class line_end {
  done = 0,  // a line end, the end of input, or a failure of the terminal
  signal,    // a signal came: caught or continued tells which
};

// Reads the typed line into s, at most most_typed bytes of it kept.
line_end read_line(int fd, std::string& s, const held_signals& held) {
  char c = 0;
  for (;;) {
    if (caught != 0 || continued != 0) return line_end::signal;
    pollfd p{fd, POLLIN, 0};
    const int ready = ppoll(&p, 1, nullptr, &held.wait_mask());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return line_end::done;
    }
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (s.size() < most_typed) s.push_back(c);
  }
  wipe(&c, 1);
  return line_end::done;
}

}  // namespace

code_source ask_code(int tty_fd, typed_code& typed) {
  std::string& s = typed.text();
  s.reserve(most_typed + 1);  // no reallocation leaves a copy behind
  held_signals held;
  echo_off echo(tty_fd);
  for (;;) {
    // Asked anew after every stop: what was typed before it is dropped.
    wipe(s.data(), s.size());
    s.clear();
    // Echo off (dropping what was typed before) first, then the prompt: a
    // key typed once the prompt shows is kept, and never echoed.
    echo.quiet();
    say(tty_fd, l10n::tr("Access code: "));
    if (read_line(tty_fd, s, held) == line_end::done) break;
    // The terminal as it was, whether the program ends, stops, or was
    // stopped and goes on (when the shell may have set it otherwise).
    echo.give_back();
    say(tty_fd, "\n");
    if (const int sig = caught; sig != 0) {
      caught = 0;
      held.pass_on(sig);  // back here once the program goes on
    }
    continued = 0;
  }
  echo.give_back();
  say(tty_fd, "\n");
  drop_line_end(s);
  return code_source::got;
}

code_source ask_code_on_terminal(typed_code& typed) {
  host::unique_fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty || !::isatty(tty.get())) return code_source::no_terminal;
  return ask_code(tty.get(), typed);
}

code_source read_code_file(const std::string& path, typed_code& typed, std::string& error) {
  return lnk::code_from_file(path, typed, error) ? code_source::got : code_source::failed;
}

}  // namespace cli
