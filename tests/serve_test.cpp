// The service: boards kept showing what their plans say, against the board
// simulator on pseudo-terminals (each exchange a real one, counted by the
// simulator), on the headless host's virtual clock and wall clock, which the
// tests move, set and suspend; its state file; and the real `tablo serve`
// as a child process for its start, its signals and its code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "host/headless.h"
#include "host/wall_clock.h"
#include "link/code_file.h"
#include "link/config_file.h"
#include "link/fd.h"
#include "link/settings.h"
#include "real_program.h"
#include "service/notify.h"
#include "service/schedule.h"
#include "service/service.h"
#include "service/state_file.h"
#include "sim_board.h"
#include "tools/lib/boardsim.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// 2025-03-10 12:00:00 UTC, a Monday.
constexpr int64_t t0 = int64_t{1741608000} * 1000;
constexpr int64_t s_ = 1000;
constexpr int64_t min_ = 60 * s_;

using test::sim_board;

// A schedule for the tests: per default program, the wall times at which
// another program takes its place (entry i from steps[i]).
struct steps_schedule {
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> steps;

  service::showing operator()(const lnk::board_plan& plan, int64_t wall) const {
    service::showing s;
    s.program = plan.program;
    const auto it = steps.find(plan.program);
    if (it == steps.end()) return s;
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (it->second[i].first > wall) {
        s.next_change_ms = it->second[i].first;
        break;
      }
      s.program = it->second[i].second;
      s.entry = static_cast<int>(i);
    }
    return s;
  }
};

class Serve : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    hh.set_wall(t0, false);
    host::reload_zone();
  }
  void TearDown() override {
    host::reload_zone();
    InTempDir::TearDown();
  }

  // A program file of these bytes, its name absolute.
  std::string program(const std::string& name, const std::string& text) {
    write(name, text);
    return (dir_ / name).string();
  }
  // A board of the settings with its default program.
  void board(const std::string& name, const std::string& port, const std::string& program) {
    lnk::boards[name] = port;
    lnk::board_plan p;
    p.program = program;
    lnk::plans[name] = p;
  }

  service::options options() {
    service::options o;
    o.log = &log;
    o.state_file = (dir_ / "serve.state").string();
    o.zone_file = (dir_ / "localtime").string();
    o.shows = std::cref(schedule);
    return o;
  }

  // The lines of the log that hold what.
  std::vector<std::string> told(const std::string& what) const {
    std::vector<std::string> found;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
  }

  // The time of day of a virtual moment, as a log line begins with it.
  static std::string stamp(int64_t wall) {
    const host::local_time l = host::to_local(wall);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d ", l.year, l.month, l.day, l.hour,
                  l.minute, l.second);
    return out;
  }

  test::env_var tz{"TZ", "UTC0"};
  steps_schedule schedule;
  std::ostringstream log;
};

// ----- the first state, and nothing when nothing changed -----

// At start each board is written and read back once; the program confirmed
// is kept in the state file; an hour with nothing changing writes nothing
// more: the simulators see no other exchange.
TEST_F(Serve, each_board_is_written_and_verified_once_and_then_left_alone) {
  sim_board hall, gate;
  board("hall", hall.pty.path, program("hall.$$$", "HALL"));
  board("gate", gate.pty.path, program("gate.$$$", "GATE"));
  service::loop l(options());
  l.run_until(60 * min_);
  EXPECT_EQ(hall.stored(), of("HALL"));
  EXPECT_EQ(gate.stored(), of("GATE"));
  const std::vector<sim::outcome> write_and_read = {sim::outcome::stored, sim::outcome::answered};
  EXPECT_EQ(hall.outcomes(), write_and_read);
  EXPECT_EQ(gate.outcomes(), write_and_read);
  EXPECT_EQ(told("hall: written and verified, 4 bytes of " + (dir_ / "hall.$$$").string() +
                 " (the default program)"),
            std::vector<std::string>{stamp(t0) + "hall: written and verified, 4 bytes of " +
                                     (dir_ / "hall.$$$").string() + " (the default program)"})
      << log.str();
  EXPECT_EQ(told("started: 2 boards (gate, hall)").size(), 1u) << log.str();
  ASSERT_TRUE(l.held("hall"));
  EXPECT_EQ(l.held("hall")->program, of("HALL"));
  service::confirmed_table kept;
  std::string error;
  ASSERT_TRUE(service::parse_state(read("serve.state"), kept, error)) << error;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept["gate"].program, of("GATE"));
  EXPECT_EQ(kept["gate"].device, gate.pty.path);
  EXPECT_EQ(kept["gate"].wall_ms, t0);
  EXPECT_EQ(kept["gate"].from, (dir_ / "gate.$$$").string());
  EXPECT_EQ(kept["gate"].entry, -1);
}

// Two boards on one device (a link to it names it too) are written one after
// the other, never at once: the one simulator sees each exchange whole.
TEST_F(Serve, boards_on_one_device_are_written_in_turn) {
  sim_board shared;
  const std::string link = (dir_ / "shared-link").string();
  fs::create_symlink(shared.pty.path, link);
  board("one", shared.pty.path, program("one.$$$", "ONE"));
  board("two", link, program("two.$$$", "TWO"));
  service::loop l(options());
  l.run_until(min_);
  EXPECT_EQ(shared.outcomes(),
            (std::vector<sim::outcome>{sim::outcome::stored, sim::outcome::answered,
                                       sim::outcome::stored, sim::outcome::answered}));
  EXPECT_EQ(told("written and verified").size(), 2u) << log.str();
}

// ----- changes in time -----

