// The service's doors: the requests of the API reaching the boards through
// the loop (a put, a hold, an urgent program, a read), what stands in for a
// schedule and its end on the headless host's virtual clock, the state file
// keeping it over a restart, and the bound of each board's queue. Each
// request comes from a thread of its own, as the HTTP server's would.
#include "service/doors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "host/headless.h"
#include "host/wall_clock.h"
#include "link/config_file.h"
#include "link/settings.h"
#include "service/service.h"
#include "service/state_file.h"
#include "sim_board.h"

namespace {

using bytes = std::vector<uint8_t>;
using service::outcome;
using test::sim_board;

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// 2025-03-10 12:00:00 UTC.
constexpr int64_t t0 = int64_t{1741608000} * 1000;
constexpr int64_t s_ = 1000;
constexpr int64_t min_ = 60 * s_;

class Doors : public test::InTempDir {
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

  // A board of the settings: its default program, and at ten minutes past
  // the schedule's one change, to TEN.
  void board(const std::string& name, const std::string& port) {
    write(name + ".$$$", "BASE");
    write(name + "-ten.$$$", "TEN");
    lnk::boards[name] = port;
    lnk::board_plan p;
    p.program = (dir_ / (name + ".$$$")).string();
    lnk::plans[name] = p;
  }

  service::options options() {
    service::options o;
    o.log = &log;
    o.state_file = (dir_ / "serve.state").string();
    o.zone_file = (dir_ / "localtime").string();
    const std::string dir = dir_.string();
    o.shows = [dir](const lnk::board_plan& plan, int64_t wall) {
      service::showing s;
      s.program = plan.program;
      if (wall < t0 + 10 * min_) {
        s.next_change_ms = t0 + 10 * min_;
      } else {
        s.program = plan.program.substr(0, plan.program.size() - 4) + "-ten.$$$";
        s.entry = 0;
      }
      return s;
    };
    return o;
  }

  // A door's request from a thread of its own, the loop stepped (at the
  // virtual time it reads) until it is answered.
  service::answer through(service::loop& l, std::function<service::answer()> ask) {
    auto f = std::async(std::launch::async, std::move(ask));
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (l.waiting() > 0)
        l.run_until(hh.now_ms());
      else
        std::this_thread::yield();
    }
    return f.get();
  }

  std::string shows(service::loop& l, const std::string& name) {
    const auto v = l.board(name);
    return v ? v->shows : "(no board)";
  }

  test::env_var tz{"TZ", "UTC0"};
  std::ostringstream log;
};

// A put takes the schedule's place until its next change; a hold stays over
// it until given back, and giving it back writes what the schedule says.
TEST_F(Doors, a_put_lasts_until_the_schedules_change_and_a_hold_until_given_back) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold" : "put");
    fresh();
    hh.set_wall(t0, false);
    ::unlink("serve.state");
    sim_board b;
    board("hall", b.pty.path);
    service::loop l(options());
    l.run_until(min_);
    const service::answer a = through(l, [&] { return l.put("hall", of("PUT"), hold); });
    EXPECT_EQ(a.o, outcome::ok) << a.words;
    EXPECT_EQ(a.bytes, 3u);
    EXPECT_EQ(b.stored(), of("PUT"));
    EXPECT_EQ(shows(l, "hall"), "hold");
    EXPECT_EQ(l.board("hall")->next_change_ms, hold ? INT64_MAX : t0 + 10 * min_);
    EXPECT_EQ(l.confirmed("hall"), of("PUT"));
    l.run_until(20 * min_);
    EXPECT_EQ(b.writes(), hold ? (std::vector<std::string>{"BASE", "PUT"})
                               : (std::vector<std::string>{"BASE", "PUT", "TEN"}));
    EXPECT_EQ(shows(l, "hall"), hold ? "hold" : "schedule");
    const service::answer d = through(l, [&] { return l.drop_hold("hall"); });
    EXPECT_EQ(d.o, outcome::ok) << d.words;
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "PUT", "TEN"}));
    EXPECT_EQ(shows(l, "hall"), "schedule");
    // Each write was read back: a write and a read per program.
    EXPECT_EQ(b.exchanges(), 6u);
  }
}

