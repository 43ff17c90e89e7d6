// The service's MQTT door against doors of the test's own and a real
// mosquitto on a loopback port (tests/broker.h): what each command asks of
// the doors, what it answers, what it publishes retained, and its will.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/program.h"
#include "broker.h"
#include "fields/fields.h"
#include "files.h"
#include "fixture.h"
#include "link/settings.h"
#include "service/mqtt.h"
#include "service/mqtt_payloads.h"

namespace {

using service::answer;
using service::board_view;
using service::bytes;
using service::outcome;
using json = nlohmann::json;

// Doors that record what they are asked; a board's exchanges can be held
// at a gate until the test opens it.
class fake_doors : public service::doors {
 public:
  explicit fake_doors(std::vector<std::string> names = {"hall"}) {
    for (const std::string& n : names) {
      board_view v;
      v.name = n;
      v.port = "COM1";
      v.shows = "schedule";
      views[n] = v;
    }
  }
  std::vector<board_view> boards() override {
    std::lock_guard l(m);
    std::vector<board_view> out;
    for (auto& [k, v] : views) out.push_back(v);
    return out;
  }
  std::optional<board_view> board(const std::string& name) override {
    std::lock_guard l(m);
    const auto it = views.find(name);
    if (it == views.end()) return std::nullopt;
    return it->second;
  }
  std::optional<bytes> confirmed(const std::string& name) override {
    std::lock_guard l(m);
    const auto it = held.find(name);
    if (it == held.end()) return std::nullopt;
    return it->second;
  }
  answer read_now(const std::string&, bytes&) override { return {outcome::no_board, "", 0}; }
  answer put(const std::string& name, const bytes& program, bool hold) override {
    return exchange(name, {"put", program, hold ? 1 : 0});
  }
  answer drop_hold(const std::string& name) override {
    return exchange(name, {"drop_hold", {}, 0});
  }
  answer urgent(const std::string& name, const bytes& program, int64_t seconds) override {
    return exchange(name, {"urgent", program, seconds});
  }

  struct call {
    std::string what;  // put, urgent, drop_hold
    bytes program;
    int64_t n = 0;  // put: 1 for hold; urgent: its seconds
    bool operator==(const call&) const = default;
  };

  // Holds the board's next exchanges at their start, until opened.
  void close(const std::string& name) {
    std::lock_guard l(m);
    closed[name] = true;
  }
  void open(const std::string& name) {
    {
      std::lock_guard l(m);
      closed[name] = false;
    }
    cv.notify_all();
  }
  // Waits until the board has had n calls (started, for a board held at its
  // gate); false after limit_ms.
  bool wait_calls(const std::string& name, size_t n, int limit_ms = 5000) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::milliseconds(limit_ms),
                       [&] { return calls[name].size() >= n; });
  }
  std::vector<call> calls_of(const std::string& name) {
    std::lock_guard l(m);
    return calls[name];
  }
  void set_view(const board_view& v) {
    std::lock_guard l(m);
    views[v.name] = v;
  }

  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, board_view> views;
  std::map<std::string, bytes> held;
  std::map<std::string, std::vector<call>> calls;
  std::map<std::string, bool> closed;
  answer next;

 private:
  answer exchange(const std::string& name, call c) {
    std::unique_lock l(m);
    if (!views.count(name)) return {outcome::no_board, "no board " + name, 0};
    calls[name].push_back(c);
    cv.notify_all();
    cv.wait(l, [&] { return !closed[name]; });
    answer a = next;
    a.bytes = c.program.size();
    if (a.o == outcome::ok && c.what != "drop_hold") held[name] = c.program;
    return a;
  }
};

bytes raw(std::string_view s) { return bytes(s.begin(), s.end()); }

bytes built(const std::string& text) {
  fields::moment m;
  m.wall_ms = 1'700'000'000'000;
  m.machine_fields = false;
  const files::text_build b = fields::build(text, board::capacity, m);
  EXPECT_EQ(b.error, "") << text;
  return bytes(b.bytes.begin(), b.bytes.end());
}

// A broker of the test's own, the door connected to it, and a client of the
// test's own subscribed to everything under tablo/.
struct door_on_broker {
  test::broker broker;
  fake_doors doors;
  std::ostringstream log;
  std::vector<std::string> kept_given;         // the discovery topics kept at start
  std::vector<std::vector<std::string>> kept;  // each list the door asked to keep
  std::mutex kept_lock;
  std::optional<service::mqtt_door> door;
  test::mqtt_client watcher;

