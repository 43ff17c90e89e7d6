// The service's HTTP API under load: a status request (GET
// /api/boards/NAME) sent by a fixed-rate client of our own at 500 a second
// over loopback TCP with the token, while 8 boards' writes are under way
// (8 PUT requests whose exchanges hold their answering threads for the
// whole run); each request's time is taken from the moment it was due, not
// from when it went, so a stall counts for every request it held back. The
// goal is under 2 ms at the 99th percentile. The doors stand in for the
// loop: their status answers at once, their exchanges wait until the run
// ends.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "service/doors.h"
#include "service/http.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int writing = 8;       // boards being written meanwhile
constexpr int per_second = 500;  // the client's rate
const std::string token = "the-token-of-the-benchmark-0123456789";

class busy_doors : public service::doors {
 public:
  std::vector<service::board_view> boards() override { return {*board("hall")}; }
  std::optional<service::board_view> board(const std::string& name) override {
    service::board_view v;
    v.name = name;
    v.port = "COM2";
    v.shows = "schedule";
    v.last_result = "ok";
    return v;
  }
  std::optional<service::bytes> confirmed(const std::string&) override { return std::nullopt; }
  service::answer read_now(const std::string&, service::bytes&) override { return {}; }
  service::answer put(const std::string&, const service::bytes& p, bool) override {
    std::unique_lock lock(m_);
    ++under_way_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    return {service::outcome::ok, "", p.size()};
  }
  service::answer drop_hold(const std::string&) override { return {}; }
  service::answer urgent(const std::string&, const service::bytes&, int64_t) override { return {}; }

  void wait_for(int n) {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return under_way_ >= n; });
  }
  void end() {
    std::lock_guard lock(m_);
    done_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int under_way_ = 0;
  bool done_ = false;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void status_at_500_a_second_while_8_boards_are_written(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  for (auto _ : state) {
    busy_doors doors;
    service::http_options o;
    o.host = "127.0.0.1";
    o.token = token;
    service::http_server server(doors, o);
    std::string why;
    if (!server.start(why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < writing; ++i)
      writers.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(120);
        const httplib::Headers h = {{"Authorization", "Bearer " + token},
                                    {service::request_header, service::request_header_value}};
        (void)c.Put(("/api/boards/b" + std::to_string(i) + "/program").c_str(), h,
                    std::string(5900, 'A'), "application/octet-stream");
      });
    doors.wait_for(writing);

    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers h = {{"Authorization", "Bearer " + token}};
    std::vector<double> ms;
    ms.reserve(requests);
    int failed = 0;
    const steady::time_point start = steady::now();
    const auto period = std::chrono::microseconds(1'000'000 / per_second);
    for (int i = 0; i < requests; ++i) {
      const steady::time_point due = start + i * period;
      std::this_thread::sleep_until(due);
      const httplib::Result r = client.Get("/api/boards/hall", h);
      if (!r || r->status != 200) ++failed;
      ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - due).count());
    }
    client.stop();
    doors.end();
    for (std::thread& t : writers) t.join();
    server.stop();
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["failed"] = failed;
  }
}
// 2,500 requests: 5 s of them.
BENCHMARK(status_at_500_a_second_while_8_boards_are_written)
    ->Arg(2500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
