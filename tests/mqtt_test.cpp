// The service's MQTT door end to end: the real `tablo serve` against the
// machine's mosquitto started by the test (tests/broker.h), boards simulated
// on pseudo-terminals (tests/sim_board.h): a set message writes a board and
// its retained state follows; a board that goes away and comes back; the
// broker stopping and starting again; a wrong password; TLS; 64 boards; Home
// Assistant's discovery of a board that left the settings cleared; retained
// commands never replayed. These are scenario tests over real time, each
// wait bounded by a limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker.h"
#include "fixture.h"
#include "host/file_io.h"
#include "real_program.h"
#include "sim_board.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::broker;
using test::broker_options;
using test::client_options;
using test::mqtt_client;
using test::mqtt_message;
using test::sim_board;

using bytes = std::vector<uint8_t>;
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// The JSON of a payload; discarded (is_discarded()) when it is none.
json json_of(const std::string& payload) { return json::parse(payload, nullptr, false); }

// A board of the settings: its name (a slug) and the device it is on.
struct board_at {
  std::string name, port;
};

// tablo serve as it runs, with an [mqtt] table: the settings and a program
// file per board (its name in capitals) in the test's directory, a code file,
// its lines on standard error read as they come.
class Mqtt : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo = test::built_program("tablo");
    if (tablo.empty()) GTEST_SKIP() << "the program tablo is not built (it needs SDL)";
    write("code", "7319\n");
    ASSERT_EQ(::chmod("code", 0600), 0);
  }

  // The program file a board shows by default: its name in capitals.
  static std::string shows(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }

  // The settings: the code file, [mqtt] of these lines, and the boards.
  std::string settings(const std::string& mqtt, const std::vector<board_at>& boards) {
    std::string s = "[serve]\ncode_file = \"" + (dir_ / "code").string() + "\"\n[mqtt]\n" + mqtt;
    for (const board_at& b : boards) {
      write(b.name + ".$$$", shows(b.name));
      s += "[boards." + b.name + "]\nport = \"" + b.port + "\"\nprogram = \"" +
           (dir_ / (b.name + ".$$$")).string() + "\"\n";
    }
    return s;
  }
  // The [mqtt] lines of a broker without TLS or a password.
  static std::string plain(const broker& b) {
    return "url = \"" + b.url() + "\"\nclient_id = \"tablo-under-test\"\n";
  }
  // A password file of the test's own, owner-only, holding this password.
  std::string password_file(const std::string& password) {
    write("mqtt.password", password + "\n");
    EXPECT_EQ(::chmod("mqtt.password", 0600), 0);
    return (dir_ / "mqtt.password").string();
  }

  std::unique_ptr<test::process> serve(const std::string& toml) {
    write("tablo.toml", toml);
    return run_.start(
        tablo, (dir_ / "tablo.toml").string(),
        {"TABLO_ACCESS_CODE=7319", "XDG_STATE_HOME=" + (dir_ / "state").string(), "TZ=UTC0"});
  }
  bool wait_told(const std::string& what, int limit_ms = 10000) {
    return run_.wait_told(what, limit_ms);
  }
  // What it has told so far (read for up to limit_ms more).
  std::string told(int limit_ms = 0) { return run_.told(limit_ms); }
  // Ends it with SIGTERM: true when it ended by itself with status 0.
  bool stop(test::process& p) {
    ::kill(p.pid(), SIGTERM);
    const int st = p.wait(20000);
    told(100);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  // A watcher of everything the service publishes (its topics and the
  // discovery's), connected to the broker as user (none: anonymous).
  void watch(mqtt_client& w, const broker& b, const client_options& o = {}) {
    std::string why;
    ASSERT_TRUE(w.connect(b, o, why)) << why << b.log();
    ASSERT_TRUE(w.subscribe("tablo/#"));
    ASSERT_TRUE(w.subscribe("homeassistant/#"));
  }
  // The next state of a board for which good holds, within limit_ms.
  static std::optional<json> state_that(mqtt_client& w, const std::string& board,
                                        const std::function<bool(const json&)>& good,
                                        int limit_ms = 10000) {
    const auto m = w.next_that(
        "tablo/" + board + "/state",
        [&](const mqtt_message& m) {
          const json j = json_of(m.payload);
          return j.is_object() && good(j);
        },
        limit_ms);
    if (!m) return std::nullopt;
    return json_of(m->payload);
  }
  // The next message of a topic with exactly this payload, within limit_ms.
  static bool next_is(mqtt_client& w, const std::string& topic, const std::string& payload,
                      int limit_ms = 10000) {
    return w
        .next_that(
            topic, [&](const mqtt_message& m) { return m.payload == payload; }, limit_ms)
        .has_value();
  }
  // Whether a state says the board holds this program, reached and written.
  static bool holds(const json& s, const std::string& text) {
    return s.value("reachable", false) && s.value("result", "") == "ok" &&
           s.value("text", "").find(text) != std::string::npos;
  }
  // The discovery config topics published (not cleared) for a board.
  static std::set<std::string> discovery_of(mqtt_client& w, const std::string& board) {
    std::set<std::string> topics;
    for (const mqtt_message& m : w.messages())
      if (m.topic.starts_with("homeassistant/") &&
          m.topic.find("/tablo_" + board + "/") != std::string::npos) {
        if (m.payload.empty())
          topics.erase(m.topic);
        else
          topics.insert(m.topic);
      }
    return topics;
  }
  // Waits until the board's discovery has its five entities; those topics.
  static std::set<std::string> wait_discovery(mqtt_client& w, const std::string& board,
                                              int limit_ms = 10000) {
    const int64_t end = test::wall_ms() + limit_ms;
    std::set<std::string> topics = discovery_of(w, board);
    while (topics.size() < 5 && test::wall_ms() < end) {
      ::poll(nullptr, 0, 20);
      topics = discovery_of(w, board);
    }
    return topics;
  }

  std::string tablo;
  test::serving run_;
};

