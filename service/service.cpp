#include "service/service.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "board/program.h"
#include "files/core/state_dir.h"
#include "host/host.h"
#include "host/own_host.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "link/access.h"
#include "link/exchange.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "service/notify.h"

namespace service {

namespace {

using bytes = std::vector<uint8_t>;
using host::shown_name;

constexpr int64_t never = INT64_MAX;
// The most bytes a read back takes: more tells only that the board holds
// more than was written.
constexpr size_t most_read_back = 2 * ::board::capacity;

std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[4096];
  if (!::getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

// "in 5 s", "in 2 min 30 s"
std::string pause_words(int64_t ms) {
  const int64_t s = (ms + 999) / 1000;
  if (s < 60) return std::to_string(s) + " s";
  return std::to_string(s / 60) + " min" + (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
}

std::string local_stamp(int64_t wall_ms) {
  const host::local_time l = host::to_local(wall_ms);
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", l.year, l.month, l.day, l.hour,
                l.minute, l.second);
  return out;
}

std::string what_of(const std::string& from, int entry) {
  std::string s = shown_name(from);
  s += entry < 0 ? " (the default program)" : " (entry " + std::to_string(entry + 1) + ")";
  return s;
}

}  // namespace

bool journal_stream(int fd) {
  const char* js = std::getenv("JOURNAL_STREAM");
  if (!js || !*js) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string state_file_path() {
  if (!lnk::serve.state_file.empty()) return lnk::serve.state_file;
  if (const char* d = std::getenv("STATE_DIRECTORY"); d && *d == '/') {
    // systemd may name several, separated by colons: the first is ours.
    std::string first(d);
    first = first.substr(0, first.find(':'));
    return first + "/serve.state";
  }
  const std::string dir = files::state_dir();
  return dir.empty() ? std::string() : dir + "/serve.state";
}

// ----- a board -----

struct loop::board {
  std::string name;
  lnk::board_plan plan;
  std::string port_word;
  lnk::target aim;     // its port chosen
  std::string device;  // the device its exchanges open, as the state file keeps it
  std::string key;     // its device's key: boards of one key go one after the other

  // What it should show, as made last.
  bool have_want = false;  // want holds a program to show
  bytes want;
  std::string from;  // the file it is made from
  int entry = -1;
  std::string error_told;          // the error of making it, as told last; "" none
  int64_t due_ms = never;          // host time when what it should show may change
  std::vector<std::string> files;  // what making it read, watched
  bool dirty = true;               // to be made anew at the next step

  // What it holds.
  std::optional<confirmed> held;

  // Its writes.
  bool busy = false;                  // an exchange under way
  int64_t last_write_ms = INT64_MIN;  // host time the last write the board took began
  bool failing = false;               // the last exchange failed: told, tried again at retry_ms
  int64_t retry_ms = INT64_MIN;
  int64_t pause_ms = 0;
};

// An exchange under way on a thread of its own.
struct loop::job {
  std::string board;
  std::string key;
  bytes program;
  std::string from;
  int entry = -1;
  std::string device;
  int64_t began_ms = 0;
  std::thread thread;
  bool ended = false;  // set by the thread under the loop's lock
  write_end end;
};

namespace {
std::mutex ends_lock;  // guards every job's ended and end
}

// ----- the files watched -----

struct loop::watches {
  host::unique_fd fd;
  std::map<int, std::string> dirs;       // watch descriptor -> directory
  std::map<std::string, int> by_dir;     // directory -> watch descriptor
  std::set<std::string> settings, zone;  // the files whose changes count
  std::set<std::string> programs;        // files boards are made from
};

namespace {

constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                    IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The names a file may change by: itself, and where its links end.
void names_of(const std::string& path, std::set<std::string>& into) {
  if (path.empty()) return;
  into.insert(path);
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) && path != real) into.insert(real);
}

}  // namespace

void loop::rewatch() {
  watches& w = *watch_;
  if (!w.fd) return;
  w.programs.clear();
  for (const auto& b : boards_)
    for (const std::string& f : b->files) names_of(f, w.programs);
  w.settings.clear();
  for (const std::string& f : o_.settings_files) names_of(absolute(f), w.settings);
  w.zone.clear();
  names_of(o_.zone_file, w.zone);
  std::set<std::string> dirs;
  for (const auto* set : {&w.programs, &w.settings, &w.zone})
    for (const std::string& f : *set) dirs.insert(dir_of(f));
  for (auto it = w.by_dir.begin(); it != w.by_dir.end();) {
    if (dirs.count(it->first) != 0) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(w.fd.get(), it->second);
    w.dirs.erase(it->second);
    it = w.by_dir.erase(it);
  }
  for (const std::string& d : dirs) {
    if (w.by_dir.count(d) != 0) continue;
    const int wd = ::inotify_add_watch(w.fd.get(), d.c_str(), watched_events);
    if (wd < 0) continue;  // no such directory: a reload (SIGHUP) looks again
    w.dirs[wd] = d;
    w.by_dir[d] = wd;
  }
}

void loop::take_file_events() {
  watches& w = *watch_;
  if (!w.fd) return;
  alignas(inotify_event) char buf[16 * 1024];
  bool gone = false;
  for (;;) {
    const ssize_t n = ::read(w.fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      const auto d = w.dirs.find(ev->wd);
      if (d == w.dirs.end()) continue;
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        gone = true;
        continue;
      }
      const std::string path =
          (d->second == "/" ? "/" : d->second + "/") + std::string(ev->len ? ev->name : "");
      // A file made and not yet written counts once it is closed, written.
      const bool made = (ev->mask & IN_CREATE) != 0;
      if (w.settings.count(path) && !made) reload_ = true;
      if (w.zone.count(path)) zone_changed_ = true;
      if (w.programs.count(path) && !made) {
        for (auto& b : boards_) {
          std::set<std::string> names;
          for (const std::string& f : b->files) names_of(f, names);
          if (names.count(path)) b->dirty = true;
        }
      }
    }
  }
  if (gone) {
    // A directory went: forget its watch, and watch again what is there.
    for (auto it = w.by_dir.begin(); it != w.by_dir.end();) {
      struct stat st {};
      if (::stat(it->first.c_str(), &st) == 0) {
        ++it;
        continue;
      }
      w.dirs.erase(it->second);
      it = w.by_dir.erase(it);
    }
    rewatch();
  }
}

