#include "cli/code.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

#include "host/file_io.h"
#include "link/access.h"

namespace cli {

namespace {

constexpr size_t most_typed = 64;  // a line longer than this is no code anyway

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// The terminal's settings while echo is off, given back by the handler of a
// signal that ends the program meanwhile.
struct echo_state {
  int fd = -1;
  termios saved{};
};
echo_state echo;
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void give_back_echo(int sig) {
  if (echo.fd >= 0) tcsetattr(echo.fd, TCSAFLUSH, &echo.saved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Echo off on fd while it lives.
class no_echo {
 public:
  explicit no_echo(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    echo = {fd, t};
    for (size_t i = 0; i < std::size(ending_signals); ++i)
      old_[i] = std::signal(ending_signals[i], give_back_echo);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_lflag |= ICANON;
    on_ = tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~no_echo() {
    if (echo.fd < 0) return;
    tcsetattr(echo.fd, TCSAFLUSH, &echo.saved);
    for (size_t i = 0; i < std::size(ending_signals); ++i) std::signal(ending_signals[i], old_[i]);
    echo = {};
  }
  no_echo(const no_echo&) = delete;
  no_echo& operator=(const no_echo&) = delete;

 private:
  bool on_ = false;
  std::array<void (*)(int), std::size(ending_signals)> old_{};
};

void say(int fd, std::string_view s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  (void)host::write_all(fd, b);
}

// The text without one line end at its end.
void drop_line_end(std::string& s) {
  if (s.ends_with('\n')) s.pop_back();
  if (s.ends_with('\r')) s.pop_back();
}

}  // namespace

typed_code::~typed_code() { wipe(text_.data(), text_.size()); }

bool typed_code::matches() const {
  if (text_.size() != 4) return false;
  std::array<char, 4> digits{};
  for (size_t i = 0; i < 4; ++i) {
    if (text_[i] < '0' || text_[i] > '9') return false;
    digits[i] = text_[i];
  }
  const bool same = lnk::acc.parol_dostupa.differences(digits) == 0;
  wipe(digits.data(), digits.size());
  return same;
}

code_source ask_code(int tty_fd, typed_code& typed) {
  std::string& s = typed.text();
  s.clear();
  s.reserve(most_typed + 1);  // no reallocation leaves a copy behind
  say(tty_fd, "Access code: ");
  {
    no_echo quiet(tty_fd);
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(tty_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      if (s.size() < most_typed) s.push_back(c);
    }
    wipe(&c, 1);
  }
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
  host::unique_fd fd;
  uint64_t size = 0;
  if (const host::file_result r = host::open_regular(path, fd, size); !r) {
    error = "Cannot read the code file " + path + ": " + host::reason(r) + ".";
    return code_source::failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    error = "The code file " + path +
            " may be read by others than its owner; make it the owner's alone (chmod 600 " + path +
            ").";
    return code_source::failed;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(most_typed + 1);
  const host::file_result r = host::read_all(fd.get(), bytes, most_typed);
  std::string& s = typed.text();
  s.reserve(most_typed + 1);
  s.assign(bytes.begin(), bytes.end());
  wipe(bytes.data(), bytes.size());
  if (!r) {
    error = "Cannot read the code file " + path + ": " + host::reason(r) + ".";
    return code_source::failed;
  }
  drop_line_end(s);
  return code_source::got;
}

}  // namespace cli