#define BROKER_OR_SKIP(b)                              \
  do {                                                 \
    if (!(b).why().empty()) GTEST_SKIP() << (b).why(); \
    ASSERT_TRUE((b).start()) << (b).why();             \
  } while (0)

// Its status is online (retained) once it is connected; a set message
// writes the board with the text as readable text fills it, and the
// board's retained state follows with the text, its availability online; a
// text that does not build is answered on …/error with its line and column
// and nothing is written; stopped, its status is offline.
TEST_F(Mqtt, scenario_a_set_message_writes_the_board_and_its_state_follows) {
  broker b;
  BROKER_OR_SKIP(b);
  sim_board hall;
  mqtt_client w;
  watch(w, b);
  auto p = serve(settings(plain(b), {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
  ASSERT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "HALL"); }))
      << told() << b.log();
  ASSERT_TRUE(next_is(w, "tablo/hall/availability", "online")) << told();

  mqtt_client pub;
  std::string why;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why;
  ASSERT_TRUE(pub.publish("tablo/hall/set", "HELLO OVER MQTT"));
  const auto s = state_that(w, "hall", [](const json& s) { return holds(s, "HELLO OVER MQTT"); });
  ASSERT_TRUE(s) << told() << b.log();
  EXPECT_EQ(hall.stored(), of("HELLO OVER MQTT"));
  EXPECT_EQ(hall.writes(), (std::vector<std::string>{"HALL", "HELLO OVER MQTT"}));
  const auto kept = w.messages_of("tablo/hall/state");
  ASSERT_FALSE(kept.empty());
  mqtt_client late;  // the state is retained: a later subscriber gets it
  ASSERT_TRUE(late.connect(b, {}, why)) << why;
  ASSERT_TRUE(late.subscribe("tablo/hall/state"));
  const auto retained = late.next("tablo/hall/state");
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retained);
  EXPECT_TRUE(holds(json_of(retained->payload), "HELLO OVER MQTT")) << retained->payload;

  // A text that does not build: its error, not retained, and nothing written.
  ASSERT_TRUE(pub.publish("tablo/hall/set", "GOOD\n{no such command}"));
  const auto error = w.next("tablo/hall/error");
  ASSERT_TRUE(error) << told();
  EXPECT_FALSE(error->retained);
  const json e = json_of(error->payload);
  ASSERT_TRUE(e.is_object()) << error->payload;
  EXPECT_EQ(e.value("line", 0), 2) << error->payload;
  EXPECT_EQ(e.value("column", 0), 1) << error->payload;
  EXPECT_FALSE(e.value("error", "").empty()) << error->payload;
  ::poll(nullptr, 0, 300);
  EXPECT_EQ(hall.writes().size(), 2u);
  EXPECT_EQ(hall.stored(), of("HELLO OVER MQTT"));

  ASSERT_TRUE(stop(*p)) << told();
  EXPECT_TRUE(next_is(w, "tablo/status", "offline")) << told();
}

