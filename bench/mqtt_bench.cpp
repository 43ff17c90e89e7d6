// The service's MQTT door under a real broker: Debian's mosquitto on a
// loopback port of its own (tests/broker.h), the loop as tablo serve runs it
// (its exchange threads, its log, its state file) on a host of real time,
// from a settings file read as --config reads it, and the door over the
// loop's doors. Its boards are board simulators on pseudo-terminals.
//
// set_to_the_exchange_on_an_idle_board: a client of our own publishes a
// readable text on tablo/NAME/set of an idle board; the time from the
// publish (so the broker's delivery to the door counts too) to the start of
// the exchange. The board sees the exchange's first byte after its two
// settling waits (2 x 200 ms, with the line open): start_ms is that first
// byte's time less the waits, first_byte_ms the whole. The goal is a
// start_ms under 50 ms.
//
// a_thousand_sets_a_second_to_one_board: 1,000 set messages a second, each
// its own text, for 5 s to one board, whose writes (each read back) keep its
// line busy meanwhile: how many writes the board saw (the commands coalesce
// into the newest at each exchange's end, never a queue of stale ones), and
// whether it holds the last text at the end.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "bench/stats.h"
#include "board/program.h"
#include "fields/fields.h"
#include "host/realtime.h"
#include "link/settings.h"
#include "link/wire.h"
#include "service/mqtt.h"
#include "service/service.h"
#include "tests/broker.h"
#include "tests/sim_board.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

using bench::put;