  explicit door_on_broker(std::vector<std::string> boards = {"hall"}) : doors(std::move(boards)) {}

  // Starts the broker, the watcher and the door; false (with the test
  // skipped or failed) when one cannot.
  bool start(const std::string& discovery_prefix = "") {
    if (!broker.why().empty()) return false;
    if (!broker.start()) {
      ADD_FAILURE() << broker.why();
      return false;
    }
    std::string why;
    if (!watcher.connect(broker, {}, why) || !watcher.subscribe("tablo/#") ||
        !watcher.subscribe("homeassistant/#")) {
      ADD_FAILURE() << "the watcher: " << why;
      return false;
    }
    service::mqtt_options o;
    o.s.url = broker.url();
    std::string error;
    EXPECT_TRUE(lnk::parse_mqtt_url(o.s.url, o.s, error)) << error;
    o.s.client_id = "tablo-test";
    o.s.discovery_prefix = discovery_prefix;
    o.wall_ms = [] { return int64_t{1'700'000'000'000}; };
    o.log = &log;
    o.journal = true;
    o.first_retry_ms = 100;
    o.last_retry_ms = 400;
    o.kept = [this] { return kept_given; };
    o.keep = [this](service::topic_list t) {
      std::lock_guard l(kept_lock);
      kept.push_back(std::move(t));
    };
    door.emplace(doors, std::move(o));
    if (!door->start(why)) {
      ADD_FAILURE() << why;
      return false;
    }
    // Connected once its online status is out.
    const auto s = watcher.next_that(
        "tablo/status", [](const test::mqtt_message& m) { return m.payload == "online"; });
    if (!s) ADD_FAILURE() << "the door never said it is online; broker: " << broker.log();
    return s.has_value();
  }
  void publish(const std::string& topic, const std::string& payload, bool retained = false) {
    EXPECT_TRUE(watcher.publish(topic, payload, retained)) << topic;
  }
};

