#include "shell/rescue.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>

#include "board/program.h"
#include "editor/edit_state.h"
#include "files/core/file_state.h"
#include "host/l10n.h"

namespace app {

namespace {

constexpr int max_names = 999;    // rescued copies tried in one directory
constexpr size_t stem_max = 200;  // bytes of a stem kept, so that a name stays within 255
constexpr int taken_signals[] = {SIGTERM, SIGHUP, SIGQUIT};

struct signal_name {
  int sig;
  const char* name;
};
constexpr signal_name signal_names[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// Taken by whatever ends the program with a rescue and never given back: a
// second end (a signal during the display's loss, say) waits until the
// first has ended the process, so that the work is kept once.
std::mutex ending;

std::string name_of(int sig) {
  for (const auto& s : signal_names)
    if (s.sig == sig) return s.name;
  return l10n::fill(l10n::tr("signal {1}"), {std::to_string(sig)});
}

// name in dir, as a path the operator reads: a name in "." stands alone.
std::string join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::string place(const std::string& dir) {
  return dir == "." ? l10n::tr("the current directory") : dir;
}

// The new name must outlive a crash of the machine too, not only its bytes.
void sync_dir(const std::string& dir) {
  host::unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Writes bytes to the first free rescued name in dir; path is set on success.
host::file_result keep_in(const std::vector<uint8_t>& bytes, std::string_view stem,
                          const std::string& dir, mode_t mode, std::string& path) {
  for (int n = 1; n <= max_names; ++n) {
    const std::string p = join(dir, rescue_name(stem, n));
    // O_EXCL: an existing file, or a link of any kind, is never written. The
    // umask is taken off mode by the system.
    host::unique_fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return {host::file_step::create, errno};
    }
    host::file_result r = host::write_all(fd.get(), bytes);
    if (r && ::fsync(fd.get()) != 0) r = {host::file_step::sync, errno};
    if (!fd.close() && r) r = {host::file_step::close, errno};
    if (!r) {
      ::unlink(p.c_str());
      return r;
    }
    sync_dir(dir);
    path = p;
    return r;
  }
  return {host::file_step::create, EEXIST};
}

void tell(const std::string& line) {
  (void)host::write_all(STDERR_FILENO,
                        std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

// Keeps the work as sig ends the program, then ends it by sig.
[[noreturn]] void end_by(int sig) {
  ending.lock();
  const std::string line = rescue(sig);
  if (!line.empty()) tell(line);
  // The default action, taken in this thread alone: the others keep sig
  // blocked.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of each signal ends the program
}

}  // namespace

std::vector<uint8_t> rescue_bytes() {
  const auto& buf = board::prog.text_buf;
  // The program may be changing under the reader: the count is kept within
  // the buffer whatever xvost reads.
  const int n = std::clamp(board::length() - (editor::ed.open ? 1 : 0), 0, board::buf_size);
  return std::vector<uint8_t>(buf.begin(), buf.begin() + n);
}

std::string rescue_name(std::string_view stem, int n) {
  std::string name(stem);
  name += "-rescued";
  if (n > 1) name += "-" + std::to_string(n);
  return name + ".$$$";
}

std::string rescue_stem(std::string_view path) {
  std::string_view part = path.substr(path.find_last_of('/') + 1);
  part = part.substr(0, std::min(part.rfind('.'), stem_max));
  return part.empty() ? "noname" : std::string(part);
}

kept keep_copy(const std::vector<uint8_t>& bytes, std::string_view stem,
               const std::vector<std::string>& dirs, mode_t mode) {
  kept k;
  for (const std::string& dir : dirs) {
    const host::file_result r = keep_in(bytes, stem, dir, mode, k.path);
    if (r) {
      k.why.clear();
      return k;
    }
    if (!k.why.empty()) k.why += "; ";
    k.why += place(dir) + ": " + host::reason(r);
  }
  return k;
}

mode_t rescue_mode() {
  struct stat st {};
  if (files::fst.path.empty() || ::stat(files::fst.path.c_str(), &st) != 0) return 0666;
  return st.st_mode & 0777;
}

std::string rescue(std::string_view why_ended) {
  if (files::fst.yes_edit != 1) return {};
  const std::vector<uint8_t> bytes = rescue_bytes();
  std::vector<std::string> dirs;
  if (!files::fst.path.empty()) dirs.push_back(files::program_dir());
  dirs.push_back(".");
  if (const char* home = std::getenv("HOME"); home && *home) dirs.push_back(home);
  // A directory named twice is tried once.
  for (size_t k = 1; k < dirs.size(); ++k)
    if (std::find(dirs.begin(), dirs.begin() + k, dirs[k]) != dirs.begin() + k)
      dirs.erase(dirs.begin() + k--);
  const kept k = keep_copy(bytes, rescue_stem(files::fst.path), dirs, rescue_mode());
  return "tablo: " +
         (k.path.empty() ? l10n::fill(l10n::tr("{1}; the unsaved program could not be kept ({2})"),
                                      {why_ended, k.why})
                         : l10n::fill(l10n::tr("{1}; the unsaved program was kept in {2}"),
                                      {why_ended, k.path})) +
         "\n";
}

std::string rescue(int sig) { return rescue(l10n::fill(l10n::tr("ended by {1}"), {name_of(sig)})); }

void end_by_lost_display(const std::string& what) {
  ending.lock();
  const std::string why = l10n::fill(l10n::tr("ended by the loss of the display ({1})"), {what});
  const std::string line = rescue(why);
  tell(line.empty() ? "tablo: " + why + "\n" : line);
  ::_exit(1);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

rescuer::rescuer() {
  sigemptyset(&taken_);
  sigemptyset(&unblock_);
  bool any = false;
  for (int sig : taken_signals) {
    struct sigaction now {};
    // A signal ignored since the start (nohup) stays ignored: a blocked
    // signal would be kept pending even so, and taken.
    if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == SIG_IGN)
      continue;
    sigaddset(&taken_, sig);
    any = true;
  }
  if (!any) return;
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &taken_, &before) != 0) return;
  for (int sig : taken_signals)
    if (sigismember(&taken_, sig) && !sigismember(&before, sig)) sigaddset(&unblock_, sig);
  sigs_.reset(signalfd(-1, &taken_, SFD_CLOEXEC | SFD_NONBLOCK));
  stop_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (sigs_ && stop_) {
    // The thread takes no signal meant for the program: it starts with
    // every signal blocked.
    sigset_t all, mine;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &mine);
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &mine, nullptr);
  }
  if (!watcher_.joinable()) {
    // No thread to take them: the signals act as they did before.
    sigs_.reset();
    stop_.reset();
    pthread_sigmask(SIG_UNBLOCK, &unblock_, nullptr);
    sigemptyset(&unblock_);
  }
}

rescuer::~rescuer() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    // An eventfd takes the word unless its counter is full, which one word
    // never makes it.
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
    // A rescue under way is finished first: the thread then ends the program.
    watcher_.join();
  }
  sigs_.reset();
  stop_.reset();
  pthread_sigmask(SIG_UNBLOCK, &unblock_, nullptr);
}

void rescuer::watch() {
  pollfd fds[2] = {{sigs_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(sigs_.get(), &info, sizeof info) == sizeof info)
        end_by(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace app
