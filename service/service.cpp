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
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "board/program.h"
#include "files/core/state_dir.h"
#include "host/host.h"
#include "host/l10n.h"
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

// The most bytes a read back takes: more tells only that the board holds
// more than was written.
constexpr size_t most_read_back = 2 * ::board::capacity;
// How many nice steps below the loop and the doors the exchanges' threads
// run: the little processor time they need still comes within milliseconds
// when it is contended, far inside the line's own limits.
constexpr int exchange_nice = 10;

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
  if (s < 60) return l10n::fill(l10n::tr("{1} s"), {std::to_string(s)});
  if (s % 60 == 0) return l10n::fill(l10n::tr("{1} min"), {std::to_string(s / 60)});
  return l10n::fill(l10n::tr("{1} min {2} s"), {std::to_string(s / 60), std::to_string(s % 60)});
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

struct loop::tracked {
  std::string name;
  lnk::board_plan plan;
  std::string port_word;
  lnk::target aim;     // its port chosen
  std::string device;  // the device its exchanges open, as the state file keeps it
  std::string key;     // its device's key: boards of one key go one after the other

  // What its schedule says it should show, as made last.
  bool have_sched = false;
  bytes sched;
  std::string sched_from;
  int sched_entry = -1;
  int64_t sched_next_wall = never;  // the schedule's next change (wall time)

  // What stands in for the schedule, and the doors' requests waiting for it.
  stand_ins over;
  std::deque<std::shared_ptr<request>> asked;
  bool prompt = false;  // written without waiting for the least interval (an urgent's end)

  // What it should show, as made last: the schedule's, or what stands in.
  bool have_want = false;  // want holds a program to show
  bytes want;
  std::string from;  // the file it is made from; "" for what stands in
  int entry = -1;
  std::string what;                // what it is, in words, for the lines told
  int64_t next_wall = never;       // when what should show next changes (wall time)
  std::string error_told;          // the error of making it, as told last; "" none
  int64_t due_ms = never;          // host time when what it should show may change
  std::vector<std::string> files;  // what making it read, watched
  bool dirty = true;               // to be made anew at the next step

  // What it holds.
  std::optional<service::confirmed> held;

  // Its writes.
  bool busy = false;                  // an exchange under way
  int64_t last_write_ms = INT64_MIN;  // host time the last write the board took began
  bool failing = false;               // the last exchange failed: told, tried again at retry_ms
  int64_t retry_ms = INT64_MIN;
  int64_t pause_ms = 0;

  // How its last exchange ended, for the doors.
  bool reachable = true;
  std::string last_result, last_words;
  int64_t last_wall_ms = 0;
};