// ----- the loop -----

loop::loop(options o) : o_(std::move(o)), watch_(std::make_unique<watches>()) {}

loop::~loop() {
  for (auto& j : jobs_)
    if (j->thread.joinable()) j->thread.join();
  if (signals_held_) pthread_sigmask(SIG_SETMASK, &held_before_, nullptr);
}

void loop::say(priority p, const std::string& line) {
  if (!o_.log) return;
  std::ostream& out = *o_.log;
  if (o_.journal)
    out << "<" << static_cast<int>(p) << ">" << line << "\n";
  else
    out << local_stamp(host::current().wall_ms()) << " " << line << "\n";
  out.flush();
}

void loop::start() {
  host::Host& h = host::current();
  ended_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  watch_->fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (o_.signals) {
    sigset_t s;
    sigemptyset(&s);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &held_before_);
    signals_held_ = true;
    signal_fd_.reset(::signalfd(-1, &s, SFD_NONBLOCK | SFD_CLOEXEC));
  }
  if (const int64_t us = watchdog_usec(); us > 0) {
    watchdog_half_ms_ = std::max<int64_t>(1, us / 2000);
    watchdog_at_ = h.now_ms();
  }
  (void)h.take_clock_set();
  (void)h.clock_set_fd();

  const int64_t wall = h.wall_ms();
  confirmed_table known;
  if (!o_.state_file.empty()) {
    state_found f = load_state(o_.state_file, wall);
    if (f.damaged) {
      say(priority::warning,
          "the state file " + shown_name(o_.state_file) + " is damaged (" + f.error + ")" +
              (f.set_aside.empty() ? "; it cannot be set aside"
                                   : "; set aside as " + shown_name(f.set_aside)) +
              ", and made anew: every board is written once");
    } else if (!f.missing && !f.error.empty()) {
      say(priority::warning, "the state file " + shown_name(o_.state_file) +
                                 " cannot be read: " + f.error + "; every board is written once");
    }
    known = std::move(f.boards);
  }
  take_settings(true);
  for (auto& b : boards_) {
    const auto it = known.find(b->name);
    if (it != known.end()) b->held = it->second;
  }
  std::string names;
  for (const auto& b : boards_) names += (names.empty() ? "" : ", ") + b->name;
  say(priority::info,
      "started: " + std::to_string(boards_.size()) + (boards_.size() == 1 ? " board" : " boards") +
          (names.empty() ? "" : " (" + names + ")") + ", state in " +
          (o_.state_file.empty() ? std::string("no file") : shown_name(o_.state_file)));
  const int64_t now = h.now_ms();
  for (auto& b : boards_) make(*b, now, wall);
  rewatch();
  for (const auto& b : boards_) {
    if (b->have_want && b->held && b->held->program == b->want && b->held->device == b->device)
      say(priority::info, b->name + ": unchanged, " + std::to_string(b->want.size()) +
                              " bytes of " + what_of(b->from, b->entry) + ", confirmed " +
                              local_stamp(b->held->wall_ms));
  }
  started_ = true;
  notify("READY=1");
}

