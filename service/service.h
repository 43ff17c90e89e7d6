// tablo serve's loop: every board of the settings that has a plan shows
// what its plan says it should show now. A board is written (and read back)
// when that differs from what was last confirmed on it, at most once in its
// least interval; one that cannot be reached is tried again with a growing
// pause. The loop wakes only when something can have changed: the next
// change of a schedule or of a field's value, a retry or the end of a least
// interval, an exchange ending, a file it reads or the settings changing
// (inotify), the wall clock set or the zone changed, a signal, the
// watchdog. Its times are the current host's: a test drives it on the
// headless host's virtual clock and wall clock.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "host/file_io.h"
#include "link/board_port.h"
#include "link/config_file.h"
#include "service/doors.h"
#include "service/schedule.h"
#include "service/state_file.h"

namespace service {

// How a line of the service is told: its syslog priority.
enum class priority { err = 3, warning = 4, notice = 5, info = 6 };

// Whether $JOURNAL_STREAM names the descriptor fd (systemd connected it to
// the journal): the lines then carry "<N>" priorities and no timestamps.
bool journal_stream(int fd);

// The file the service keeps its state in: [serve] state_file when set,
// else $STATE_DIRECTORY/serve.state (systemd's StateDirectory=), else the
// state directory's serve.state (XDG); "" when none can be named.
std::string state_file_path();

// Tells a line of the service on log (nothing when null), in one piece:
// with its "<N>" priority for the journal, else after the local time of
// wall_ms.
void tell(std::ostream* log, bool journal, int64_t wall_ms, priority p, const std::string& line);

struct options {
  std::ostream* log = nullptr;  // where the lines go, one per event
  bool journal = false;         // "<N>" priorities, no timestamps; else a local timestamp
  std::string state_file;       // where the confirmed programs are kept
  // Files whose change reloads the settings, and the zone's file, whose
  // change makes the local zone read again.
  std::vector<std::string> settings_files;
  std::string zone_file = "/etc/localtime";
  bool signals = false;  // take SIGTERM, SIGINT (stop) and SIGHUP (reload) through a signalfd
  // The pause before trying an unreachable board again: first, doubled at
  // every failure up to last.
  int64_t first_retry_ms = 5000;
  int64_t last_retry_ms = 5 * 60 * 1000;
  // How many of the doors' requests may wait for a board besides the one
  // under way; more are refused (outcome::queue_full).
  size_t door_queue = 4;
  // What a board should show, and its program made from its file: the
  // schedule's and the fields' own (tests may give others).
  std::function<showing(const lnk::board_plan&, int64_t)> shows = what_shows;
  std::function<fields::loaded(const std::string&, bool, const fields::moment&, size_t)> make =
      fields::load;
  // Called on the loop's thread after what the doors see changed (a
  // board's view or the program confirmed on it), and after the settings
  // were taken (at start and at a reload).
  std::function<void()> changed;
};

// How an exchange of a board ended, as its thread tells it.
struct write_end {
  bool written = false;      // the write went through: the board took it
  bool verified = false;     // and read back the same
  bool unreachable = false;  // the board could not be reached at all (no line, no answer)
  bool mismatch = false;     // written, and read back otherwise
  std::string words;         // how it failed, without a full stop
};

// The doors reach the boards through the loop: each request is queued for
// its board (at most options::door_queue waiting), and carried out between
// steps, one exchange at a time per device like the schedule's writes;
// requests go before the schedule's writes, and never wait for a least
// interval or a retry's pause. What stands in for a board's schedule goes
// urgent over hold (or put) over the schedule: a put or a hold given while
// an urgent program shows is kept beneath it, without an exchange, and so
// is giving a board back. A put lasts until the schedule's next change (or
// its entry changing, by a reload or the clock set); a hold until given
// back; an urgent program until its end, after which the board is written
// at once with what should show then. All of it is kept in the state file.
// What the doors see of the boards is as the loop's last step left it.
class loop : public doors {
 public:
  explicit loop(options o);
  // Waits for the exchanges under way; requests still waiting are answered
  // outcome::stopping.
  ~loop() override;
  loop(const loop&) = delete;
  loop& operator=(const loop&) = delete;

  // Starts: the state file read (a damaged one set aside), the boards of
  // the settings (lnk::boards, lnk::plans, lnk::serve) taken, what each
  // should show made, "started" told and the service manager told it is
  // ready. No board is written yet: the first step does that.
  void start();