// Waits until the door has carried out n commands to their end.
bool carried(const service::mqtt_door& door, size_t n) {
  for (int i = 0; i < 500 && door.carried_out() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return door.carried_out() >= n;
}

#define START_OR_SKIP(d, ...)                                      \
  if (!(d).broker.why().empty()) GTEST_SKIP() << (d).broker.why(); \
  if (!(d).start(__VA_ARGS__)) return

class MqttDoor : public test::Fixture {};

TEST_F(MqttDoor, each_command_asks_the_doors_for_its_exchange) {
  const test::temp_dir tmp;
  const std::string dir = tmp.path;
  ASSERT_TRUE(test::write_file(dir + "/a.txt", "A\n"));
  // A program of the settings may use every field: the environment's too.
  test::env_var city("TABLO_TEST_CITY", "CITY");
  ASSERT_TRUE(test::write_file(dir + "/b.txt", "B {=env TABLO_TEST_CITY}\n"));
  lnk::board_plan plan;
  plan.program = dir + "/a.txt";
  plan.text = true;
  lnk::schedule_entry e;
  e.program = dir + "/b.txt";
  e.text = true;
  plan.entries.push_back(e);
  lnk::plans["hall"] = plan;
  lnk::messages["hall"] = "AB{=message}";

  door_on_broker d;
  START_OR_SKIP(d);
  struct case_ {
    std::string topic, payload;
    fake_doors::call want;
  } cases[] = {
      {"tablo/hall/set", "HELLO {=date %Y}", {"put", built("HELLO 2023"), 0}},
      {"tablo/hall/urgent", R"({"text": "FIRE", "seconds": 90})", {"urgent", built("FIRE"), 90}},
      // Its characters only: a brace of the message is no field.
      {"tablo/hall/message", "hi {x}", {"put", raw("ABhi {x}"), 0}},
      {"tablo/hall/select", "b.txt", {"put", built("B CITY"), 0}},
      {"tablo/hall/back", "PRESS", {"drop_hold", {}, 0}},
  };
  size_t n = 0;
  for (const case_& c : cases) {
    d.publish(c.topic, c.payload);
    ASSERT_TRUE(d.doors.wait_calls("hall", ++n)) << c.topic << " " << c.payload;
    EXPECT_EQ(d.doors.calls_of("hall").back(), c.want) << c.topic << " " << c.payload;
  }
  // The message and the option show in the state once written.
  const auto s = d.watcher.next_that("tablo/hall/state", [](const test::mqtt_message& m) {
    return json::parse(m.payload, nullptr, false).value("message", "") == "hi {x}";
  });
  ASSERT_TRUE(s);
}

TEST_F(MqttDoor, a_text_that_does_not_build_is_answered_with_its_place_and_nothing_is_written) {
  door_on_broker d;
  START_OR_SKIP(d);
  struct case_ {
    std::string topic, payload;
    int line, column;
  } cases[] = {
      {"tablo/hall/set", "OK\n{=nonsense}", 2, 3},
      // A text from outside may not read the environment.
      {"tablo/hall/set", "{=env HOME}", 1, 1},
      {"tablo/hall/urgent", R"({"text": "{=env HOME}", "seconds": 5})", 1, 1},
      {"tablo/hall/urgent", R"({"text": "X"})", 0, 0},
      {"tablo/hall/select", "no-such.txt", 0, 0},
  };
  for (const case_& c : cases) {
    d.publish(c.topic, c.payload);
    const auto e = d.watcher.next("tablo/hall/error");
    ASSERT_TRUE(e) << c.payload;
    EXPECT_FALSE(e->retained);
    const json j = json::parse(e->payload, nullptr, false);
    EXPECT_NE(j.value("error", ""), "") << e->payload;
    EXPECT_EQ(j.value("line", -1), c.line) << c.payload << ": " << e->payload;
    EXPECT_EQ(j.value("column", -1), c.column) << c.payload << ": " << e->payload;
  }
  EXPECT_TRUE(d.doors.calls_of("hall").empty());
  EXPECT_EQ(d.door->carried_out(), 0u);
}

TEST_F(MqttDoor, retained_commands_are_not_carried_out) {
  door_on_broker d;
  if (!d.broker.why().empty()) GTEST_SKIP() << d.broker.why();
  ASSERT_TRUE(d.broker.start()) << d.broker.why();
  {
    // Left on the broker before the door connects: they would replay at
    // every connect.
    test::mqtt_client early;
    std::string why;
    ASSERT_TRUE(early.connect(d.broker, {}, why)) << why;
    ASSERT_TRUE(early.publish("tablo/hall/set", "OLD", true));
    ASSERT_TRUE(early.publish("tablo/hall/urgent", R"({"text": "OLD", "seconds": 9})", true));
  }
  ASSERT_TRUE(d.start());
  d.publish("tablo/hall/set", "NEW");
  ASSERT_TRUE(d.doors.wait_calls("hall", 1));
  ASSERT_TRUE(carried(*d.door, 1));
  const auto calls = d.doors.calls_of("hall");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, built("NEW"));
}

TEST_F(MqttDoor, commands_arriving_during_an_exchange_coalesce_into_the_newest) {
  door_on_broker d({"hall", "gate"});
  START_OR_SKIP(d);
  d.doors.close("hall");
  d.publish("tablo/hall/set", "FIRST");
  ASSERT_TRUE(d.doors.wait_calls("hall", 1));
  for (int i = 2; i <= 50; ++i) d.publish("tablo/hall/set", "TEXT " + std::to_string(i));
  d.publish("tablo/hall/set", "LAST");
  // Meanwhile another board is not held up by this one.
  d.publish("tablo/gate/set", "GATE");
  ASSERT_TRUE(d.doors.wait_calls("gate", 1));
  // Every message reached the door before the gate opens (the watcher's
  // messages go through the broker in order, and the last one it sent was
  // delivered to the door before gate's).
  d.doors.open("hall");
  ASSERT_TRUE(carried(*d.door, 3));
  const auto calls = d.doors.calls_of("hall");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, built("FIRST"));
  EXPECT_EQ(calls[1].program, built("LAST"));
}