// Takes the boards of the settings: those with a plan and a port. A board
// that stays (its name, its port and its device the same) keeps what it
// holds, its writes' times and its failing; the others start afresh.
void loop::take_settings(bool at_start) {
  least_ms_ = std::max(0, lnk::serve.least_interval_s) * int64_t{1000};
  std::vector<std::unique_ptr<board>> before = std::move(boards_);
  boards_.clear();
  for (const auto& [name, plan] : lnk::plans) {
    const std::string* port = lnk::board_port(name);
    if (!port) {
      say(priority::warning, name + ": it has a plan but no port; it is left alone");
      continue;
    }
    auto b = std::make_unique<board>();
    b->name = name;
    b->plan = plan;
    b->port_word = *port;
    b->aim = lnk::aim(name);
    b->device = lnk::chosen_device(b->aim.port);
    b->key = lnk::device_key(b->aim.port);
    for (auto& old : before) {
      if (!old || old->name != name || old->device != b->device) continue;
      b->held = std::move(old->held);
      b->busy = old->busy;
      b->last_write_ms = old->last_write_ms;
      b->failing = old->failing;
      b->retry_ms = old->retry_ms;
      b->pause_ms = old->pause_ms;
      b->error_told = old->error_told;
      old.reset();
    }
    boards_.push_back(std::move(b));
  }
  (void)at_start;
}