// A door's request, answered once.
struct loop::request {
  enum kind { read, put, drop, urgent } k = read;
  std::string board;
  bytes program;  // to write; for read, what was read
  bool hold = false;
  int64_t seconds = 0;
  std::promise<answer> done;
  bool given = false;  // under the loop's inbox lock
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
  std::string what;
  std::shared_ptr<request> asked;  // the door's request it carries out, if any
  bool reading = false;            // a read alone
  bytes got;                       // what it read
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

loop::loop(options o) : o_(std::move(o)), watch_(std::make_unique<watches>()) {
  asked_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

loop::~loop() {
  for (auto& j : jobs_)
    if (j->thread.joinable()) j->thread.join();
  // No one is left waiting.
  std::vector<std::shared_ptr<request>> left;
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    inbox_closed_ = true;
    left = std::move(inbox_);
  }
  for (auto& b : boards_)
    for (auto& r : b->asked) left.push_back(r);
  for (auto& j : jobs_)
    if (j->asked) left.push_back(j->asked);
  for (auto& [r, a] : answers_) left.push_back(r);
  for (auto& r : left) give(r, {outcome::stopping, "the service is stopping", 0});
  if (signals_held_) pthread_sigmask(SIG_SETMASK, &held_before_, nullptr);
}

void tell(std::ostream* log, bool journal, int64_t wall_ms, priority p, const std::string& line) {
  if (!log) return;
  const std::string whole =
      (journal ? "<" + std::to_string(static_cast<int>(p)) + ">" : local_stamp(wall_ms) + " ") +
      line + "\n";
  *log << whole;
  log->flush();
}

void loop::say(priority p, const std::string& line) {
  tell(o_.log, o_.journal, host::current().wall_ms(), p, line);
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
  stand_in_table over;
  if (!o_.state_file.empty()) {
    state_found f = load_state(o_.state_file, wall);
    if (f.damaged) {
      say(priority::warning,
          f.set_aside.empty()
              ? l10n::fill(l10n::tr("the state file {1} is damaged ({2}); it cannot be set aside, "
                                    "and made anew: every board is written once"),
                           {shown_name(o_.state_file), f.error})
              : l10n::fill(l10n::tr("the state file {1} is damaged ({2}); set aside as {3}, and "
                                    "made anew: every board is written once"),
                           {shown_name(o_.state_file), f.error, shown_name(f.set_aside)}));
    } else if (!f.missing && !f.error.empty()) {
      say(priority::warning,
          l10n::fill(
              l10n::tr("the state file {1} cannot be read: {2}; every board is written once"),
              {shown_name(o_.state_file), f.error}));
    }
    known = std::move(f.boards);
    over = std::move(f.over);
    std::lock_guard<std::mutex> l(inbox_lock_);
    discovery_ = std::move(f.discovery);
  }
  take_settings(true);
  for (auto& b : boards_) {
    const auto it = known.find(b->name);
    if (it != known.end()) b->held = it->second;
    const auto o = over.find(b->name);
    if (o != over.end()) b->over = o->second;
  }
  std::string names;
  for (const auto& b : boards_) names += (names.empty() ? "" : ", ") + b->name;
  const std::string state_in =
      o_.state_file.empty() ? l10n::tr("no file") : shown_name(o_.state_file);
  say(priority::info,
      names.empty()
          ? l10n::fill(l10n::tr_n("started: {1} board, state in {2}",
                                  "started: {1} boards, state in {2}", boards_.size()),
                       {std::to_string(boards_.size()), state_in})
          : l10n::fill(l10n::tr_n("started: {1} board ({3}), state in {2}",
                                  "started: {1} boards ({3}), state in {2}", boards_.size()),
                       {std::to_string(boards_.size()), state_in, names}));
  const int64_t now = h.now_ms();
  for (auto& b : boards_) make(*b, now, wall);
  if (save_due_) save();
  rewatch();
  for (const auto& b : boards_) {
    if (b->have_want && b->held && b->held->program == b->want && b->held->device == b->device)
      say(priority::info,
          b->name + ": " +
              l10n::fill(l10n::tr("unchanged, {1} bytes of {2}, confirmed {3}"),
                         {std::to_string(b->want.size()), b->what, local_stamp(b->held->wall_ms)}));
  }
  started_ = true;
  publish();
  notify("READY=1");
}

// Takes the boards of the settings: those with a plan and a port. A board
// that stays (its name, its port and its device the same) keeps what it
// holds, its writes' times and its failing; the others start afresh.
void loop::take_settings(bool at_start) {
  settings_taken_ = true;
  least_ms_ = std::max(0, lnk::serve.least_interval_s) * int64_t{1000};
  std::vector<std::unique_ptr<tracked>> before = std::move(boards_);
  boards_.clear();
  for (const auto& [name, plan] : lnk::plans) {
    const std::string* port = lnk::board_port(name);
    if (!port) {
      say(priority::warning, name + ": " + l10n::tr("it has a plan but no port; it is left alone"));
      continue;
    }
    auto b = std::make_unique<tracked>();
    b->name = name;
    b->plan = plan;
    b->port_word = *port;
    b->aim = lnk::aim(name);
    b->device = lnk::chosen_device(b->aim.port);
    b->key = lnk::device_key(b->aim.port);
    for (auto& old : before) {
      if (!old || old->name != name) continue;
      // What stands in for its schedule and the requests waiting stay with
      // its name; the rest with its device.
      b->over = std::move(old->over);
      b->asked = std::move(old->asked);
      b->prompt = old->prompt;
      b->reachable = old->reachable;
      b->last_result = old->last_result;
      b->last_words = old->last_words;
      b->last_wall_ms = old->last_wall_ms;
      if (old->device != b->device) {
        old.reset();
        continue;
      }
      b->busy = old->busy;
      b->held = std::move(old->held);
      b->last_write_ms = old->last_write_ms;
      b->failing = old->failing;
      b->retry_ms = old->retry_ms;
      b->pause_ms = old->pause_ms;
      b->error_told = old->error_told;
      old.reset();
    }
    boards_.push_back(std::move(b));
  }
  // The requests of a board that went have no board now.
  for (auto& old : before)
    if (old)
      for (auto& r : old->asked)
        answers_.emplace_back(r, answer{outcome::no_board, "no board " + r->board, 0});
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
  std::optional<lnk::mqtt_settings> mqtt = lnk::mqtt;
  lnk::message_table messages = lnk::messages;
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
    lnk::mqtt = std::move(mqtt);
    lnk::messages = std::move(messages);
    lnk::acc.parol_dostupa = code;
    say(priority::err, l10n::fill(l10n::tr("settings refused, the old ones kept: {1}"),
                                  {notes.failed ? notes.error : error}));
    notify("READY=1");
    return;
  }
  for (const std::string& line : notes.lines) say(priority::warning, line);
  lnk::serve.state_file = serve.state_file;  // the file in use stays until a restart
  take_settings(false);
  const int64_t now = host::current().now_ms(), wall = host::current().wall_ms();
  for (auto& b : boards_) make(*b, now, wall);
  rewatch();
  say(priority::info, l10n::fill(l10n::tr_n("settings reloaded: {1} board",
                                            "settings reloaded: {1} boards", boards_.size()),
                                 {std::to_string(boards_.size())}));
  notify("READY=1");
}

