// The real programs of the build (tablo, tablo-boardsim) and the machine's
// own (Xvfb, xdotool), run as child processes: found, started with what a
// test asks for, waited for within a limit, their standard error read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/file_io.h"

extern char** environ;

namespace test {

inline int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program of the build, beside the test binary; empty when it was not
// built (the window's program needs SDL).
inline std::string built_program(const std::string& name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.find_last_of('/'));
  const std::string path = dir + "/" + name;
  return executable(path) ? path : std::string();
}

// A program of the machine found on PATH (or in /usr/bin); empty for none.
inline std::string on_path(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string list = std::string(env ? env : "") + ":/usr/bin";
  for (size_t start = 0; start <= list.size();) {
    const size_t colon = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, colon - start);
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    start = colon + 1;
  }
  return {};
}

struct spawn_options {
  std::vector<std::string> env;           // NAME=VALUE over the test's own
  std::vector<int> closed;                // descriptors the child starts without
  std::vector<std::pair<int, int>> give;  // {the test's descriptor, the child's number}
  int in = -1;                            // standard input (-1: /dev/null)
  bool capture_out = false;               // standard output to out(), else /dev/null
  long file_size_limit = -1;              // RLIMIT_FSIZE in bytes; -1: the test's own
};

// A child process running a program. The board's lines of the program are
// never the machine's serial devices: TABLO_COM1 and TABLO_COM2 name paths
// that do not exist unless the test names others.
class process {
 public:
  process(const std::vector<std::string>& argv, const spawn_options& o) {
    // The first of a name counts: the test's own, then the lines', then the
    // environment's.
    std::vector<std::string> env = o.env;
    auto add = [&](const std::string& e) {
      const std::string name = e.substr(0, e.find('=') + 1);
      for (const std::string& had : env)
        if (had.starts_with(name)) return;
      env.push_back(e);
    };
    add("TABLO_COM1=/nonexistent/tablo-com1");
    add("TABLO_COM2=/nonexistent/tablo-com2");
    for (char** e = environ; *e; ++e) add(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int err[2], out[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    if (o.capture_out && ::pipe2(out, O_CLOEXEC) != 0) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe in the child of a process with threads.
      ::dup2(o.in >= 0 ? o.in : null, 0);
      ::dup2(o.capture_out ? out[1] : null, 1);
      ::dup2(err[1], 2);
      // A copy dup2 makes is kept across the exec.
      for (const auto& [from, to] : o.give) {
        if (from == to)
          ::fcntl(to, F_SETFD, 0);
        else
          ::dup2(from, to);
      }
      for (int fd : o.closed) ::close(fd);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig : {SIGXFSZ, SIGPIPE, SIGTERM, SIGHUP, SIGQUIT, SIGINT})
        ::sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (o.file_size_limit >= 0) {
        struct rlimit r {};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = static_cast<rlim_t>(o.file_size_limit);
        ::setrlimit(RLIMIT_FSIZE, &r);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (null >= 0) ::close(null);
    ::close(err[1]);
    err_.reset(err[0]);
    if (o.capture_out) {
      ::close(out[1]);
      out_.reset(out[0]);
    }
  }
  ~process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the end: the wait status, or -1 when the child had to be
  // killed at the limit.
  int wait(int limit_ms) {
    if (pid_ <= 0) return -1;
    const int64_t end = wall_ms() + limit_ms;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0 || wall_ms() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status = -1;
        break;
      }
      ::poll(nullptr, 0, 5);
    }
    pid_ = -1;
    return status;
  }

  // What the child wrote to standard error (or output); read once it has ended.
  std::string err() { return drain(err_); }
  std::string out() { return drain(out_); }

 private:
  static std::string drain(host::unique_fd& fd) {
    std::vector<uint8_t> b;
    if (fd) (void)host::read_all(fd.get(), b);
    fd.reset();
    return std::string(b.begin(), b.end());
  }

  pid_t pid_ = -1;
  host::unique_fd err_, out_;
};

// The last line of a text (without its line end).
inline std::string last_line(const std::string& text) {
  std::string t = text;
  if (t.ends_with('\n')) t.pop_back();
  return t.substr(t.find_last_of('\n') + 1);
}

// tablo serve run as a child on a settings file, what it tells on standard
// error read as it comes.
class serving {
 public:
  // Starts `tablo serve --config config` with env; nothing when no pipe can
  // be had.
  std::unique_ptr<process> start(const std::string& tablo, const std::string& config,
                                 std::vector<std::string> env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    err_.reset(fds[0]);
    host::unique_fd child_end(fds[1]);
    got_.clear();
    spawn_options o;
    o.env = std::move(env);
    o.give = {{child_end.get(), 2}};
    return std::make_unique<process>(std::vector<std::string>{tablo, "serve", "--config", config},
                                     o);
  }
  // Reads its standard error, up to limit_ms of real time, until it holds
  // what (true) or ends (false); what has come is read even when the time
  // is up.
  bool wait_told(const std::string& what, int limit_ms = 10000) {
    const int64_t end = wall_ms() + limit_ms;
    while (got_.find(what) == std::string::npos) {
      const int64_t left = std::max<int64_t>(0, end - wall_ms());
      pollfd p{err_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(err_.get(), buf, sizeof buf);
      if (n <= 0) return got_.find(what) != std::string::npos;
      got_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // What it has told so far, read for up to limit_ms more.
  const std::string& told(int limit_ms = 0) {
    wait_told("\x01never", limit_ms);
    return got_;
  }
  // All it told, once it has ended.
  const std::string& all_told() {
    while (wait_told("\x01never", 10000)) {
    }
    return got_;
  }
  const std::string& got() const { return got_; }

 private:
  host::unique_fd err_;
  std::string got_;
};

}  // namespace test