// Killed without a goodbye, the broker publishes its will: offline,
// retained, so that Home Assistant marks its boards unavailable.
TEST_F(Mqtt, scenario_killed_its_will_marks_it_offline) {
  broker b;
  BROKER_OR_SKIP(b);
  sim_board hall;
  mqtt_client w;
  watch(w, b);
  auto p = serve(settings(plain(b), {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
  ::kill(p->pid(), SIGKILL);
  p->wait(5000);
  // The broker sees the connection go at once (the socket closes).
  ASSERT_TRUE(next_is(w, "tablo/status", "offline")) << b.log();
  mqtt_client late;
  std::string why;
  ASSERT_TRUE(late.connect(b, {}, why)) << why;
  ASSERT_TRUE(late.subscribe("tablo/status"));
  const auto kept = late.next("tablo/status");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->retained);
  EXPECT_EQ(kept->payload, "offline");
}

// A board whose device goes away (its simulator ended, the pseudo-terminal
// closed): once the service tries it, its availability turns offline and
// its state says it is not reachable; when it comes back (a new simulator
// behind the same name), at the next exchange online again and its state ok
// with what it now holds.
TEST_F(Mqtt, scenario_a_board_that_goes_away_and_comes_back_is_followed) {
  broker b;
  BROKER_OR_SKIP(b);
  auto first = std::make_unique<sim_board>();
  const std::string link = (dir_ / "hall-line").string();
  fs::create_symlink(first->pty.path, link);
  mqtt_client w;
  watch(w, b);
  auto p = serve(settings(plain(b), {{"hall", link}}));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "HALL"); }))
      << told() << b.log();
  ASSERT_TRUE(next_is(w, "tablo/hall/availability", "online")) << told();

  first.reset();  // the board goes away
  mqtt_client pub;
  std::string why;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why;
  ASSERT_TRUE(pub.publish("tablo/hall/set", "WHILE AWAY"));
  ASSERT_TRUE(next_is(w, "tablo/hall/availability", "offline")) << told();
  const auto away =
      state_that(w, "hall", [](const json& s) { return !s.value("reachable", true); });
  ASSERT_TRUE(away) << told();
  EXPECT_EQ(away->value("result", ""), "no_connection") << away->dump();

  // It comes back on the same name; the service learns it at its next
  // exchange, the next set message (it does not poll a board that holds
  // what it should).
  sim_board second;
  fs::remove(link);
  fs::create_symlink(second.pty.path, link);
  ASSERT_TRUE(pub.publish("tablo/hall/set", "BACK AGAIN"));
  ASSERT_TRUE(next_is(w, "tablo/hall/availability", "online")) << told();
  EXPECT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "BACK AGAIN"); }))
      << told();
  EXPECT_EQ(second.writes(), std::vector<std::string>{"BACK AGAIN"});
  ASSERT_TRUE(stop(*p)) << told();
}