// Makes anew what the board should show now.
void loop::make(tracked& b, int64_t now, int64_t wall) {
  b.dirty = false;
  const showing s = o_.shows(b.plan, wall);
  b.files.clear();
  int64_t next = s.next_change_ms;
  b.sched_next_wall = s.next_change_ms;
  if (s.program.empty()) {
    // Nothing to show: the board keeps what it holds.
    b.have_sched = false;
    b.sched_from.clear();
    b.sched_entry = s.entry;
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
        say(priority::err,
            b.name + ": " +
                l10n::fill(
                    l10n::tr("the program cannot be made: {1}; the board keeps what it shows"),
                    {l.error}));
      b.error_told = l.error;
      b.have_sched = false;
    } else {
      if (!b.error_told.empty())
        say(priority::info, b.name + ": " +
                                l10n::fill(l10n::tr("the program can be made again from {1}"),
                                           {what_of(s.program, s.entry)}));
      b.error_told.clear();
      b.have_sched = true;
      b.sched = l.program;
      b.sched_from = s.program;
      b.sched_entry = s.entry;
    }
    next = std::min(next, l.used.changes_at_ms);
  }
  if (expire(b, wall)) save_due_ = true;
  // What stands in for the schedule, if anything: urgent over hold or put.
  const stand_in* in = b.over.urgent ? &*b.over.urgent
                       : b.over.hold ? &*b.over.hold
                       : b.over.put  ? &*b.over.put
                                     : nullptr;
  if (in) {
    b.have_want = true;
    b.want = in->program;
    b.from.clear();
    b.entry = -1;
    b.what = b.over.urgent ? "the urgent program"
             : b.over.hold ? "the program held"
                           : "the program put";
    // It changes when it ends, and what then shows with it; a hold alone
    // is changed by nothing of the schedule's.
    int64_t ends = in->until_ms;
    if (b.over.urgent && b.over.put) ends = std::min(ends, b.over.put->until_ms);
    if (b.over.urgent || b.over.put) next = std::min(next, ends);
    if (b.over.hold && !b.over.urgent) next = never;
    b.next_wall = b.over.urgent ? in->until_ms : b.over.hold ? never : ends;
  } else {
    b.have_want = b.have_sched;
    b.want = b.sched;
    b.from = b.sched_from;
    b.entry = b.sched_entry;
    b.what = what_of(b.sched_from, b.sched_entry);
    b.next_wall = next;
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

// Ends what stands in for the schedule when its time is over: an urgent
// program at its end, a put at the schedule's next change or when the
// schedule's entry is another; true when something ended.
bool loop::expire(tracked& b, int64_t wall) {
  bool ended = false;
  if (b.over.urgent && wall >= b.over.urgent->until_ms) {
    b.over.urgent.reset();
    b.prompt = true;
    ended = true;
    say(priority::info, b.name + ": " + l10n::tr("the urgent program's time is over"));
  }
  if (b.over.put && (wall >= b.over.put->until_ms || b.over.put->entry != b.sched_entry)) {
    b.over.put.reset();
    ended = true;
    say(priority::info,
        b.name + ": " + l10n::tr("the program put gives way to the schedule's change"));
  }
  return ended;
}

bool loop::device_busy(const std::string& key) const {
  for (const auto& j : jobs_)
    if (j->key == key) return true;
  return false;
}

// The host time from which the board may be written, when it is to be.
int64_t loop::write_at(const tracked& b) const {
  int64_t at = b.failing ? b.retry_ms : INT64_MIN;
  if (b.last_write_ms != INT64_MIN) at = std::max(at, b.last_write_ms + least_ms_);
  return at;
}

bool loop::due_write(const tracked& b, int64_t now) const {
  if (stopping_ || b.busy || !b.have_want) return false;
  if (b.held && b.held->program == b.want && b.held->device == b.device) return false;
  if (device_busy(b.key)) return false;
  if (b.prompt && !(b.failing && now < b.retry_ms)) return true;
  return now >= write_at(b);
}

void loop::start_write(tracked& b, int64_t now) {
  b.prompt = false;
  start_job(b, now, nullptr, b.want, false);
}

// An exchange on a thread of its own: program written and read back, or
// (reading) the board's program read; r is the door's request it carries
// out, if any.
void loop::start_job(tracked& b, int64_t now, std::shared_ptr<request> r, bytes program,
                     bool reading) {
  auto j = std::make_unique<job>();
  j->board = b.name;
  j->key = b.key;
  j->program = std::move(program);
  const bool own = !r || r->k == request::drop;  // what should show, not a door's program
  j->from = own ? b.from : std::string();
  j->entry = own ? b.entry : -1;
  j->what = own                               ? b.what
            : r->k == request::urgent         ? std::string("the urgent program")
            : r->k == request::put && r->hold ? std::string("the program held")
                                              : std::string("the program put");
  j->device = b.device;
  j->began_ms = now;
  j->asked = std::move(r);
  j->reading = reading;
  b.busy = true;
  job* jp = j.get();
  const lnk::target aim = b.aim;
  const int ended = ended_fd_.get();
  auto body = [jp, aim, ended] {
    host::own_host own;
    write_end e;
    if (jp->reading) {
      lnk::on_board on(aim);
      const lnk::ending w = lnk::read_exchange(jp->got, most_read_back);
      e.verified = w == lnk::ending::done;
      e.unreachable = w == lnk::ending::no_line || w == lnk::ending::no_answer;
      if (!e.verified) e.words = lnk::ending_words(w);
    } else {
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
        else if (back != jp->program) {
          e.mismatch = true;
          e.words = "verify failed: " + lnk::difference(jp->program, back);
        } else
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
    j->thread = std::thread([body] {
      // Below the doors and the loop: handing a program to the line is a
      // write call per byte, which for 8 boards written at once keeps a
      // processor busy for milliseconds, while the line itself waits a
      // byte time for each; the status answers must not wait behind it.
      // (On Linux the nice value is the calling thread's own.)
      [[maybe_unused]] const int n = ::nice(exchange_nice);
      body();
    });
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
    bool found = false;
    for (auto& b : boards_) {
      if (b->name != j->board || !b->busy) continue;
      found = true;
      end_of(*b, *j, h.now_ms(), h.wall_ms());
      break;
    }
    if (!found && j->asked)
      answers_.emplace_back(j->asked, answer{outcome::no_board, "no board " + j->board, 0});
  }
}

namespace {

answer answer_of(const write_end& e, size_t n) {
  answer a;
  a.bytes = n;
  if (e.verified) return a;
  a.o = e.unreachable ? outcome::no_connection
        : e.mismatch  ? outcome::verify_mismatch
                      : outcome::data_error;
  a.words = e.words;
  return a;
}

const char* result_word(outcome o) {
  switch (o) {
    case outcome::ok:
      return "ok";
    case outcome::no_connection:
      return "no_connection";
    case outcome::verify_mismatch:
      return "verify_mismatch";
    default:
      return "data_error";
  }
}

}  // namespace

// An exchange of the board ended: what it holds, what stands in for its
// schedule, and the door's answer.
void loop::end_of(tracked& b, job& j, int64_t now, int64_t wall) {
  b.busy = false;
  const write_end& e = j.end;
  const answer a = answer_of(e, j.reading ? j.got.size() : j.program.size());
  b.reachable = !e.unreachable;
  b.last_result = result_word(a.o);
  b.last_words = a.words;
  b.last_wall_ms = wall;
  if (e.written) b.last_write_ms = j.began_ms;
  const std::shared_ptr<request> r = j.asked;
  if (b.device != j.device) {
    // Its port changed meanwhile: what it holds is not known.
    if (r) answers_.emplace_back(r, a);
    return;
  }
  if (j.reading) {
    if (e.verified) {
      // What it holds now; written again by the loop when it differs from
      // what should show.
      service::confirmed c;
      c.program = j.got;
      c.wall_ms = wall;
      c.device = j.device;
      const bool same = b.have_want && j.got == b.want;
      c.from = same ? b.from : std::string();
      c.entry = same ? b.entry : -1;
      b.held = std::move(c);
      say(priority::info,
          b.name + ": " +
              l10n::fill(same ? l10n::tr("read, {1} bytes, as it should show")
                              : l10n::tr("read, {1} bytes, not what it should show"),
                         {std::to_string(j.got.size())}));
      save();
    } else {
      say(priority::warning, b.name + ": " + l10n::fill(l10n::tr("cannot read: {1}"), {e.words}));
    }
    if (r) {
      r->program = j.got;
      answers_.emplace_back(r, a);
    }
    return;
  }
  if (e.verified) {
    service::confirmed c;
    c.program = j.program;
    c.wall_ms = wall;
    c.device = j.device;
    c.from = j.from;
    c.entry = j.entry;
    b.held = std::move(c);
    if (b.failing) say(priority::info, b.name + ": " + l10n::tr("reachable again"));
    b.failing = false;
    b.pause_ms = 0;
    std::string until;
    if (r && r->k == request::urgent) {
      stand_in u;
      u.program = j.program;
      u.until_ms = wall + r->seconds * 1000;
      b.over.urgent = std::move(u);
      until = l10n::fill(l10n::tr(", until {1}"), {local_stamp(b.over.urgent->until_ms)});
    } else if (r && r->k == request::put) {
      stand_in p;
      p.program = j.program;
      if (r->hold) {
        b.over.hold = std::move(p);
        b.over.put.reset();
        until = l10n::tr(", until given back");
      } else {
        p.until_ms = b.sched_next_wall;
        p.entry = b.sched_entry;
        b.over.put = std::move(p);
        b.over.hold.reset();
        until = b.over.put->until_ms == never
                    ? std::string(l10n::tr(", until the schedule changes"))
                    : l10n::fill(l10n::tr(", until {1}"), {local_stamp(b.over.put->until_ms)});
      }
    }
    if (r) b.dirty = true;
    // TRANSLATORS: {3} is empty or one of the ", until ..." lines.
    say(priority::info, b.name + ": " +
                            l10n::fill(l10n::tr("written and verified, {1} bytes of {2}{3}"),
                                       {std::to_string(j.program.size()), j.what, until}));
    save();
  } else {
    // What it holds is not known now: written again once it answers.
    if (e.written) {
      b.held.reset();
      save();
    }
    b.pause_ms = b.pause_ms == 0 ? o_.first_retry_ms : std::min(2 * b.pause_ms, o_.last_retry_ms);
    b.retry_ms = now + b.pause_ms;
    if (!b.failing)
      say(priority::warning,
          b.name + ": " +
              l10n::fill(e.unreachable ? l10n::tr("cannot reach: {1}; trying again in {2}, then "
                                                  "less often, until it answers")
                                       : l10n::tr("cannot write: {1}; trying again in {2}, then "
                                                  "less often, until it answers"),
                         {e.words, pause_words(b.pause_ms)}));
    b.failing = true;
  }
  if (r) answers_.emplace_back(r, a);
}

void loop::save() {
  if (o_.state_file.empty()) return;
  save_due_ = false;
  confirmed_table t;
  stand_in_table over;
  for (const auto& b : boards_) {
    if (b->held) t.emplace(b->name, *b->held);
    if (!b->over.empty()) over.emplace(b->name, b->over);
  }
  topic_list discovery;
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    discovery = discovery_;
  }
  const host::file_result r = save_state(o_.state_file, t, over, discovery);
  const std::string error = r ? std::string() : host::reason(r);
  if (error != save_error_) {
    if (!r)
      say(priority::err, l10n::fill(l10n::tr("cannot write the state file {1}: {2}; a restart "
                                             "writes every board once"),
                                    {shown_name(o_.state_file), error}));
    else
      say(priority::info,
          l10n::fill(l10n::tr("the state file {1} is written again"), {shown_name(o_.state_file)}));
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
  // The requests waiting are answered; those under way end first.
  std::vector<std::shared_ptr<request>> left;
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    inbox_closed_ = true;
    left = std::move(inbox_);
    inbox_.clear();
  }
  for (auto& b : boards_) {
    for (auto& r : b->asked) left.push_back(r);
    b->asked.clear();
  }
  for (auto& r : left)
    answers_.emplace_back(r, answer{outcome::stopping, "the service is stopping", 0});
  const size_t n = jobs_.size();
  say(priority::info,
      n == 0 ? std::string(l10n::tr("stopping"))
             : l10n::fill(l10n::tr_n("stopping once the exchange under way ends",
                                     "stopping once the {1} exchanges under way end", n),
                          {std::to_string(n)}));
}

void loop::reload() { reload_ = true; }

size_t loop::under_way() const { return jobs_.size(); }

std::optional<service::confirmed> loop::held(const std::string& name) const {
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
  if (stopping_) {
    take_requests();
    publish();
    give_out();
    return;
  }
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
  if (discovery_due_.exchange(false)) save_due_ = true;
  if (save_due_) save();
  // The doors' requests first, then the schedule's writes.
  take_requests();
  for (auto& b : boards_) {
    while (!b->asked.empty() && !b->busy && !device_busy(b->key)) {
      std::shared_ptr<request> r = std::move(b->asked.front());
      b->asked.pop_front();
      carry_out(*b, std::move(r), now, wall);
    }
  }
  for (auto& b : boards_)
    if (due_write(*b, now)) start_write(*b, now);
  publish();
  give_out();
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
  for (const int fd : {signal_fd_.get(), ended_fd_.get(), asked_fd_.get(), watch_->fd.get(),
                       host::current().clock_set_fd()})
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
    bool asked = false;
    {
      std::lock_guard<std::mutex> l(inbox_lock_);
      asked = !inbox_.empty();
    }
    if (asked) continue;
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

// ----- the doors -----

// Takes the requests the doors left; those for no board are answered.
void loop::take_requests() {
  if (asked_fd_) {
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t r = ::read(asked_fd_.get(), &n, sizeof n);
  }
  std::vector<std::shared_ptr<request>> in;
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    in = std::move(inbox_);
    inbox_.clear();
  }
  for (auto& r : in) {
    if (stopping_) {
      answers_.emplace_back(r, answer{outcome::stopping, "the service is stopping", 0});
      continue;
    }
    tracked* b = nullptr;
    for (auto& c : boards_)
      if (c->name == r->board) b = c.get();
    if (!b)
      answers_.emplace_back(r, answer{outcome::no_board, "no board " + r->board, 0});
    else
      b->asked.push_back(std::move(r));
  }
}

// Carries out a request for a board that has no exchange under way.
void loop::carry_out(tracked& b, std::shared_ptr<request> r, int64_t now, int64_t wall) {
  const answer done{outcome::ok, "", r->program.size()};
  switch (r->k) {
    case request::read:
      start_job(b, now, std::move(r), {}, true);
      return;
    case request::urgent:
      start_job(b, now, r, r->program, false);
      return;
    case request::put:
      if (b.over.urgent) {
        // Beneath the urgent program, which shows until its end.
        stand_in p;
        p.program = r->program;
        if (r->hold) {
          b.over.hold = std::move(p);
          b.over.put.reset();
        } else {
          p.until_ms = b.sched_next_wall;
          p.entry = b.sched_entry;
          b.over.put = std::move(p);
          b.over.hold.reset();
        }
        say(priority::info,
            b.name + ": " +
                l10n::fill(r->hold ? l10n::tr("held, {1} bytes, to show once the urgent program's "
                                              "time is over")
                                   : l10n::tr("put, {1} bytes, to show once the urgent program's "
                                              "time is over"),
                           {std::to_string(r->program.size())}));
        make(b, now, wall);
        save();
        answers_.emplace_back(r, done);
        return;
      }
      start_job(b, now, r, r->program, false);
      return;
    case request::drop: {
      const bool had = b.over.hold || b.over.put;
      b.over.hold.reset();
      b.over.put.reset();
      if (had) {
        say(priority::info, b.name + ": " + l10n::tr("given back to its schedule"));
        save();
      }
      make(b, now, wall);
      if (b.over.urgent || !b.have_want ||
          (b.held && b.held->program == b.want && b.held->device == b.device)) {
        answers_.emplace_back(r, answer{outcome::ok, "", b.have_want ? b.want.size() : 0});
        return;
      }
      b.prompt = false;
      start_job(b, now, std::move(r), b.want, false);
      return;
    }
  }
}

void loop::give(const std::shared_ptr<request>& r, answer a) {
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    if (r->given) return;
    r->given = true;
    auto w = waiting_.find(r->board);
    if (w != waiting_.end() && --w->second == 0) waiting_.erase(w);
  }
  r->done.set_value(std::move(a));
}