void loop::reload_settings() {
  reload_ = false;
  notify("RELOADING=1");
  // Whole or not at all: what a failed reading changed is put back.
  const std::string com1 = lnk::port.com1, com2 = lnk::port.com2;
  const uint8_t com_port = lnk::port.ComPort;
  const std::string device = lnk::port.device;
  lnk::board_table boards = lnk::boards;
  lnk::plan_table plans = lnk::plans;
  lnk::serve_settings serve = lnk::serve;
  const lnk::access_code code = lnk::acc.parol_dostupa;
  std::string error;
  lnk::settings_notes notes;
  const bool read = lnk::read_settings(error, &notes);
  if (!read || notes.failed) {
    lnk::port.com1 = com1;
    lnk::port.com2 = com2;
    lnk::port.ComPort = com_port;
    lnk::port.device = device;
    lnk::boards = std::move(boards);
    lnk::plans = std::move(plans);
    lnk::serve = std::move(serve);
    lnk::acc.parol_dostupa = code;
    say(priority::err,
        "settings refused, the old ones kept: " + (notes.failed ? notes.error : error));
    notify("READY=1");
    return;
  }
  for (const std::string& line : notes.lines) say(priority::warning, line);
  lnk::serve.state_file = serve.state_file;  // the file in use stays until a restart
  take_settings(false);
  const int64_t now = host::current().now_ms(), wall = host::current().wall_ms();
  for (auto& b : boards_) make(*b, now, wall);
  rewatch();
  say(priority::info, "settings reloaded: " + std::to_string(boards_.size()) +
                          (boards_.size() == 1 ? " board" : " boards"));
  notify("READY=1");
}

// Makes anew what the board should show now.
void loop::make(board& b, int64_t now, int64_t wall) {
  b.dirty = false;
  const showing s = o_.shows(b.plan, wall);
  b.files.clear();
  int64_t next = s.next_change_ms;
  if (s.program.empty()) {
    // Nothing to show: the board keeps what it holds.
    b.have_want = false;
    b.from.clear();
    b.entry = s.entry;
  } else {
    b.files.push_back(s.program);
    fields::moment m;
    m.wall_ms = wall;
    m.base_dir = dir_of(s.program);
    const fields::loaded l = o_.make(s.program, s.text, m, ::board::capacity);
    for (const std::string& f : l.used.files) b.files.push_back(f);
    if (!l.error.empty()) {
      // It keeps what it holds; told once, until the error reads otherwise.
      if (l.error != b.error_told)
        say(priority::err, b.name + ": the program cannot be made: " + l.error +
                               "; the board keeps what it shows");
      b.error_told = l.error;
      b.have_want = false;
    } else {
      if (!b.error_told.empty())
        say(priority::info,
            b.name + ": the program can be made again from " + what_of(s.program, s.entry));
      b.error_told.clear();
      b.have_want = true;
      b.want = l.program;
      b.from = s.program;
      b.entry = s.entry;
    }
    next = std::min(next, l.used.changes_at_ms);
  }
  if (next == never) {
    b.due_ms = never;
  } else {
    // A change at or before now would wake the loop at once, again and
    // again: a second on, then.
    const int64_t ahead = next > wall ? next - wall : 1000;
    b.due_ms = ahead > never - now ? never : now + ahead;
  }
}

bool loop::device_busy(const std::string& key) const {
  for (const auto& j : jobs_)
    if (j->key == key) return true;
  return false;
}

// The host time from which the board may be written, when it is to be.
int64_t loop::write_at(const board& b) const {
  int64_t at = b.failing ? b.retry_ms : INT64_MIN;
  if (b.last_write_ms != INT64_MIN) at = std::max(at, b.last_write_ms + least_ms_);
  return at;
}

bool loop::due_write(const board& b, int64_t now) const {
  if (stopping_ || b.busy || !b.have_want) return false;
  if (b.held && b.held->program == b.want && b.held->device == b.device) return false;
  return now >= write_at(b) && !device_busy(b.key);
}