// The broker stops and starts again (keeping nothing): the service tells
// the loss once, reconnects by itself, and publishes again its online
// status, every board's discovery and state; a set message then writes the
// board as before.
TEST_F(Mqtt, scenario_after_the_broker_restarts_it_reconnects_and_publishes_all_again) {
  broker b;
  BROKER_OR_SKIP(b);
  sim_board hall, gate;
  auto p = serve(settings(plain(b), {{"hall", hall.pty.path}, {"gate", gate.pty.path}}));
  ASSERT_TRUE(p && p->started());
  {
    mqtt_client w;
    watch(w, b);
    ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
    ASSERT_EQ(wait_discovery(w, "gate").size(), 5u) << told();
    ASSERT_TRUE(state_that(w, "gate", [](const json& s) { return holds(s, "GATE"); })) << told();
  }
  b.stop();
  ::poll(nullptr, 0, 500);
  ASSERT_TRUE(b.start()) << b.why();
  mqtt_client w;
  watch(w, b);
  // Nothing survived the restart: all the watcher gets now is published anew.
  ASSERT_TRUE(next_is(w, "tablo/status", "online", 30000)) << told() << b.log();
  for (const std::string board : {"hall", "gate"}) {
    SCOPED_TRACE(board);
    EXPECT_EQ(wait_discovery(w, board).size(), 5u) << told();
    EXPECT_TRUE(state_that(w, board, [&](const json& s) { return holds(s, shows(board)); }))
        << told();
    EXPECT_TRUE(next_is(w, "tablo/" + board + "/availability", "online")) << told();
  }
  mqtt_client pub;
  std::string why;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why;
  ASSERT_TRUE(pub.publish("tablo/gate/set", "AFTER THE RESTART"));
  EXPECT_TRUE(state_that(w, "gate", [](const json& s) { return holds(s, "AFTER THE RESTART"); }))
      << told();
  EXPECT_EQ(gate.stored(), of("AFTER THE RESTART"));
  EXPECT_EQ(hall.writes(), std::vector<std::string>{"HALL"}) << "hall written again";
  ASSERT_TRUE(stop(*p)) << told();
}