void loop::give_out() {
  std::vector<std::pair<std::shared_ptr<request>, answer>> out = std::move(answers_);
  answers_.clear();
  for (auto& [r, a] : out) give(r, std::move(a));
}

// What the doors see: each board as the step leaves it.
void loop::publish() {
  std::map<std::string, published> v;
  for (const auto& b : boards_) {
    published& p = v[b->name];
    board_view& w = p.view;
    w.name = b->name;
    w.port = b->port_word;
    w.device = b->device;
    w.reachable = b->reachable;
    w.last_result = b->last_result;
    w.last_words = b->last_words;
    w.last_wall_ms = b->last_wall_ms;
    w.known = b->held.has_value();
    w.verified = w.known && (b->last_result.empty() || b->last_result == "ok");
    w.shows = b->over.urgent                ? "urgent"
              : b->over.hold || b->over.put ? "hold"
              : !b->have_want               ? "none"
              : b->sched_entry < 0          ? "default"
                                            : "schedule";
    const bool own = w.shows == "default" || w.shows == "schedule";
    w.program = own ? b->sched_from : std::string();
    w.entry = b->sched_entry;
    w.next_change_ms = b->next_wall;
    w.urgent_until_ms = b->over.urgent ? b->over.urgent->until_ms : 0;
    if (b->held) p.program = b->held->program;
  }
  bool differs = std::exchange(settings_taken_, false);
  {
    std::lock_guard<std::mutex> l(view_lock_);
    differs = differs || v != views_;
    views_ = std::move(v);
  }
  if (differs && o_.changed) o_.changed();
}