// A change of what should show is written at its time, once, and no sooner
// than the least interval after the write before; nothing in between.
TEST_F(Serve, a_change_is_written_once_at_its_time_or_at_the_end_of_the_least_interval) {
  struct case_ {
    const char* what;
    int least_s;
    std::vector<int64_t> changes;  // after t0
    std::vector<int64_t> written;  // after t0, the first write's included
  } cases[] = {
      {"one change", 30, {10 * min_}, {0, 10 * min_}},
      {"two changes", 30, {10 * min_, 20 * min_}, {0, 10 * min_, 20 * min_}},
      {"a change within the least interval", 30, {10 * s_}, {0, 30 * s_}},
      {"two changes within it: only the last", 30, {10 * s_, 20 * s_}, {0, 30 * s_}},
      {"no least interval", 0, {10 * s_}, {0, 10 * s_}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(t0, false);
    log.str("");
    schedule = {};
    sim_board b;
    const std::string base = program("base.$$$", "BASE");
    std::vector<std::string> want = {"BASE"};
    auto& steps = schedule.steps[base];
    for (size_t i = 0; i < c.changes.size(); ++i) {
      const std::string text = "CHANGE " + std::to_string(i + 1);
      steps.emplace_back(t0 + c.changes[i], program("change" + std::to_string(i) + ".$$$", text));
    }
    board("hall", b.pty.path, base);
    lnk::serve.least_interval_s = c.least_s;
    ::unlink("serve.state");
    service::loop l(options());
    l.run_until(30 * min_);
    std::vector<std::string> stamps;
    for (const std::string& line : told("hall: written and verified"))
      stamps.push_back(line.substr(0, 20));
    std::vector<std::string> want_stamps;
    for (const int64_t w : c.written) want_stamps.push_back(stamp(t0 + w));
    EXPECT_EQ(stamps, want_stamps) << log.str();
    const std::vector<std::string> w = b.writes();
    ASSERT_EQ(w.size(), c.written.size());
    EXPECT_EQ(w.back(), c.changes.size() == 2 ? "CHANGE 2" : "CHANGE 1");
  }
}

// After a suspend, or a clock set ahead, what shows now is written, once:
// the changes passed over are never replayed.
TEST_F(Serve, after_a_suspend_over_two_changes_only_what_shows_now_is_written) {
  for (const bool suspend : {true, false}) {
    SCOPED_TRACE(suspend ? "suspend" : "clock set");
    fresh();
    hh.set_wall(t0, false);
    log.str("");
    ::unlink("serve.state");
    sim_board b;
    const std::string base = program("base.$$$", "BASE");
    schedule.steps[base] = {{t0 + 10 * min_, program("ten.$$$", "TEN")},
                            {t0 + 20 * min_, program("twenty.$$$", "TWENTY")}};
    board("hall", b.pty.path, base);
    service::loop l(options());
    l.run_until(5 * min_);
    if (suspend)
      hh.suspend(60 * min_);
    else
      hh.set_wall(t0 + 65 * min_);
    // The virtual clock has not moved: the event alone wakes the loop.
    l.run_until(5 * min_ + 1);
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "TWENTY"}));
    EXPECT_EQ(told("hall: written and verified").back().substr(0, 20), stamp(t0 + 65 * min_));
    l.run_until(120 * min_);
    EXPECT_EQ(b.writes().size(), 2u);
  }
}

// A clock set back shows what holds at the time it reads now, and the
// changes after it come again at their times.
TEST_F(Serve, a_clock_set_back_writes_what_holds_then_and_the_changes_come_again) {
  sim_board b;
  const std::string base = program("base.$$$", "BASE");
  schedule.steps[base] = {{t0 + 10 * min_, program("ten.$$$", "TEN")}};
  board("hall", b.pty.path, base);
  service::loop l(options());
  l.run_until(15 * min_);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "TEN"}));
  hh.set_wall(t0 + 5 * min_);  // back by 10 minutes
  l.run_until(15 * min_ + 1);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "TEN", "BASE"}));
  // The change at ten minutes past comes again, 5 minutes on.
  l.run_until(20 * min_ - 1);
  EXPECT_EQ(b.writes().size(), 3u);
  l.run_until(20 * min_ + 1);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "TEN", "BASE", "TEN"}));
  EXPECT_EQ(told("written and verified").back().substr(0, 20), stamp(t0 + 10 * min_));
}

// A program whose fields change (a minute, a day) is made again when its
// maker says it reads otherwise, and written when it does.
TEST_F(Serve, a_program_with_a_time_field_is_made_again_at_each_change) {
  sim_board b;
  board("clock", b.pty.path, program("clock.txt", "{time}"));
  service::options o = options();
  int made = 0;
  o.make = [&](const std::string&, bool, const fields::moment& m, size_t) {
    ++made;
    const host::local_time t = host::to_local(m.wall_ms);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    fields::loaded l;
    l.program = of(text);
    l.text = true;
    l.used.time = true;
    l.used.changes_at_ms = (m.wall_ms / min_ + 1) * min_;
    return l;
  };
  service::loop l(o);
  l.run_until(3 * min_ + 30 * s_);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"12:00", "12:01", "12:02", "12:03"}));
  EXPECT_EQ(made, 4) << "made once at start and once at each minute";
}