void loop::start_write(board& b, int64_t now) {
  auto j = std::make_unique<job>();
  j->board = b.name;
  j->key = b.key;
  j->program = b.want;
  j->from = b.from;
  j->entry = b.entry;
  j->device = b.device;
  j->began_ms = now;
  b.busy = true;
  job* jp = j.get();
  const lnk::target aim = b.aim;
  const int ended = ended_fd_.get();
  auto body = [jp, aim, ended] {
    host::own_host own;
    write_end e;
    {
      lnk::on_board on(aim);
      lnk::ending w = lnk::write_exchange(jp->program);
      if (w != lnk::ending::done) {
        e.unreachable = w == lnk::ending::no_line || w == lnk::ending::no_answer;
        e.words = lnk::ending_words(w);
      } else {
        e.written = true;
        bytes back;
        w = lnk::read_exchange(back, most_read_back);
        if (w != lnk::ending::done)
          e.words = "written, but reading it back failed: " + lnk::ending_words(w);
        else if (back != jp->program)
          e.words = "verify failed: " + lnk::difference(jp->program, back);
        else
          e.verified = true;
      }
    }
    {
      std::lock_guard<std::mutex> l(ends_lock);
      jp->end = std::move(e);
      jp->ended = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(ended, &one, sizeof one);
  };
  // The exchange's thread takes no signal: those the service takes reach
  // the loop through its signalfd.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    j->thread = std::thread(body);
  } catch (const std::system_error&) {
    // No thread to be had: the exchange runs here.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    jobs_.push_back(std::move(j));
    body();
    return;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  jobs_.push_back(std::move(j));
}

void loop::take_ends() {
  if (ended_fd_) {
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t r = ::read(ended_fd_.get(), &n, sizeof n);
  }
  host::Host& h = host::current();
  for (size_t i = 0; i < jobs_.size();) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> l(ends_lock);
      ended = jobs_[i]->ended;
    }
    if (!ended) {
      ++i;
      continue;
    }
    std::unique_ptr<job> j = std::move(jobs_[i]);
    jobs_.erase(jobs_.begin() + static_cast<ptrdiff_t>(i));
    if (j->thread.joinable()) j->thread.join();
    for (auto& b : boards_) {
      if (b->name != j->board || !b->busy) continue;
      b->busy = false;
      if (j->end.written) b->last_write_ms = j->began_ms;
      if (b->device != j->device) break;  // its port changed meanwhile: what it holds is not known
      if (j->end.verified) {
        confirmed c;
        c.program = j->program;
        c.wall_ms = h.wall_ms();
        c.device = j->device;
        c.from = j->from;
        c.entry = j->entry;
        b->held = std::move(c);
        if (b->failing) say(priority::info, b->name + ": reachable again");
        b->failing = false;
        b->pause_ms = 0;
        say(priority::info, b->name + ": written and verified, " +
                                std::to_string(j->program.size()) + " bytes of " +
                                what_of(j->from, j->entry));
        save();
      } else {
        // What it holds is not known now: written again once it answers.
        if (j->end.written) {
          b->held.reset();
          save();
        }
        b->pause_ms =
            b->pause_ms == 0 ? o_.first_retry_ms : std::min(2 * b->pause_ms, o_.last_retry_ms);
        b->retry_ms = h.now_ms() + b->pause_ms;
        if (!b->failing)
          say(priority::warning,
              b->name + (j->end.unreachable ? ": cannot reach: " : ": cannot write: ") +
                  j->end.words + "; trying again in " + pause_words(b->pause_ms) +
                  ", then less often, until it answers");
        b->failing = true;
      }
      break;
    }
  }
}

void loop::save() {
  if (o_.state_file.empty()) return;
  confirmed_table t;
  for (const auto& b : boards_)
    if (b->held) t.emplace(b->name, *b->held);
  const host::file_result r = save_state(o_.state_file, t);
  const std::string error = r ? std::string() : host::reason(r);
  if (error != save_error_) {
    if (!r)
      say(priority::err, "cannot write the state file " + shown_name(o_.state_file) + ": " + error +
                             "; a restart writes every board once");
    else
      say(priority::info, "the state file " + shown_name(o_.state_file) + " is written again");
  }
  save_error_ = error;
}