std::vector<board_view> loop::boards() {
  std::lock_guard<std::mutex> l(view_lock_);
  std::vector<board_view> out;
  for (const auto& [name, p] : views_) out.push_back(p.view);
  return out;
}

std::optional<board_view> loop::board(const std::string& name) {
  std::lock_guard<std::mutex> l(view_lock_);
  const auto it = views_.find(name);
  if (it == views_.end()) return std::nullopt;
  return it->second.view;
}

std::optional<bytes> loop::confirmed(const std::string& name) {
  std::lock_guard<std::mutex> l(view_lock_);
  const auto it = views_.find(name);
  if (it == views_.end()) return std::nullopt;
  return it->second.program;
}

size_t loop::waiting() const {
  std::lock_guard<std::mutex> l(inbox_lock_);
  size_t n = 0;
  for (const auto& [name, k] : waiting_) n += k;
  return n;
}

// Leaves a request for the loop and waits for its answer.
answer loop::ask(std::shared_ptr<request> r) {
  {
    std::lock_guard<std::mutex> l(view_lock_);
    if (views_.count(r->board) == 0) return {outcome::no_board, "no board " + r->board, 0};
  }
  std::future<answer> f = r->done.get_future();
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    if (inbox_closed_) return {outcome::stopping, "the service is stopping", 0};
    size_t& n = waiting_[r->board];
    if (n >= 1 + o_.door_queue) {
      if (n == 0) waiting_.erase(r->board);
      return {outcome::queue_full,
              "too many requests wait for " + r->board + " already; try again later", 0};
    }
    ++n;
    inbox_.push_back(r);
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(asked_fd_.get(), &one, sizeof one);
  return f.get();
}