// Summer time begins and ends on the wall clock as the schedule reckons it:
// the loop wakes at the instant the schedule names, in UTC, and writes then
// (an entry from 02:30 on the night the clocks go forward begins at 03:00
// summer time; on the night they go back, at the first 02:30).
TEST_F(Serve, summer_time_changes_are_written_at_the_instants_of_the_schedule) {
  test::env_var cet("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  host::reload_zone();
  {
    lnk::board_plan probe;
    probe.program = "/nonexistent/default";
    lnk::schedule_entry always;
    always.program = "/nonexistent/entry";
    probe.entries.push_back(always);
    if (service::what_shows(probe, t0).entry != 0)
      GTEST_SKIP() << "the schedule knows only the default program yet";
  }
  struct case_ {
    const char* what;
    int64_t before;  // UTC, a while before the night
    int64_t begins;  // UTC, the instant the entry begins
  } cases[] = {
      // 2025-03-30: 02:00 CET becomes 03:00 CEST (01:00 UTC).
      {"forward", int64_t{1743292800} * 1000, int64_t{1743296400} * 1000},
      // 2025-10-26: 03:00 CEST becomes 02:00 CET (01:00 UTC); 02:30 CEST
      // is 00:30 UTC.
      {"back", int64_t{1761429600} * 1000, int64_t{1761438600} * 1000},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(c.before, false);
    log.str("");
    ::unlink("serve.state");
    sim_board b;
    lnk::boards["hall"] = b.pty.path;
    lnk::board_plan p;
    p.program = program("day.$$$", "DAY");
    lnk::schedule_entry night;
    night.program = program("night.$$$", "NIGHT");
    night.from_min = 2 * 60 + 30;
    night.to_min = 4 * 60;
    p.entries.push_back(night);
    lnk::plans["hall"] = p;
    service::options o = options();
    o.shows = service::what_shows;
    service::loop l(o);
    const int64_t at = c.begins - c.before;
    l.run_until(at - 1);
    EXPECT_EQ(b.writes(), std::vector<std::string>{"DAY"});
    l.run_until(at);
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"DAY", "NIGHT"}));
  }
}

// ----- boards that go away -----

// A board whose device goes away is told once, tried again after 5, 10,
// 20, 40 s...; once it is back it is written at the next try and told
// once; the other board is written at its time all along.
TEST_F(Serve, a_board_that_goes_away_is_tried_again_with_a_growing_pause_alone) {
  sim_board hall, gate;
  const std::string link = (dir_ / "hall-device").string();
  fs::create_symlink(hall.pty.path, link);
  const std::string base = program("base.$$$", "BASE");
  const std::string other = program("other.$$$", "OTHER");
  schedule.steps[base] = {{t0 + 10 * min_, program("next.$$$", "NEXT")}};
  schedule.steps[other] = {{t0 + 10 * min_, program("later.$$$", "LATER")}};
  board("hall", link, base);
  board("gate", gate.pty.path, other);
  service::loop l(options());
  l.run_until(5 * min_);
  fs::remove(link);  // unplugged
  l.run_until(10 * min_ + 60 * s_);
  // Tries at 10:00, 10:05, 10:15, 10:35, 11:15: back between the last two.
  fs::create_symlink(hall.pty.path, link);
  l.run_until(12 * min_);
  EXPECT_EQ(gate.writes(), (std::vector<std::string>{"OTHER", "LATER"}));
  EXPECT_EQ(told("gate: written and verified").back().substr(0, 20), stamp(t0 + 10 * min_));
  EXPECT_EQ(hall.writes(), (std::vector<std::string>{"BASE", "NEXT"}));
  const std::vector<std::string> gone = told("hall: cannot reach");
  ASSERT_EQ(gone.size(), 1u) << log.str();
  EXPECT_EQ(gone[0], stamp(t0 + 10 * min_) + "hall: cannot reach: no connection: " + link +
                         ": No such file or directory; trying again in 5 s, then less often, "
                         "until it answers");
  const std::vector<std::string> back = told("hall: reachable again");
  ASSERT_EQ(back.size(), 1u) << log.str();
  EXPECT_EQ(back[0].substr(0, 20), stamp(t0 + 11 * min_ + 15 * s_));
}