// A wrong password: the broker refuses it, the service says so once and
// tries again (a second attempt in the broker's log), the boards are served
// as ever and no MQTT command can reach them; the password is in no line.
// Started again with the right one, it is let in.
TEST_F(Mqtt, scenario_a_wrong_password_is_told_and_retried_and_nothing_else_breaks) {
  broker_options o;
  o.users = {{"tablo", "the-right-password"}, {"watcher", "watching"}};
  o.anonymous = false;
  broker b(o);
  BROKER_OR_SKIP(b);
  sim_board hall;
  const std::string mqtt = plain(b) + "user = \"tablo\"\npassword_file = \"" +
                           password_file("a-wrong-password") + "\"\n";
  auto p = serve(settings(mqtt, {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(wait_told("hall: written and verified")) << told();
  // Refused twice: told, and tried again after its pause.
  const int64_t end = test::wall_ms() + 15000;
  auto refusals = [&] {
    const std::string log = b.log();
    size_t n = 0;
    for (size_t at = log.find("not authorised"); at != std::string::npos;
         at = log.find("not authorised", at + 1))
      ++n;
    return n;
  };
  while (refusals() < 2 && test::wall_ms() < end) ::poll(nullptr, 0, 50);
  EXPECT_GE(refusals(), 2u) << b.log();
  const std::string lines = told(200);
  // Told once, however often it is refused.
  size_t told_refused = 0;
  for (size_t at = lines.find("MQTT: "); at != std::string::npos; at = lines.find("MQTT: ", at + 1))
    told_refused +=
        lines.substr(at, lines.find('\n', at) - at).find("not authorised") != std::string::npos;
  EXPECT_EQ(told_refused, 1u) << lines;
  EXPECT_EQ(lines.find("a-wrong-password"), std::string::npos) << lines;
  EXPECT_EQ(::kill(p->pid(), 0), 0) << "it ended: " << lines;

  mqtt_client w;
  watch(w, b, {"watcher", "watching", "", "", ""});
  EXPECT_FALSE(w.next("tablo/status", 300)) << "a status published without being let in";
  ASSERT_TRUE(w.publish("tablo/hall/set", "NEVER WRITTEN"));
  ::poll(nullptr, 0, 300);
  EXPECT_EQ(hall.writes(), std::vector<std::string>{"HALL"});

  // Started again with the right password, it is let in.
  ASSERT_TRUE(stop(*p)) << told();
  EXPECT_EQ(told().find("a-wrong-password"), std::string::npos);
  password_file("the-right-password");
  p = serve(settings(mqtt, {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  EXPECT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
  ASSERT_TRUE(stop(*p)) << told();
  EXPECT_EQ(told().find("the-right-password"), std::string::npos);
}

// Over TLS (mqtts://, the test's certificate as ca_file) a set message
// writes the board; trusting another certificate it is not let in (told),
// and nothing is written.
TEST_F(Mqtt, scenario_over_tls_with_the_brokers_certificate) {
  broker_options o;
  o.tls = true;
  broker b(o);
  BROKER_OR_SKIP(b);
  const std::string stranger = (dir_ / "stranger.pem").string();
  ASSERT_TRUE(test::make_certificate(stranger, (dir_ / "stranger.key").string()));
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "its certificate" : "another certificate");
    sim_board hall;
    mqtt_client w;
    watch(w, b, {"", "", b.ca_file(), "", ""});
    const std::string mqtt =
        plain(b) + "ca_file = \"" + (trusted ? b.ca_file() : stranger) + "\"\n";
    auto p = serve(settings(mqtt, {{"hall", hall.pty.path}}));
    ASSERT_TRUE(p && p->started());
    if (trusted) {
      ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
      ASSERT_TRUE(w.publish("tablo/hall/set", "OVER TLS"));
      EXPECT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "OVER TLS"); }))
          << told();
      EXPECT_EQ(hall.stored(), of("OVER TLS"));
    } else {
      ASSERT_TRUE(wait_told("hall: written and verified")) << told();
      ASSERT_TRUE(wait_told("MQTT: cannot reach the broker")) << told();
      const std::string lines = told(300);
      EXPECT_NE(lines.find("TLS"), std::string::npos) << lines;
      // With OpenSSL's reason, inside the line without a stray full stop.
      EXPECT_NE(lines.find("certificate verify failed"), std::string::npos) << lines;
      EXPECT_EQ(lines.find(".;"), std::string::npos) << lines;
      EXPECT_EQ(lines.find("MQTT: connected"), std::string::npos) << lines;
      EXPECT_FALSE(w.next_that(
          "tablo/status", [](const mqtt_message& m) { return m.payload == "online"; }, 1000));
      ASSERT_TRUE(w.publish("tablo/hall/set", "NEVER WRITTEN"));
      ::poll(nullptr, 0, 300);
      EXPECT_EQ(hall.writes(), std::vector<std::string>{"HALL"});
    }
    ASSERT_TRUE(stop(*p)) << told();
    ::unlink("state/tablo/serve.state");
  }
}

// 64 boards, each on a simulator of its own: each gets its five discovery
// config messages and a retained state of what it shows, and a set message
// to the last of them writes it alone.
TEST_F(Mqtt, scenario_64_boards_each_get_their_discovery_and_state) {
  broker b;
  BROKER_OR_SKIP(b);
  constexpr int n = 64;
  std::vector<std::unique_ptr<sim_board>> sims;
  std::vector<board_at> boards;
  for (int i = 0; i < n; ++i) {
    sims.push_back(std::make_unique<sim_board>());
    boards.push_back({"b" + std::to_string(i), sims.back()->pty.path});
  }
  mqtt_client w;
  watch(w, b);
  auto p = serve(settings(plain(b), boards));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
  for (int i = 0; i < n; ++i) {
    const std::string name = boards[i].name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(state_that(
        w, name, [&](const json& s) { return holds(s, shows(name)); }, 60000))
        << told();
    EXPECT_EQ(wait_discovery(w, name).size(), 5u);
    EXPECT_EQ(sims[i]->stored(), of(shows(name)));
  }
  mqtt_client pub;
  std::string why;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why;
  ASSERT_TRUE(pub.publish("tablo/b63/set", "THE LAST ONE"));
  EXPECT_TRUE(state_that(w, "b63", [](const json& s) { return holds(s, "THE LAST ONE"); }))
      << told();
  for (int i = 0; i < n - 1; ++i) EXPECT_EQ(sims[i]->writes().size(), 1u) << boards[i].name;
  ASSERT_TRUE(stop(*p)) << told();
}