TEST_F(MqttDoor, state_and_availability_are_retained_and_follow_the_board) {
  door_on_broker d;
  START_OR_SKIP(d);
  auto s = d.watcher.next("tablo/hall/state");
  ASSERT_TRUE(s);
  EXPECT_EQ(json::parse(s->payload, nullptr, false).value("reachable", false), true) << s->payload;
  auto a = d.watcher.next("tablo/hall/availability");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, "online");

  board_view v = *d.doors.board("hall");
  v.reachable = false;
  v.last_result = "no_connection";
  d.doors.set_view(v);
  d.door->changed();
  a = d.watcher.next("tablo/hall/availability");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, "offline");
  s = d.watcher.next("tablo/hall/state");
  ASSERT_TRUE(s);
  EXPECT_EQ(json::parse(s->payload, nullptr, false).value("result", ""), "no_connection");
  // Nothing changed: nothing published again.
  d.door->changed();
  EXPECT_FALSE(d.watcher.next("tablo/hall/state", 300));

  // A newcomer finds them retained.
  test::mqtt_client late;
  std::string why;
  ASSERT_TRUE(late.connect(d.broker, {}, why)) << why;
  ASSERT_TRUE(late.subscribe("tablo/+/availability"));
  a = late.next("tablo/hall/availability");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->retained);
  EXPECT_EQ(a->payload, "offline");
}

TEST_F(MqttDoor, it_says_offline_when_stopped_and_its_will_says_it_when_killed) {
  {
    door_on_broker d;
    START_OR_SKIP(d);
    d.door->stop();
    const auto s = d.watcher.next("tablo/status");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->payload, "offline");
  }
  test::broker b;
  ASSERT_TRUE(b.start()) << b.why();
  test::mqtt_client watcher;
  std::string why;
  ASSERT_TRUE(watcher.connect(b, {}, why)) << why;
  ASSERT_TRUE(watcher.subscribe("tablo/status"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A door of its own in a process that is killed, never stopped.
    fake_doors doors;
    service::mqtt_options o;
    std::string error;
    (void)lnk::parse_mqtt_url(b.url(), o.s, error);
    o.s.discovery_prefix = "";
    o.wall_ms = [] { return int64_t{0}; };
    service::mqtt_door door(doors, o);
    if (!door.start(error)) ::_exit(1);
    for (;;) ::pause();
  }
  const auto on = watcher.next_that(
      "tablo/status", [](const test::mqtt_message& m) { return m.payload == "online"; });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(on) << b.log();
  const auto off = watcher.next("tablo/status");
  ASSERT_TRUE(off) << b.log();
  EXPECT_EQ(off->payload, "offline");
}

TEST_F(MqttDoor, discovery_is_published_and_a_board_gone_is_cleared) {
  door_on_broker d;
  const auto gone = service::mqtt::discovery_topics("homeassistant", "old");
  ASSERT_FALSE(gone.empty());
  d.kept_given = gone;
  START_OR_SKIP(d, "homeassistant");
  for (const std::string& t : gone) {
    const auto m = d.watcher.next(t);
    ASSERT_TRUE(m) << t;
    EXPECT_EQ(m->payload, "") << t;
  }
  std::vector<std::string> mine;
  for (const auto& [t, payload] :
       service::mqtt::discovery("homeassistant", "tablo", "hall", {}, "tablo-test")) {
    mine.push_back(t);
    const auto m = d.watcher.next(t);
    ASSERT_TRUE(m) << t;
    EXPECT_TRUE(m->retained || !m->payload.empty());
    EXPECT_EQ(m->payload, payload) << t;
  }
  ASSERT_FALSE(mine.empty());
  std::lock_guard l(d.kept_lock);
  ASSERT_FALSE(d.kept.empty());
  auto want = mine;
  std::sort(want.begin(), want.end());
  auto got = d.kept.back();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST_F(MqttDoor, it_connects_again_when_the_broker_comes_back_and_tells_it_once) {
  door_on_broker d;
  START_OR_SKIP(d);
  (void)d.watcher.next("tablo/hall/availability");
  d.broker.stop();
  ASSERT_TRUE(d.broker.start());
  std::string why;
  test::mqtt_client again;
  ASSERT_TRUE(again.connect(d.broker, {}, why)) << why;
  ASSERT_TRUE(again.subscribe("tablo/#"));
  // A broker that keeps nothing gets the status and the states again.
  const auto s = again.next_that(
      "tablo/status", [](const test::mqtt_message& m) { return m.payload == "online"; }, 10000);
  ASSERT_TRUE(s) << d.log.str();
  ASSERT_TRUE(again.next("tablo/hall/availability"));
  const std::string log = d.log.str();
  size_t lost = 0, back = 0;
  for (size_t at = 0; (at = log.find("lost the broker", at)) != std::string::npos; ++at) ++lost;
  for (size_t at = 0; (at = log.find("the broker is back", at)) != std::string::npos; ++at) ++back;
  EXPECT_EQ(lost, 1u) << log;
  EXPECT_EQ(back, 1u) << log;
}

}  // namespace