// A device busy with another program's exchange counts as a board not
// reached: told once, tried again, written once it is free.
TEST_F(Serve, a_busy_device_is_tried_again_until_it_is_free) {
  sim_board b;
  board("hall", b.pty.path, program("hall.$$$", "HALL"));
  host::unique_fd held(::open(b.pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  service::loop l(options());
  l.run_until(10 * s_);
  held.reset();
  l.run_until(min_);
  const std::vector<std::string> busy = told("hall: cannot reach");
  ASSERT_EQ(busy.size(), 1u) << log.str();
  EXPECT_NE(busy[0].find(b.pty.path + " is busy"), std::string::npos) << busy[0];
  EXPECT_EQ(b.writes(), std::vector<std::string>{"HALL"});
  ASSERT_EQ(told("hall: reachable again").size(), 1u);
  EXPECT_EQ(told("hall: reachable again")[0].substr(0, 20), stamp(t0 + 15 * s_));
}

// ----- the state file -----

// A restart with the state file writes no board that holds what it should
// show; one whose record differs, or was confirmed on another device, is
// written.
TEST_F(Serve, a_restart_writes_only_the_boards_whose_record_differs) {
  struct case_ {
    const char* what;
    std::string program, device;  // of the record; "" for the board's own
    bool written;
  } cases[] = {
      {"the same", "", "", false},
      {"another program", "OLD", "", true},
      {"another device", "", "/dev/ttyUSB7", true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(t0, false);
    log.str("");
    sim_board b;
    board("hall", b.pty.path, program("hall.$$$", "HALL"));
    service::confirmed was;
    was.program = of(c.program.empty() ? "HALL" : c.program);
    was.device = c.device.empty() ? b.pty.path : c.device;
    was.from = (dir_ / "hall.$$$").string();
    was.wall_ms = t0 - 60 * min_;
    ASSERT_TRUE(service::save_state("serve.state", {{"hall", was}}));
    service::loop l(options());
    l.run_until(10 * min_);
    EXPECT_EQ(b.writes().size(), c.written ? 1u : 0u);
    EXPECT_EQ(told("hall: unchanged").size(), c.written ? 0u : 1u) << log.str();
    if (!c.written) {
      EXPECT_EQ(told("hall: unchanged")[0],
                stamp(t0) + "hall: unchanged, 4 bytes of " + (dir_ / "hall.$$$").string() +
                    " (the default program), confirmed " + stamp(t0 - 60 * min_).substr(0, 19));
    }
    EXPECT_EQ(told("written and verified").size(), c.written ? 1u : 0u);
  }
}

// A state file that cannot be read as a whole is set aside with a line
// and made anew: every board written once, the new file whole.
TEST_F(Serve, a_damaged_state_file_is_set_aside_and_made_anew) {
  const std::string good =
      "tablo serve state 1\n[hall]\ndevice /dev/x\nfrom /p\nentry -1\n"
      "confirmed 2025-03-10T11:00:00.000Z\nprogram 48414C4C\n";
  struct case_ {
    const char* what;
    std::string text;
    std::string why;
  } cases[] = {
      {"empty", "", "line 1: the file is empty"},
      {"another head", "tablo serve state 4\n", "line 1: the file does not begin"},
      {"cut short", good.substr(0, good.size() - 5), "line 7: the file ends in the middle"},
      {"a key missing", "tablo serve state 1\n[hall]\ndevice /dev/x\nentry -1\n",
       "line 4: \"from ...\" was expected"},
      {"odd hex", good.substr(0, good.size() - 2) + "\n", "line 7: the program cannot be read"},
      {"a bad time",
       "tablo serve state 1\n[hall]\ndevice d\nfrom f\nentry 0\nconfirmed yesterday\n",
       "line 6: the confirmed cannot be read"},
      {"a board twice", good + good.substr(good.find('[')), "line 8: the board hall stands twice"},
      {"not a board's name", "tablo serve state 1\n[a b]\n", "line 2: no board may be named so"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(t0, false);
    log.str("");
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("serve.state")) fs::remove(e.path());
    write("serve.state", c.text);
    sim_board b;
    board("hall", b.pty.path, program("hall.$$$", "HALL"));
    service::loop l(options());
    // The first case writes the board, and the file is whole again; for
    // the others, the start shows what becomes of the file.
    const bool first = &c == &cases[0];
    if (first)
      l.run_until(min_);
    else
      l.start();
    EXPECT_EQ(b.writes(), first ? std::vector<std::string>{"HALL"} : std::vector<std::string>{});
    const std::string aside = "serve.state.damaged-20250310T120000Z";
    EXPECT_EQ(read(aside), c.text);
    const std::vector<std::string> lines = told("is damaged");
    ASSERT_EQ(lines.size(), 1u) << log.str();
    EXPECT_NE(lines[0].find("(" + c.why), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("set aside as " + (dir_ / aside).string()), std::string::npos)
        << lines[0];
    if (!first) {
      EXPECT_FALSE(fs::exists("serve.state"));
      continue;
    }
    service::confirmed_table kept;
    std::string error;
    EXPECT_TRUE(service::parse_state(read("serve.state"), kept, error)) << error;
    EXPECT_EQ(kept["hall"].program, of("HALL"));
  }
}

// What the state file keeps reads back as it was, names with any byte
// included; its file is the user's alone.
TEST_F(Serve, the_state_file_reads_back_as_written) {
  service::confirmed a;
  a.program = {0x00, 0x7F, 0xFF, 'A'};
  a.wall_ms = t0 + 123;
  a.device = "tcp://127.0.0.1:4001";
  a.from = "/srv/a b\\c\nd\x7f\xd0\xbc.txt";
  a.entry = 3;
  service::confirmed empty;
  empty.device = "/dev/ttyUSB0";
  empty.from = "/p";
  const service::confirmed_table t = {{"hall", a}, {"gate-2", empty}};
  ASSERT_TRUE(service::save_state("serve.state", t));
  service::confirmed_table back;
  std::string error;
  ASSERT_TRUE(service::parse_state(read("serve.state"), back, error)) << error;
  EXPECT_EQ(back, t);
  EXPECT_EQ(read("serve.state"),
            "tablo serve state 1\n[gate-2]\ndevice /dev/ttyUSB0\nfrom /p\nentry -1\n"
            "confirmed 1970-01-01T00:00:00.000Z\nprogram -\n[hall]\n"
            "device tcp://127.0.0.1:4001\nfrom /srv/a b\\x5Cc\\x0Ad\\x7F\xd0\xbc.txt\nentry 3\n"
            "confirmed 2025-03-10T12:00:00.123Z\nprogram 007FFF41\n");
  struct stat st {};
  ASSERT_EQ(::stat("serve.state", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "serve.state");
}

// ----- what cannot be made, and the settings -----

// A program that cannot be made (its file missing, a field's file empty)
// leaves the board with what it shows, told once however often it is made
// again; once the file is there (seen by inotify) it is written.
TEST_F(Serve, a_program_that_cannot_be_made_keeps_the_board_and_is_told_once) {
  sim_board b;
  const std::string base = program("base.$$$", "BASE");
  const std::string menu = (dir_ / "menu.$$$").string();
  schedule.steps[base] = {{t0 + 10 * min_, menu}};
  board("hall", b.pty.path, base);
  service::loop l(options());
  l.run_until(11 * min_);
  hh.set_wall(hh.wall_ms());  // made again
  l.run_until(12 * min_);
  EXPECT_EQ(b.writes(), std::vector<std::string>{"BASE"});
  const std::vector<std::string> lines = told("hall: the program cannot be made");
  ASSERT_EQ(lines.size(), 1u) << log.str();
  EXPECT_EQ(lines[0], stamp(t0 + 10 * min_) + "hall: the program cannot be made: Cannot read " +
                          menu + ": No such file or directory.; the board keeps what it shows");
  write("menu.$$$", "MENU");
  l.run_until(12 * min_ + 1);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "MENU"}));
  EXPECT_EQ(told("written and verified").back().substr(0, 20), stamp(t0 + 12 * min_));
}

// A field's file missing, then empty: each told once, the board keeping
// what it shows; once the file holds a line the board shows it (its file
// watched although it could not be read).
TEST_F(Serve, a_field_file_missing_or_empty_keeps_the_board_and_is_told_once_each) {
  sim_board b;
  write("menu.txt", "; tablo program text\nМеню: {=line today.txt}\n");
  board("hall", b.pty.path, (dir_ / "menu.txt").string());
  lnk::serve.least_interval_s = 0;
  service::options o = options();
  o.shows = service::what_shows;
  service::loop l(o);
  l.run_until(min_);
  hh.set_wall(hh.wall_ms());  // made again: nothing new to tell
  l.run_until(2 * min_);
  write("today.txt", "");
  l.run_until(3 * min_);
  write("today.txt", "borscht\n");
  l.run_until(4 * min_);
  const std::vector<std::string> told_ = told("hall: the program cannot be made");
  ASSERT_EQ(told_.size(), 2u) << log.str();
  EXPECT_NE(told_[0].find("cannot read today.txt: No such file or directory"), std::string::npos)
      << told_[0];
  EXPECT_NE(told_[1].find("today.txt is empty"), std::string::npos) << told_[1];
  const std::vector<std::string> w = b.writes();
  ASSERT_EQ(w.size(), 1u) << log.str();
  EXPECT_TRUE(w[0].ends_with("borscht")) << w[0];
  EXPECT_EQ(told("written and verified")[0].substr(0, 20), stamp(t0 + 3 * min_));
}

// A file the program is made from that changes (saved in place, or by a
// rename over it, as editors save) is made again and written; one left as
// it was (touched) writes nothing.
TEST_F(Serve, a_changed_file_is_written_and_an_unchanged_one_is_not) {
  sim_board b;
  const std::string p = program("hall.$$$", "ONE");
  board("hall", b.pty.path, p);
  lnk::serve.least_interval_s = 0;
  service::loop l(options());
  l.run_until(min_);
  write("hall.$$$", "TWO");
  l.run_until(2 * min_);
  write("new.$$$", "THREE");
  fs::rename("new.$$$", "hall.$$$");
  l.run_until(3 * min_);
  write("hall.$$$", "THREE");
  l.run_until(4 * min_);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"ONE", "TWO", "THREE"}));
}