  // One round at the host's time: takes what its descriptors hold without
  // waiting (signals, files changed, the clock set, exchanges ended), makes
  // anew what can have changed, and starts the writes that are due.
  void step();

  // The host time when step() must run again though no descriptor is
  // ready; INT64_MAX for none.
  int64_t next_ms() const;

  // The descriptors whose readiness calls for a step.
  std::vector<int> descriptors() const;

  // Runs until stopped (SIGTERM, SIGINT, stop()) and the exchanges under
  // way have ended, waiting on the host between steps; the exit status, 0.
  int run();

  // For tests and benchmarks: steps and waits on the host until its clock
  // reads t_ms. While an exchange is under way the clock is not moved on:
  // its end is waited for in real time (an exchange takes no time of the
  // host's clock, so that the times a test asserts are exact).
  void run_until(int64_t t_ms);

  // As SIGTERM (stop) and SIGHUP (reload) ask.
  void stop();
  void reload();
  bool stopping() const { return stopping_; }
  // The exchanges under way.
  size_t under_way() const;

  // What the service holds of a board: the program confirmed on it, if
  // known.
  std::optional<service::confirmed> held(const std::string& board) const;

  // The doors (any thread).
  std::vector<board_view> boards() override;
  std::optional<board_view> board(const std::string& name) override;
  std::optional<bytes> confirmed(const std::string& name) override;
  answer read_now(const std::string& name, bytes& program) override;
  answer put(const std::string& name, const bytes& program, bool hold) override;
  answer drop_hold(const std::string& name) override;
  answer urgent(const std::string& name, const bytes& program, int64_t seconds) override;

  // For tests: the doors' requests not yet answered (any thread).
  size_t waiting() const;

  // The MQTT door's discovery topics published, kept in the state file
  // with the rest (any thread): as found at start, and given anew.
  topic_list discovery() const;
  void keep_discovery(topic_list topics);

 private:
  struct tracked;  // a board of the settings, as the loop keeps it
  struct job;
  struct watches;
  struct request;
  struct published {
    board_view view;
    std::optional<bytes> program;
    bool operator==(const published&) const = default;
  };

  void say(priority p, const std::string& line);
  void take_settings(bool at_start);
  void reload_settings();
  void make(tracked& b, int64_t now, int64_t wall);
  bool due_write(const tracked& b, int64_t now) const;
  int64_t write_at(const tracked& b) const;
  void start_write(tracked& b, int64_t now);
  void take_ends();
  void end_of(tracked& b, job& j, int64_t now, int64_t wall);
  void save();
  void rewatch();
  void take_signals();
  void take_file_events();
  bool device_busy(const std::string& key) const;
  answer ask(std::shared_ptr<request> r);
  void take_requests();
  void carry_out(tracked& b, std::shared_ptr<request> r, int64_t now, int64_t wall);
  void start_job(tracked& b, int64_t now, std::shared_ptr<request> r, bytes program, bool reading);
  void give(const std::shared_ptr<request>& r, answer a);
  void give_out();
  void publish();
  bool expire(tracked& b, int64_t wall);

  options o_;
  std::vector<std::unique_ptr<tracked>> boards_;
  std::vector<std::unique_ptr<job>> jobs_;
  std::unique_ptr<watches> watch_;
  host::unique_fd signal_fd_, ended_fd_, asked_fd_;
  // The doors' requests, taken by the loop at its next step, and how many
  // wait per board; closed once stopping.
  mutable std::mutex inbox_lock_;
  std::vector<std::shared_ptr<request>> inbox_;
  std::map<std::string, size_t> waiting_;
  bool inbox_closed_ = false;
  topic_list discovery_;  // the MQTT door's, under inbox_lock_
  std::atomic<bool> discovery_due_{false};
  // The answers of this step, given once what the doors see is published.
  std::vector<std::pair<std::shared_ptr<request>, answer>> answers_;
  mutable std::mutex view_lock_;
  std::map<std::string, published> views_;
  std::string save_error_;  // the last failure to save told; "" none
  int least_ms_ = 30000;
  bool started_ = false;
  bool settings_taken_ = false;  // since the last publish(): options::changed is due
  bool save_due_ = false;        // what stands in for a schedule ended: the state file to be saved
  bool stopping_ = false;
  bool reload_ = false;
  bool zone_changed_ = false;
  int64_t watchdog_half_ms_ = 0;
  int64_t watchdog_at_ = INT64_MAX;
  sigset_t held_before_{};
  bool signals_held_ = false;
};

}  // namespace service