// An urgent program shows for its time exactly, over a hold or the
// schedule, and then the board is written with what should show then, at
// once (the least interval does not hold it back); a new urgent program
// takes the place of the one running, and a put while one runs is kept
// beneath it without an exchange.
TEST_F(Doors, an_urgent_program_shows_for_its_time_and_gives_the_board_back) {
  struct step {
    int64_t at;  // virtual time after t0
    enum { put, hold, urgent } what;
    std::string program;
    int64_t seconds = 0;
  };
  struct case_ {
    const char* what;
    std::vector<step> steps;
    int64_t until;                    // when the board is given back
    std::vector<std::string> writes;  // by then, and after it
    std::string after;                // what shows then
  } cases[] = {
      {"over the schedule",
       {{min_, step::urgent, "FIRE", 120}},
       3 * min_,
       {"BASE", "FIRE", "BASE"},
       "default"},
      {"over a hold",
       {{min_, step::hold, "HELD"}, {2 * min_, step::urgent, "FIRE", 60}},
       3 * min_,
       {"BASE", "HELD", "FIRE", "HELD"},
       "hold"},
      {"a new one replaces the one running",
       {{min_, step::urgent, "FIRE", 60}, {90 * s_, step::urgent, "FLOOD", 120}},
       90 * s_ + 2 * min_,
       {"BASE", "FIRE", "FLOOD", "BASE"},
       "default"},
      {"a hold while it runs waits beneath it",
       {{min_, step::urgent, "FIRE", 120}, {2 * min_, step::hold, "HELD"}},
       3 * min_,
       {"BASE", "FIRE", "HELD"},
       "hold"},
      {"past the schedule's change: what shows then",
       {{9 * min_, step::urgent, "FIRE", 120}},
       11 * min_,
       {"BASE", "FIRE", "TEN"},
       "schedule"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(t0, false);
    ::unlink("serve.state");
    lnk::serve.least_interval_s = 30 * 60;
    sim_board b;
    board("hall", b.pty.path);
    service::loop l(options());
    for (const step& s : c.steps) {
      l.run_until(s.at);
      const service::answer a = through(l, [&] {
        return s.what == step::urgent ? l.urgent("hall", of(s.program), s.seconds)
                                      : l.put("hall", of(s.program), s.what == step::hold);
      });
      EXPECT_EQ(a.o, outcome::ok) << a.words;
    }
    EXPECT_EQ(shows(l, "hall"), "urgent");
    EXPECT_EQ(l.board("hall")->urgent_until_ms, t0 + c.until);
    l.run_until(c.until - 1);
    EXPECT_EQ(shows(l, "hall"), "urgent");
    EXPECT_EQ(b.writes().size(), c.writes.size() - 1) << "nothing given back before its end";
    l.run_until(c.until);
    EXPECT_EQ(b.writes(), c.writes);
    EXPECT_EQ(shows(l, "hall"), c.after);
    l.run_until(30 * min_);
    EXPECT_EQ(b.writes().size(), c.writes.size()) << "and nothing after";
  }
}

// What stands in for a schedule is kept in the state file: a restart gives
// the board back on time, and writes nothing that is already on it.
TEST_F(Doors, a_restart_keeps_the_urgent_program_and_the_hold_and_gives_back_on_time) {
  sim_board b;
  board("hall", b.pty.path);
  {
    service::loop l(options());
    l.run_until(min_);
    EXPECT_EQ(through(l, [&] { return l.put("hall", of("HELD"), true); }).o, outcome::ok);
    EXPECT_EQ(through(l, [&] { return l.urgent("hall", of("FIRE"), 5 * 60); }).o, outcome::ok);
    l.run_until(2 * min_);
  }
  service::confirmed_table kept;
  service::stand_in_table over;
  std::string error;
  ASSERT_TRUE(service::parse_state(read("serve.state"), kept, error, &over)) << error;
  ASSERT_EQ(over.count("hall"), 1u);
  EXPECT_EQ(over["hall"].urgent->until_ms, t0 + 6 * min_);
  EXPECT_EQ(over["hall"].hold->program, of("HELD"));
  EXPECT_FALSE(over["hall"].put);
  {
    service::loop l(options());
    l.run_until(6 * min_ - 1);
    EXPECT_EQ(shows(l, "hall"), "urgent");
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "HELD", "FIRE"}));
    l.run_until(6 * min_);
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "HELD", "FIRE", "HELD"}));
    EXPECT_EQ(shows(l, "hall"), "hold");
  }
  // An urgent program whose time ran out while the service was down is over
  // at the start.
  {
    service::loop l(options());
    l.start();
    EXPECT_EQ(through(l, [&] { return l.urgent("hall", of("FIRE"), 60); }).o, outcome::ok);
  }
  hh.sleep_until(hh.now_ms() + 5 * min_);
  service::loop l(options());
  l.run_until(hh.now_ms());
  EXPECT_EQ(b.writes().back(), "HELD");
  EXPECT_EQ(shows(l, "hall"), "hold");
}