// The settings are read again on SIGHUP (reload()) and when their file
// changes: a file in error is refused with its line, the settings before
// it kept, and the boards go on as they were.
TEST_F(Serve, settings_in_error_are_refused_with_their_line_and_the_old_ones_kept) {
  sim_board b;
  const std::string base = program("base.$$$", "BASE");
  schedule.steps[base] = {{t0 + 10 * min_, program("ten.$$$", "TEN")}};
  board("hall", b.pty.path, base);
  const std::string settings = (dir_ / "tablo.toml").string();
  write("tablo.toml", "# no boards yet\n");
  lnk::config_override = settings;
  service::options o = options();
  o.settings_files = {settings};
  service::loop l(o);
  l.run_until(min_);
  write("tablo.toml", "com1 = \"/dev/ttyUSB0\"\n[boards.hall\nport = \"COM1\"\n");
  l.run_until(2 * min_);
  const std::vector<std::string> refused = told("settings refused");
  ASSERT_EQ(refused.size(), 1u) << log.str();
  EXPECT_EQ(refused[0].substr(0, 20), stamp(t0 + min_));
  EXPECT_NE(refused[0].find("the old ones kept: " + settings + ":2:"), std::string::npos)
      << refused[0];
  l.reload();
  l.run_until(11 * min_);
  EXPECT_EQ(told("settings refused").size(), 2u);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "TEN"})) << log.str();
  EXPECT_EQ(lnk::port.com1, "/nonexistent/tablo-test-port");
  lnk::config_override.clear();
}

// A settings file that reads is taken whole: its boards are the boards. A
// board that stays as it was keeps what it holds (not written again); a
// new default program is written; a board gone is left alone.
TEST_F(Serve, settings_that_read_are_taken_whole) {
  sim_board hall, gate;
  const std::string settings = (dir_ / "tablo.toml").string();
  write("hall.$$$", "HALL");
  write("other.$$$", "OTHER");
  write("gate.$$$", "GATE");
  const std::string hall_board = "[boards.hall]\nport = \"" + hall.pty.path + "\"\n";
  const std::string gate_board =
      "[boards.gate]\nport = \"" + gate.pty.path + "\"\nprogram = \"gate.$$$\"\n";
  write("tablo.toml", hall_board + "program = \"hall.$$$\"\n");
  lnk::config_override = settings;
  std::string error;
  ASSERT_TRUE(lnk::read_settings(error)) << error;
  lnk::serve.least_interval_s = 0;
  service::options o = options();
  o.settings_files = {settings};
  o.shows = service::what_shows;
  service::loop l(o);
  l.run_until(min_);
  write("tablo.toml", hall_board + "program = \"hall.$$$\"\n" + gate_board);
  l.run_until(2 * min_);
  EXPECT_EQ(hall.writes(), std::vector<std::string>{"HALL"}) << "hall stays as it was";
  EXPECT_EQ(gate.writes(), std::vector<std::string>{"GATE"});
  write("tablo.toml", hall_board + "program = \"other.$$$\"\n");
  l.run_until(3 * min_);
  write("gate.$$$", "GATE AGAIN");
  l.run_until(4 * min_);
  EXPECT_EQ(hall.writes(), (std::vector<std::string>{"HALL", "OTHER"}));
  EXPECT_EQ(gate.writes(), std::vector<std::string>{"GATE"})
      << "gate is no board of the settings now";
  EXPECT_FALSE(l.held("gate"));
  EXPECT_EQ(told("settings reloaded").size(), 2u) << log.str();
  lnk::config_override.clear();
}