// A board simulator that notes when each exchange's first byte reaches it.
class stamped_board {
 public:
  sim::pty pty;
  stamped_board() {
    std::string error;
    if (!sim::open_pty(pty, error)) return;
    thread_ = std::thread([this] {
      sim::Board board(pty.master.get(), {});
      while (!stop_) {
        pollfd p{pty.master.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const steady::time_point at = steady::now();
        const sim::exchange x = board.serve([this] { return held(); }, 50);
        if (x.result == sim::outcome::idle) continue;
        std::lock_guard<std::mutex> l(m_);
        starts_.push_back(at);
        if (x.result == sim::outcome::stored) stored_ = x.program;
        ++ended_;
      }
    });
  }
  ~stamped_board() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<uint8_t> held() {
    std::lock_guard<std::mutex> l(m_);
    return stored_;
  }
  size_t ended() {
    std::lock_guard<std::mutex> l(m_);
    return ended_;
  }
  std::vector<steady::time_point> starts() {
    std::lock_guard<std::mutex> l(m_);
    return starts_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<uint8_t> stored_;
  std::vector<steady::time_point> starts_;
  size_t ended_ = 0;
};

// The loop and the MQTT door as tablo serve runs them, the loop in a
// thread of its own that a signal to it stops.
class service_thread {
 public:
  service_thread(const std::string& state_file, const std::string& url) {
    thread_ = std::thread([this, state_file, url] {
      loop_thread_ = pthread_self();
      host::Realtime real;
      host::set_current(&real);
      service::options o;
      o.log = &log_;
      o.state_file = state_file;
      o.signals = true;
      o.changed = [this] {
        if (service::mqtt_door* d = door_) d->changed();
      };
      {
        service::loop l(o);
        l.start();
        service::mqtt_options m;
        std::string why;
        (void)lnk::parse_mqtt_url(url, m.s, why);
        m.s.discovery_prefix = "";
        m.log = &door_log_;
        m.wall_ms = [] { return host::real_wall_ms(); };
        service::mqtt_door door(l, m);
        ok_ = door.start(why);
        door_ = &door;
        ready_ = true;
        if (ok_) l.run();
        door_ = nullptr;
        door.stop();
      }
      host::set_current(nullptr);
    });
    while (!ready_) ::usleep(1000);
  }
  ~service_thread() { stop(); }
  bool ok() const { return ok_; }
  void stop() {
    if (!thread_.joinable()) return;
    pthread_kill(loop_thread_, SIGTERM);
    thread_.join();
  }

 private:
  std::thread thread_;
  pthread_t loop_thread_{};
  std::atomic<bool> ready_{false}, ok_{false};
  std::atomic<service::mqtt_door*> door_{nullptr};
  std::ostringstream log_, door_log_;  // the loop's lines and the door's
};

// The settings of boards b0.. on the boards' lines, each with a default
// program; false with why.
bool settings(const bench::scratch& s, const std::vector<std::string>& ports, std::string& why) {
  ::setenv("TABLO_COM1", "/nonexistent/tablo-mqtt-bench-com1", 1);
  ::setenv("TABLO_COM2", "/nonexistent/tablo-mqtt-bench-com2", 1);
  ::unsetenv("TABLO_ACCESS_CODE");
  ::setenv("XDG_STATE_HOME", (s.dir / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", s.dir.c_str(), 1);
  std::string toml = "[serve]\nstate_file = \"" + (s.dir / "serve.state").string() + "\"\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    const fs::path program = s.dir / ("b" + std::to_string(i) + ".$$$");
    put(program, "BOARD " + std::to_string(i));
    toml += "[boards.b" + std::to_string(i) + "]\nport = \"" + ports[i] + "\"\nprogram = \"" +
            program.string() + "\"\n";
  }
  put(s.dir / "tablo.toml", toml);
  lnk::config_override = (s.dir / "tablo.toml").string();
  lnk::boards.clear();
  lnk::plans.clear();
  lnk::serve = {};
  lnk::settings_notes notes;
  if (!lnk::read_settings(why, &notes) || notes.failed) {
    why = "the settings: " + (notes.failed ? notes.error : why);
    return false;
  }
  return true;
}

bool wait_for(const std::function<bool()>& done, int limit_ms) {
  const steady::time_point until = steady::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (steady::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// What both runs start from: a broker of their own, one simulated board,
// the service's loop with its MQTT door connected, the board's first write
// (the schedule's) over, so that it is idle.
struct rig {
  bench::scratch s{"tablo_mqtt_bench"};
  test::broker broker;
  stamped_board board;
  std::unique_ptr<service_thread> service;
  test::mqtt_client client;

  // False, the run skipped with why, when a part cannot be had.
  bool up(benchmark::State& state) {
    if (!broker.why().empty() || !broker.start()) {
      state.SkipWithError(("no broker: " + broker.why()).c_str());
      return false;
    }
    std::string why;
    if (!board.pty.master || !settings(s, {board.pty.path}, why)) {
      state.SkipWithError(why.empty() ? "no pseudo-terminal" : why.c_str());
      return false;
    }
    service = std::make_unique<service_thread>(lnk::serve.state_file, broker.url());
    if (!service->ok() || !client.connect(broker, {}, why) || !client.subscribe("tablo/status") ||
        !client.next_that("tablo/status",
                          [](const test::mqtt_message& m) { return m.payload == "online"; })) {
      state.SkipWithError(("the door does not connect: " + why).c_str());
      return false;
    }
    if (!wait_for([&] { return board.ended() >= 1; }, 10000)) {
      state.SkipWithError("the board is never written");
      return false;
    }
    return true;
  }
};

void set_to_the_exchange_on_an_idle_board(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  for (auto _ : state) {
    rig r;
    if (!r.up(state)) return;
    stamped_board& board = r.board;
    test::mqtt_client& client = r.client;
    service_thread& service = *r.service;
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      const size_t before = board.ended();
      const steady::time_point t0 = steady::now();
      if (!client.publish("tablo/b0/set", "SAMPLE " + std::to_string(i))) {
        state.SkipWithError("a publish failed");
        return;
      }
      if (!wait_for([&] { return board.ended() > before; }, 10000)) {
        state.SkipWithError("a set was never written");
        return;
      }
      const auto starts = board.starts();
      ms.push_back(std::chrono::duration<double, std::milli>(starts[before] - t0).count());
    }
    service.stop();
    std::sort(ms.begin(), ms.end());
    constexpr double waits_ms = 2 * lnk::wire::settle_ms;
    state.counters["start_p50_ms"] = ms[ms.size() / 2] - waits_ms;
    state.counters["start_max_ms"] = ms.back() - waits_ms;
    state.counters["first_byte_p50_ms"] = ms[ms.size() / 2];
  }
}
BENCHMARK(set_to_the_exchange_on_an_idle_board)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::spread);

void a_thousand_sets_a_second_to_one_board(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  constexpr int per_second = 1000;
  for (auto _ : state) {
    rig r;
    if (!r.up(state)) return;
    stamped_board& board = r.board;
    test::mqtt_client& client = r.client;
    service_thread& service = *r.service;
    const size_t before = board.ended();
    const int total = seconds * per_second;
    const steady::time_point start = steady::now();
    const auto period = std::chrono::microseconds(1'000'000 / per_second);
    std::string last;
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(start + i * period);
      last = "MESSAGE " + std::to_string(i);
      // QoS 1, acknowledged: each is on the broker before the next goes.
      if (!client.publish("tablo/b0/set", last)) {
        state.SkipWithError("a publish failed");
        return;
      }
    }
    const double run_s = std::chrono::duration<double>(steady::now() - start).count();
    fields::moment m;
    m.machine_fields = false;
    const files::text_build want = fields::build(last, board::capacity, m);
    const std::vector<uint8_t> want_bytes(want.bytes.begin(), want.bytes.end());
    const bool holds_last = wait_for([&] { return board.held() == want_bytes; }, 30000);
    const size_t writes = board.ended() - before;
    service.stop();
    state.counters["messages"] = total;
    state.counters["messages_per_s"] = total / run_s;
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["holds_last"] = holds_last ? 1 : 0;
  }
}
BENCHMARK(a_thousand_sets_a_second_to_one_board)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