// Home Assistant's discovery: a board removed from the settings while the
// service was stopped has its config messages cleared (empty, retained) at
// the next start, the ones of the boards still there kept.
TEST_F(Mqtt, scenario_a_board_gone_from_the_settings_is_cleared_from_discovery_at_the_next_start) {
  broker b;
  BROKER_OR_SKIP(b);
  sim_board hall, gate;
  mqtt_client w;
  watch(w, b);
  std::set<std::string> gate_topics, hall_topics;
  {
    auto p = serve(settings(plain(b), {{"hall", hall.pty.path}, {"gate", gate.pty.path}}));
    ASSERT_TRUE(p && p->started());
    gate_topics = wait_discovery(w, "gate");
    hall_topics = wait_discovery(w, "hall");
    ASSERT_EQ(gate_topics.size(), 5u) << told();
    ASSERT_EQ(hall_topics.size(), 5u) << told();
    ASSERT_TRUE(stop(*p)) << told();
  }
  const std::string state = read("state/tablo/serve.state");
  for (const std::string& t : gate_topics) EXPECT_NE(state.find(t), std::string::npos) << state;

  auto p = serve(settings(plain(b), {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  for (const std::string& t : gate_topics) {
    SCOPED_TRACE(t);
    const auto cleared = w.next_that(
        t, [](const mqtt_message& m) { return m.payload.empty(); }, 10000);
    ASSERT_TRUE(cleared) << told();
  }
  ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told();
  // What a new subscriber finds retained: hall's configs, nothing of gate's.
  mqtt_client late;
  std::string why;
  ASSERT_TRUE(late.connect(b, {}, why)) << why;
  ASSERT_TRUE(late.subscribe("homeassistant/#"));
  ::poll(nullptr, 0, 300);
  EXPECT_TRUE(discovery_of(late, "gate").empty());
  EXPECT_EQ(discovery_of(late, "hall"), hall_topics);
  ASSERT_TRUE(stop(*p)) << told();
  const std::string after = read("state/tablo/serve.state");
  for (const std::string& t : gate_topics) EXPECT_EQ(after.find(t), std::string::npos) << after;
}

// A set or urgent message left retained on the broker is never acted on:
// it would replay at every reconnect. Only live ones write the board.
TEST_F(Mqtt, scenario_retained_commands_are_not_replayed) {
  broker b;
  BROKER_OR_SKIP(b);
  sim_board hall;
  mqtt_client pub;
  std::string why;
  ASSERT_TRUE(pub.connect(b, {}, why)) << why;
  ASSERT_TRUE(pub.publish("tablo/hall/set", "STALE RETAINED", true));
  ASSERT_TRUE(pub.publish("tablo/hall/urgent", R"({"text": "STALE URGENT", "seconds": 60})", true));
  mqtt_client w;
  watch(w, b);
  auto p = serve(settings(plain(b), {{"hall", hall.pty.path}}));
  ASSERT_TRUE(p && p->started());
  ASSERT_TRUE(next_is(w, "tablo/status", "online")) << told() << b.log();
  ASSERT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "HALL"); })) << told();
  ::poll(nullptr, 0, 500);
  EXPECT_EQ(hall.writes(), std::vector<std::string>{"HALL"}) << told();
  ASSERT_TRUE(pub.publish("tablo/hall/set", "LIVE"));
  EXPECT_TRUE(state_that(w, "hall", [](const json& s) { return holds(s, "LIVE"); })) << told();
  EXPECT_EQ(hall.writes(), (std::vector<std::string>{"HALL", "LIVE"}));
  ASSERT_TRUE(stop(*p)) << told();
}

}  // namespace