void loop::take_signals() {
  if (!signal_fd_) return;
  signalfd_siginfo si{};
  while (::read(signal_fd_.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    if (si.ssi_signo == SIGHUP)
      reload_ = true;
    else
      stop();
  }
}

void loop::stop() {
  if (stopping_) return;
  stopping_ = true;
  notify("STOPPING=1");
  const size_t n = jobs_.size();
  say(priority::info,
      n == 0 ? std::string("stopping")
             : "stopping once the " +
                   (n == 1 ? std::string("exchange") : std::to_string(n) + " exchanges") +
                   " under way " + (n == 1 ? "ends" : "end"));
}

void loop::reload() { reload_ = true; }

size_t loop::under_way() const { return jobs_.size(); }

std::optional<confirmed> loop::held(const std::string& name) const {
  for (const auto& b : boards_)
    if (b->name == name) return b->held;
  return std::nullopt;
}

void loop::step() {
  if (!started_) start();
  host::Host& h = host::current();
  take_signals();
  take_file_events();
  take_ends();
  if (stopping_) return;
  if (h.take_clock_set()) {
    // The wall clock was set, or jumped after a suspend: what shows now is
    // what counts, never the changes passed over.
    for (auto& b : boards_) b->dirty = true;
  }
  if (zone_changed_) {
    zone_changed_ = false;
    host::reload_zone();
    for (auto& b : boards_) b->dirty = true;
  }
  if (reload_) reload_settings();
  const int64_t now = h.now_ms();
  const int64_t wall = h.wall_ms();
  bool remade = false;
  for (auto& b : boards_) {
    if (!b->dirty && now < b->due_ms) continue;
    make(*b, now, wall);
    remade = true;
  }
  if (remade) rewatch();
  for (auto& b : boards_)
    if (due_write(*b, now)) start_write(*b, now);
  if (watchdog_half_ms_ > 0 && now >= watchdog_at_) {
    notify("WATCHDOG=1");
    watchdog_at_ = now + watchdog_half_ms_;
  }
}

int64_t loop::next_ms() const {
  int64_t next = watchdog_half_ms_ > 0 ? watchdog_at_ : never;
  if (stopping_) return next;
  const int64_t now = host::current().now_ms();
  for (const auto& b : boards_) {
    next = std::min(next, b->due_ms);
    if (b->busy || !b->have_want) continue;
    if (b->held && b->held->program == b->want && b->held->device == b->device) continue;
    // Waiting for its least interval, its retry, or its device.
    const int64_t at = write_at(*b);
    if (at > now) next = std::min(next, at);
  }
  return next;
}

std::vector<int> loop::descriptors() const {
  std::vector<int> fds;
  for (const int fd :
       {signal_fd_.get(), ended_fd_.get(), watch_->fd.get(), host::current().clock_set_fd()})
    if (fd >= 0) fds.push_back(fd);
  return fds;
}

int loop::run() {
  if (!started_) start();
  host::Host& h = host::current();
  for (;;) {
    step();
    if (stopping_ && jobs_.empty()) break;
    std::vector<pollfd> p;
    for (const int fd : descriptors()) p.push_back({fd, POLLIN, 0});
    h.wait_on(p.data(), p.size(), next_ms());
  }
  return 0;
}

void loop::run_until(int64_t t_ms) {
  if (!started_) start();
  host::Host& h = host::current();
  for (;;) {
    step();
    if (!jobs_.empty()) {
      // The exchange's end, in real time; the host's clock waits for it.
      pollfd p{ended_fd_.get(), POLLIN, 0};
      ::poll(&p, 1, 60 * 1000);
      continue;
    }
    if (stopping_) return;
    const int64_t now = h.now_ms();
    if (now >= t_ms) {
      // What its descriptors hold now still counts.
      std::vector<pollfd> p;
      for (const int fd : descriptors()) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 0) > 0) continue;
      return;
    }
    const int64_t next = std::min(std::max(next_ms(), now + 1), t_ms);
    std::vector<pollfd> p;
    for (const int fd : descriptors()) p.push_back({fd, POLLIN, 0});
    h.wait_on(p.data(), p.size(), next);
  }
}

}  // namespace service