// A request that fails is answered with its reason and changes nothing of
// what should show: the board keeps to its schedule.
TEST_F(Doors, a_failed_request_is_answered_with_its_reason_and_changes_nothing) {
  struct case_ {
    const char* what;
    sim::fault fault;  // none: no simulator, a port that does not exist
    bytes program;
    outcome want;
  } cases[] = {
      {"no board at the port", sim::fault::none, of("PUT"), outcome::no_connection},
      {"silent", sim::fault::silent, of("PUT"), outcome::no_connection},
      {"read back otherwise", sim::fault::changed, of("PUT"), outcome::verify_mismatch},
      {"it breaks off", sim::fault::stall, bytes(40, 'A'), outcome::data_error},
      {"empty", sim::fault::none, bytes(), outcome::data_error},
      {"too long for the board", sim::fault::none, bytes(::board::capacity + 1, 'A'),
       outcome::data_error},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    hh.set_wall(t0, false);
    ::unlink("serve.state");
    sim::behaviour be;
    be.f = c.fault;
    be.stall_after = 4;
    std::unique_ptr<sim_board> b;
    if (c.fault != sim::fault::none) b = std::make_unique<sim_board>(be);
    board("hall", b ? b->pty.path : (dir_ / "no-such-port").string());
    service::loop l(options());
    l.start();
    const service::answer a = through(l, [&] { return l.put("hall", c.program, true); });
    EXPECT_EQ(a.o, c.want) << a.words;
    EXPECT_FALSE(a.words.empty());
    EXPECT_EQ(shows(l, "hall"), "default");
    if (c.want != outcome::data_error || c.fault != sim::fault::none) {
      EXPECT_NE(l.board("hall")->last_result, "ok");
      EXPECT_FALSE(l.board("hall")->verified);
    }
  }
}

TEST_F(Doors, a_board_the_settings_do_not_name_is_no_board) {
  sim_board b;
  board("hall", b.pty.path);
  service::loop l(options());
  l.run_until(min_);
  bytes got;
  for (const std::string name : {"gate", "", "../hall", "/dev/ttyS0"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(l.put(name, of("X"), false).o, outcome::no_board);
    EXPECT_EQ(l.urgent(name, of("X"), 10).o, outcome::no_board);
    EXPECT_EQ(l.read_now(name, got).o, outcome::no_board);
    EXPECT_EQ(l.drop_hold(name).o, outcome::no_board);
    EXPECT_FALSE(l.board(name));
    EXPECT_FALSE(l.confirmed(name));
  }
  EXPECT_EQ(l.boards().size(), 1u);
  EXPECT_EQ(b.writes(), std::vector<std::string>{"BASE"});
}

// Reading the board tells what it really holds: that counts as confirmed,
// and a board that holds something else is written again with what should
// show.
TEST_F(Doors, a_read_tells_what_the_board_holds_and_the_loop_mends_it) {
  sim_board b;
  board("hall", b.pty.path);
  service::loop l(options());
  l.run_until(min_);
  b.store(of("SOMEONE ELSE"));
  bytes got;
  auto f = std::async(std::launch::async, [&] { return l.read_now("hall", got); });
  while (l.waiting() == 0) std::this_thread::yield();
  l.step();  // the read starts
  while (l.under_way() > 0 && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    l.run_until(hh.now_ms());
  }
  const service::answer a = f.get();
  EXPECT_EQ(a.o, outcome::ok) << a.words;
  EXPECT_EQ(got, of("SOMEONE ELSE"));
  l.run_until(2 * min_);
  EXPECT_EQ(b.stored(), of("BASE"));
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "BASE"}));
  EXPECT_EQ(l.confirmed("hall"), of("BASE"));
}