// ----- what it tells -----

// Under the journal every line carries its priority and no time: a write
// is news, a board that cannot be reached a warning, a program that cannot
// be made an error.
TEST_F(Serve, under_the_journal_lines_carry_their_priority_and_no_time) {
  sim_board b;
  board("hall", b.pty.path, program("hall.$$$", "HALL"));
  board("gate", "/nonexistent/tablo-gate", program("gate.$$$", "GATE"));
  board("door", b.pty.path, (dir_ / "missing.$$$").string());
  service::options o = options();
  o.journal = true;
  service::loop l(o);
  l.run_until(min_);
  l.stop();
  const std::string d = dir_.string();
  EXPECT_EQ(log.str(),
            "<6>started: 3 boards (door, gate, hall), state in " + d +
                "/serve.state\n"
                "<3>door: the program cannot be made: Cannot read " +
                d +
                "/missing.$$$: No such file or directory.; the board keeps what it shows\n"
                "<4>gate: cannot reach: no connection: /nonexistent/tablo-gate: No such file or "
                "directory; trying again in 5 s, then less often, until it answers\n"
                "<6>hall: written and verified, 4 bytes of " +
                d +
                "/hall.$$$ (the default program)\n"
                "<6>stopping\n");
}

// Whether standard error is the journal's: $JOURNAL_STREAM names its device
// and inode.
TEST_F(Serve, the_journal_is_known_by_the_device_and_inode_of_the_stream) {
  write("stream", "");
  host::unique_fd fd(::open("stream", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  struct case_ {
    const char* value;  // nullptr: unset
    bool journal;
  } cases[] = {
      {nullptr, false},       {"", false},        {mine.c_str(), true},
      {other.c_str(), false}, {"journal", false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    test::env_var js("JOURNAL_STREAM", c.value);
    EXPECT_EQ(service::journal_stream(fd.get()), c.journal);
  }
}

// A change of the zone's file (the machine's zone set anew) makes the local
// time read again and what shows made anew.
TEST_F(Serve, a_new_zone_makes_the_local_times_anew) {
  sim_board b;
  board("clock", b.pty.path, program("clock.txt", "{time}"));
  service::options o = options();
  o.make = [&](const std::string&, bool, const fields::moment& m, size_t) {
    const host::local_time t = host::to_local(m.wall_ms);
    fields::loaded l;
    l.program = of(std::to_string(t.hour) + " h");
    l.used.changes_at_ms = (m.wall_ms / (60 * min_) + 1) * 60 * min_;
    return l;
  };
  lnk::serve.least_interval_s = 0;
  service::loop l(o);
  l.run_until(min_);
  ::setenv("TZ", "CET-1", 1);
  write("localtime", "a zone");
  l.run_until(min_ + 1);
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"12 h", "13 h"}));
}

// The service manager is told: ready once the boards' first state is
// known, reloading and ready again around a reload, stopping; and the
// watchdog at half its interval on the host's clock.
TEST_F(Serve, the_service_manager_is_told_ready_reloading_stopping_and_the_watchdog) {
  const std::string path = (dir_ / "notify").string();
  host::unique_fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(sock);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  test::env_var ns("NOTIFY_SOCKET", path.c_str());
  test::env_var wd("WATCHDOG_USEC", "10000000");
  test::env_var wp("WATCHDOG_PID", std::to_string(::getpid()).c_str());
  if (!service::notify("STATUS=probe")) GTEST_SKIP() << "no service manager is told anything yet";
  auto taken = [&] {
    std::vector<std::string> got;
    char buf[512];
    for (ssize_t n; (n = ::recv(sock.get(), buf, sizeof buf, 0)) > 0;)
      got.emplace_back(buf, static_cast<size_t>(n));
    return got;
  };
  (void)taken();
  const std::string settings = (dir_ / "tablo.toml").string();
  write("tablo.toml", "");
  lnk::config_override = settings;
  service::loop l(options());
  l.start();
  EXPECT_EQ(taken(), std::vector<std::string>{"READY=1"});
  l.run_until(12 * s_);
  EXPECT_EQ(taken(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1"}))
      << "at 0, 5 and 10 s";
  l.reload();
  l.step();
  EXPECT_EQ(taken(), (std::vector<std::string>{"RELOADING=1", "READY=1"}));
  l.stop();
  EXPECT_EQ(taken(), std::vector<std::string>{"STOPPING=1"});
  lnk::config_override.clear();
}

// The service's code file: one the user names must be the user's own and
// no one else's; systemd's credential may be another's (root's, with an ACL
// that lets the service's user read it, whose mask shows as the group's
// bits), but never one others may read.
TEST_F(Serve, a_credential_of_systemd_is_taken_where_a_file_of_others_is_not) {
  using lnk::code_keeper;
  struct case_ {
    const char* what;
    code_keeper keeper;
    mode_t mode;
    bool another_owner;  // only as root, which may give the file away
    std::string text;
    bool taken;
  } cases[] = {
      {"the user's own", code_keeper::user, 0600, false, "3048\n", true},
      {"the user's, the group may read", code_keeper::user, 0640, false, "3048\n", false},
      {"the user's, of another", code_keeper::user, 0600, true, "3048\n", false},
      {"a credential, read through an ACL", code_keeper::credentials, 0440, false, "3048", true},
      {"a credential of root's", code_keeper::credentials, 0400, true, "3048\n", true},
      {"a credential others may read", code_keeper::credentials, 0404, false, "3048\n", false},
      {"a credential of no code", code_keeper::credentials, 0400, false, "30 48\n", false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_owner && ::geteuid() != 0) continue;  // an ordinary user cannot give it away
    ::unlink("code");
    write("code", c.text);
    ASSERT_EQ(::chmod("code", c.mode), 0);
    if (c.another_owner) {
      ASSERT_EQ(::chown("code", 65534, 65534), 0);
    }
    lnk::typed_code typed;
    std::string error;
    EXPECT_EQ(lnk::code_from_file("code", typed, error, c.keeper), c.taken) << error;
    if (c.taken) {
      EXPECT_TRUE(typed.matches());
    }
    EXPECT_EQ(error.find("3048"), std::string::npos) << error;
  }
}

// ----- the program tablo serve -----

// tablo serve as it runs: settings, a code file, a board on a
// pseudo-terminal, its lines on standard error, read as they come.
class ServeProgram : public Serve {
 protected:
  void SetUp() override {
    Serve::SetUp();
    tablo = test::built_program("tablo");
    if (tablo.empty()) GTEST_SKIP() << "the program tablo is not built (it needs SDL)";
    write("code", "7319\n");
    ASSERT_EQ(::chmod("code", 0600), 0);
  }
  std::unique_ptr<test::process> serve(const std::string& settings,
                                       std::vector<std::string> env = {}) {
    write("tablo.toml", settings);
    env.push_back("TABLO_ACCESS_CODE=7319");
    env.push_back("XDG_STATE_HOME=" + (dir_ / "state").string());
    env.push_back("TZ=UTC0");
    return run_.start(tablo, (dir_ / "tablo.toml").string(), std::move(env));
  }
  bool wait_told(const std::string& what, int limit_ms = 10000) {
    return run_.wait_told(what, limit_ms);
  }
  // A free port of the loopback, for the service to take; 0 when none.
  static int free_port() {
    host::unique_fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof at;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&at), &n) != 0)
      return 0;
    return ntohs(at.sin_port);
  }
  // All it told, once it has ended.
  std::string all_told() { return run_.all_told(); }
  std::string tablo;
  test::serving run_;
};