topic_list loop::discovery() const {
  std::lock_guard<std::mutex> l(inbox_lock_);
  return discovery_;
}

void loop::keep_discovery(topic_list topics) {
  {
    std::lock_guard<std::mutex> l(inbox_lock_);
    if (topics == discovery_) return;
    discovery_ = std::move(topics);
  }
  discovery_due_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(asked_fd_.get(), &one, sizeof one);
}

answer loop::read_now(const std::string& name, bytes& program) {
  auto r = std::make_shared<request>();
  r->k = request::read;
  r->board = name;
  answer a = ask(r);
  program = a.o == outcome::ok ? r->program : bytes();
  return a;
}

namespace {
// A program the board can take, or why not.
std::string fault_of(const bytes& program) {
  if (program.empty()) return "the program is empty";
  if (program.size() > ::board::capacity)
    return "the program has " + std::to_string(program.size()) + " bytes; the board takes " +
           std::to_string(::board::capacity);
  return "";
}
}  // namespace

answer loop::put(const std::string& name, const bytes& program, bool hold) {
  if (const std::string f = fault_of(program); !f.empty()) return {outcome::data_error, f, 0};
  auto r = std::make_shared<request>();
  r->k = request::put;
  r->board = name;
  r->program = program;
  r->hold = hold;
  return ask(r);
}

answer loop::drop_hold(const std::string& name) {
  auto r = std::make_shared<request>();
  r->k = request::drop;
  r->board = name;
  return ask(r);
}

answer loop::urgent(const std::string& name, const bytes& program, int64_t seconds) {
  if (const std::string f = fault_of(program); !f.empty()) return {outcome::data_error, f, 0};
  if (seconds <= 0 || seconds > int64_t{366} * 24 * 3600)
    return {outcome::data_error, "the duration must be from 1 second to a year", 0};
  auto r = std::make_shared<request>();
  r->k = request::urgent;
  r->board = name;
  r->program = program;
  r->seconds = seconds;
  return ask(r);
}

}  // namespace service