// Each board takes one exchange at a time, and a bounded number of requests
// wait for it; more are refused at once. Stopping answers those waiting.
TEST_F(Doors, a_boards_queue_is_bounded_and_stopping_answers_those_waiting) {
  sim_board b;
  board("hall", b.pty.path);
  service::options o = options();
  o.door_queue = 3;
  service::loop l(o);
  l.run_until(min_);
  // Four requests (one to be under way, three waiting), each from a thread
  // of its own, while the loop does not step.
  auto ask_four = [&](const std::string& tag) {
    std::vector<std::future<service::answer>> asked;
    for (int i = 0; i < 4; ++i) {
      asked.push_back(std::async(std::launch::async, [&l, tag, i] {
        return l.put("hall", of(tag + std::to_string(i)), false);
      }));
      while (l.waiting() < static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
    return asked;
  };
  auto answers = [](std::vector<std::future<service::answer>>& asked) {
    std::vector<outcome> got;
    for (auto& f : asked) got.push_back(f.get().o);
    return got;
  };
  auto asked = ask_four("P");
  const service::answer full = l.put("hall", of("MORE"), false);
  EXPECT_EQ(full.o, outcome::queue_full);
  EXPECT_FALSE(full.words.empty());
  // The loop takes them: one exchange after the other, each whole.
  l.run_until(hh.now_ms());
  EXPECT_EQ(answers(asked), std::vector<outcome>(4, outcome::ok));
  EXPECT_EQ(b.writes(), (std::vector<std::string>{"BASE", "P0", "P1", "P2", "P3"}));
  const std::vector<sim::outcome> x = b.outcomes();
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(x[i], i % 2 ? sim::outcome::answered : sim::outcome::stored) << i;
  // Stopping with one under way and three waiting: the one ends, the three
  // are answered so, and so is every later one.
  asked = ask_four("Q");
  l.step();
  EXPECT_EQ(l.under_way(), 1u);
  l.stop();
  l.run_until(hh.now_ms());
  EXPECT_EQ(answers(asked), (std::vector<outcome>{outcome::ok, outcome::stopping, outcome::stopping,
                                                  outcome::stopping}));
  EXPECT_EQ(b.writes().back(), "Q0");
  EXPECT_EQ(l.put("hall", of("LATE"), false).o, outcome::stopping);
}

// ----- the state file's blocks of what stands in -----

TEST(doors_state, what_stands_in_reads_back_as_written) {
  service::confirmed_table boards;
  service::confirmed c;
  c.program = of("HALL");
  c.device = "/dev/x";
  c.wall_ms = t0;
  boards["hall"] = c;
  service::stand_in_table over;
  over["hall"].hold = service::stand_in{of("HELD"), INT64_MAX, -1};
  over["hall"].urgent = service::stand_in{of("FIRE"), t0 + 5 * min_, -1};
  over["gate"].put = service::stand_in{of("PUT"), t0 + 10 * min_, 2};
  const std::string text = service::state_text(boards, over);
  EXPECT_EQ(text.substr(0, 20), "tablo serve state 2\n");
  service::confirmed_table b2;
  service::stand_in_table o2;
  std::string error;
  ASSERT_TRUE(service::parse_state(text, b2, error, &o2)) << error;
  EXPECT_EQ(b2, boards);
  EXPECT_EQ(o2, over);
  // With nothing standing in, the file is as it always was.
  EXPECT_EQ(service::state_text(boards, {}).substr(0, 20), "tablo serve state 1\n");
}

TEST(doors_state, a_damaged_block_of_what_stands_in_is_refused_with_its_line) {
  const std::string head = "tablo serve state 2\n";
  struct case_ {
    const char* what;
    std::string text;
    std::string why;
  } cases[] = {
      {"an unknown kind", head + "[hall] later\nprogram 41\n",
       "line 2: [NAME] hold, put or urgent"},
      {"held and put",
       head + "[hall] hold\nprogram 41\n[hall] put\nuntil never\nentry 0\nprogram 41\n",
       "line 4: the board hall is both held and put"},
      {"two urgent", head + "[hall] urgent\nuntil never\nprogram 41\n[hall] urgent\n",
       "line 5: the board hall has two of urgent"},
      {"a bad until", head + "[hall] urgent\nuntil soon\nprogram 41\n",
       "line 3: the until cannot be read"},
      {"a key missing", head + "[hall] put\nuntil never\nprogram 41\n",
       "line 4: \"entry ...\" was expected"},
      {"cut short", head + "[hall] urgent\nuntil never\n", "the file ends in the middle"},
      {"in a file of the first kind", "tablo serve state 1\n[hall] hold\nprogram 41\n",
       "line 2: a board's line must be [NAME]"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    service::confirmed_table b;
    service::stand_in_table o;
    std::string error;
    EXPECT_FALSE(service::parse_state(c.text, b, error, &o));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_TRUE(o.empty());
  }
}

// ----- the state file's block of discovery topics -----

TEST(doors_state, the_discovery_topics_read_back_as_written_in_a_file_of_the_third_kind) {
  service::confirmed_table boards;
  service::confirmed c;
  c.program = of("HALL");
  c.device = "/dev/x";
  c.wall_ms = t0;
  boards["hall"] = c;
  service::stand_in_table over;
  over["hall"].hold = service::stand_in{of("HELD"), INT64_MAX, -1};
  // A board named mqtt is a board like any other, beside the block's line.
  over["mqtt"].urgent = service::stand_in{of("FIRE"), t0 + 5 * min_, -1};
  const service::topic_list topics = {
      "homeassistant/text/tablo_hall/message/config",
      "homeassistant/select/tablo_hall/program/config",
      "site/ha/binary_sensor/tablo_old-1/reachable/config",
      "odd\\topic with a space",
  };
  const std::string text = service::state_text(boards, over, topics);
  EXPECT_EQ(text.substr(0, 20), "tablo serve state 3\n");
  EXPECT_NE(text.find("\n[mqtt] discovery\ntopic homeassistant/text/tablo_hall/message/config\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("topic odd\\x5Ctopic with a space\n"), std::string::npos) << text;
  service::confirmed_table b2;
  service::stand_in_table o2;
  service::topic_list t2;
  std::string error;
  ASSERT_TRUE(service::parse_state(text, b2, error, &o2, &t2)) << error;
  EXPECT_EQ(b2, boards);
  EXPECT_EQ(o2, over);
  EXPECT_EQ(t2, topics);

  // Without topics a file is of the kind it always was, and the older kinds
  // read with no topics.
  for (const auto& [kept_over, head] :
       {std::pair{service::stand_in_table{}, "tablo serve state 1\n"},
        std::pair{over, "tablo serve state 2\n"}}) {
    const std::string old = service::state_text(boards, kept_over);
    EXPECT_EQ(old.substr(0, 20), head);
    t2 = {"left over"};
    ASSERT_TRUE(service::parse_state(old, b2, error, &o2, &t2)) << error;
    EXPECT_EQ(b2, boards);
    EXPECT_TRUE(t2.empty());
  }

  // Saved and loaded as a file, the topics come back too.
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("tablo_doors_state_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "serve.state").string();
  ASSERT_TRUE(service::save_state(path, boards, over, topics));
  const service::state_found f = service::load_state(path, t0);
  fs::remove_all(dir);
  EXPECT_FALSE(f.damaged) << f.error;
  EXPECT_EQ(f.boards, boards);
  EXPECT_EQ(f.discovery, topics);
}

TEST(doors_state, a_damaged_block_of_discovery_topics_is_refused_with_its_line) {
  const std::string head = "tablo serve state 3\n";
  const std::string hall =
      "[hall]\ndevice d\nfrom f\nentry -1\n"
      "confirmed 2025-01-01T12:00:00.000Z\nprogram 41\n";
  struct case_ {
    const char* what;
    std::string text;
    std::string why;
  } cases[] = {
      {"in a file of the second kind", "tablo serve state 2\n[mqtt] discovery\ntopic a/b\n",
       "line 2: [NAME] hold, put or urgent"},
      {"in a file of the first kind", "tablo serve state 1\n[mqtt] discovery\n",
       "line 2: a board's line must be [NAME]"},
      {"twice", head + "[mqtt] discovery\ntopic a/b\n[mqtt] discovery\n",
       "line 4: the discovery topics stand twice"},
      {"an empty topic", head + "[mqtt] discovery\ntopic \n", "line 3: the topic cannot be read"},
      {"a wildcard", head + "[mqtt] discovery\ntopic homeassistant/+/x/config\n",
       "line 3: the topic cannot be read"},
      {"a bad escape", head + "[mqtt] discovery\ntopic a\\x4\n",
       "line 3: the topic cannot be read"},
      {"a line of neither", head + "[mqtt] discovery\ntopic a/b\nsomething\n",
       "line 4: a board's line [NAME] was expected"},
      {"inside a board's block", head + "[hall]\n[mqtt] discovery\n",
       "line 3: \"device ...\" was expected"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    service::confirmed_table b;
    service::stand_in_table o;
    service::topic_list t;
    std::string error;
    EXPECT_FALSE(service::parse_state(c.text, b, error, &o, &t));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_TRUE(t.empty());
  }
  // The block may stand between boards, and the boards after it still read.
  service::confirmed_table b;
  service::topic_list t;
  std::string error;
  ASSERT_TRUE(
      service::parse_state(head + "[mqtt] discovery\ntopic a/b\n" + hall, b, error, nullptr, &t))
      << error;
  EXPECT_EQ(t, service::topic_list{"a/b"});
  EXPECT_EQ(b.count("hall"), 1u);
}

}  // namespace