// Whether the settings file gives boards their plans yet.
bool plans_are_read() {
  return !lnk::parse_config("[boards.a]\nport = \"COM1\"\nprogram = \"/p\"\n", "t")
              .settings.plans.empty();
}

// The code file must hold the access code: a wrong one ends it at start,
// status 6, nothing written; a file others may read, status 7; the code
// never in a line.
TEST_F(ServeProgram, a_wrong_code_or_a_code_file_of_others_ends_it_at_start) {
  struct case_ {
    const char* what;
    std::string code;
    mode_t mode;
    int status;
    std::string told;
  } cases[] = {
      {"wrong", "1234\n", 0600, 6, "is wrong: nothing is written."},
      {"others may read it", "7319\n", 0644, 7, "may be read or written by others"},
      {"no code", "73\n", 0600, 7, "holds no access code"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    write("code", c.code);
    ASSERT_EQ(::chmod("code", c.mode), 0);
    auto p = serve("[serve]\ncode_file = \"" + (dir_ / "code").string() + "\"\n",
                   {"CREDENTIALS_DIRECTORY=" + dir_.string()});
    const int st = p->wait(10000);
    const std::string err = all_told();
    ASSERT_TRUE(WIFEXITED(st)) << err;
    EXPECT_EQ(WEXITSTATUS(st), c.status) << err;
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    EXPECT_EQ(err.find("7319"), std::string::npos) << err;
    EXPECT_EQ(err.find("1234"), std::string::npos) << err;
  }
}

// Idle, SIGTERM ends it at once (well within a second), status 0, told;
// SIGHUP before reads the settings again.
TEST_F(ServeProgram, sigterm_ends_it_idle_and_sighup_reloads) {
  auto p = serve("", {"CREDENTIALS_DIRECTORY=" + dir_.string()});
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(wait_told(" started: 0 boards")) << run_.got();
  ::kill(p->pid(), SIGHUP);
  ASSERT_TRUE(wait_told(" settings reloaded: 0 boards")) << run_.got();
  ::kill(p->pid(), SIGTERM);
  const int st = p->wait(1000);
  const std::string err = all_told();
  ASSERT_TRUE(WIFEXITED(st)) << "not ended within a second: " << err;
  EXPECT_EQ(WEXITSTATUS(st), 0) << err;
  EXPECT_TRUE(err.ends_with(" stopping\n")) << err;
  EXPECT_EQ(err.find("7319"), std::string::npos) << err;
}

// During an exchange SIGTERM lets it end first: the board is written and
// verified, the state file kept, and then the service ends, status 0; the
// code is in no line and not in the state file.
TEST_F(ServeProgram, sigterm_during_an_exchange_ends_it_once_the_exchange_has_ended) {
  if (!plans_are_read()) GTEST_SKIP() << "the settings file gives boards no plans yet";
  sim::behaviour late;
  late.f = sim::fault::late;
  late.late_ms = 1500;
  sim_board b(late);
  write("hall.$$$", "HALL");
  auto p =
      serve("[serve]\ncode_file = \"" + (dir_ / "code").string() + "\"\n[boards.hall]\nport = \"" +
            b.pty.path + "\"\nprogram = \"" + (dir_ / "hall.$$$").string() + "\"\n");
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(wait_told(" started: 1 board")) << run_.got();
  for (int waited = 0; !b.requested() && waited < 10000; waited += 5) ::poll(nullptr, 0, 5);
  ASSERT_TRUE(b.requested());
  ::kill(p->pid(), SIGTERM);
  const int st = p->wait(30000);
  const std::string err = all_told();
  ASSERT_TRUE(WIFEXITED(st)) << err;
  EXPECT_EQ(WEXITSTATUS(st), 0) << err;
  EXPECT_NE(err.find(" stopping once the exchange under way ends\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" hall: written and verified, 4 bytes"), std::string::npos) << err;
  EXPECT_EQ(b.stored(), of("HALL"));
  const std::string state = read("state/tablo/serve.state");
  EXPECT_NE(state.find("program 48414C4C\n"), std::string::npos) << state;
  EXPECT_EQ(state.find("7319"), std::string::npos) << "the code in the state file";
  EXPECT_EQ(err.find("7319"), std::string::npos) << err;
}

// The API of the real service, end to end: over TCP with the token, a
// program put on a simulated board and held, seen in the board's state, a
// request without the token refused; over the Unix socket in the runtime
// directory (0600), no token asked. SIGTERM ends it, status 0.
TEST_F(ServeProgram, its_api_writes_a_board_through_the_loop_and_tells_its_state) {
  if (!plans_are_read()) GTEST_SKIP() << "the settings file gives boards no plans yet";
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "unix socket");
    sim_board b;
    write("hall.$$$", "HALL");
    const std::string token = "a-token-of-the-test-0123456789";
    write("token", token + "\n");
    ASSERT_EQ(::chmod("token", 0600), 0);
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string run = (dir_ / "run").string();
    fs::create_directories(run);
    ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
    auto p = serve("[serve]\ncode_file = \"" + (dir_ / "code").string() + "\"\n" +
                       (tcp ? "listen = \"127.0.0.1:" + std::to_string(port) + "\"\n" +
                                  "token_file = \"" + (dir_ / "token").string() + "\"\n"
                            : std::string()) +
                       "[boards.hall]\nport = \"" + b.pty.path + "\"\nprogram = \"" +
                       (dir_ / "hall.$$$").string() + "\"\n",
                   {"XDG_RUNTIME_DIR=" + run});
    ASSERT_TRUE(p && p->started());
    ASSERT_TRUE(wait_told("the API answers on")) << run_.got();
    ASSERT_TRUE(wait_told("hall: written and verified")) << run_.got();
    const std::string socket = run + "/tablo/api.sock";
    std::unique_ptr<httplib::Client> c;
    if (tcp) {
      c = std::make_unique<httplib::Client>("127.0.0.1", port);
    } else {
      struct stat st {};
      ASSERT_EQ(::stat(socket.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      c = std::make_unique<httplib::Client>(socket);
      c->set_address_family(AF_UNIX);
    }
    if (tcp) {
      const auto refused = c->Get("/api/boards/hall");
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 401);
      c->set_bearer_token_auth(token);
    }
    const auto put = c->Put("/api/boards/hall/program?hold=1", {{"X-Tablo-Request", "1"}}, "HELD",
                            "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(b.stored(), of("HELD"));
    const auto state = c->Get("/api/boards/hall");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_NE(state->body.find("\"shows\":\"hold\""), std::string::npos) << state->body;
    const auto held = c->Get("/api/boards/hall/program", {{"Accept", "application/octet-stream"}});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->body, "HELD");
    ::kill(p->pid(), SIGTERM);
    const int st = p->wait(10000);
    const std::string err = all_told();
    ASSERT_TRUE(WIFEXITED(st)) << err;
    EXPECT_EQ(WEXITSTATUS(st), 0) << err;
    EXPECT_NE(read("state/tablo/serve.state").find("[hall] hold\nprogram 48454C44\n"),
              std::string::npos);
    ::unlink("state/tablo/serve.state");
  }
}

// The machine's service keeps its TLS key root's: systemd hands it over as
// the credential tls_key, which stands in for a [serve] tls_key the settings
// do not give; without either, the API does not start, and says why.
TEST_F(ServeProgram, the_tls_key_may_come_as_the_services_credential) {
  const std::string creds = (dir_ / "creds").string();
  fs::create_directories(creds);
  const std::string cert = (dir_ / "cert.pem").string();
  ASSERT_TRUE(test::make_certificate(cert, creds + "/tls_key"));
  const std::string token = "a-token-of-the-test-0123456789";
  write("token", token + "\n");
  ASSERT_EQ(::chmod("token", 0600), 0);
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string settings = "[serve]\ncode_file = \"" + (dir_ / "code").string() +
                               "\"\nlisten = \"127.0.0.1:" + std::to_string(port) +
                               "\"\ntoken_file = \"" + (dir_ / "token").string() +
                               "\"\ntls_cert = \"" + cert + "\"\n";
  for (const bool handed : {true, false}) {
    SCOPED_TRACE(handed ? "the key handed over" : "no key");
    auto p = serve(settings, {"CREDENTIALS_DIRECTORY=" + (handed ? creds : dir_.string())});
    ASSERT_TRUE(p && p->started());
    if (handed) {
      ASSERT_TRUE(wait_told("the API answers on")) << run_.got();
      httplib::SSLClient c("127.0.0.1", port);
      c.set_ca_cert_path(cert.c_str());
      c.enable_server_certificate_verification(true);
      c.set_bearer_token_auth(token);
      const auto got = c.Get("/api/boards");
      ASSERT_TRUE(got) << httplib::to_string(got.error());
      EXPECT_EQ(got->status, 200);
      ::kill(p->pid(), SIGTERM);
      const int st = p->wait(10000);
      ASSERT_TRUE(WIFEXITED(st)) << all_told();
      EXPECT_EQ(WEXITSTATUS(st), 0);
    } else {
      // It ends by itself, a start-up failure.
      const int st = p->wait(10000);
      const std::string err = all_told();
      ASSERT_TRUE(WIFEXITED(st)) << err;
      EXPECT_EQ(WEXITSTATUS(st), 1) << err;  // a start-up failure
      EXPECT_NE(err.find("the certificate needs its key"), std::string::npos) << err;
    }
  }
}

}  // namespace
