// The service's HTTP API under load: a status request (GET
// /api/boards/NAME) answered by the real service while its boards are being
// written. The service is the one tablo serve runs: its loop (with its
// boards' exchange threads, its log and its state file) on a host of real
// time, from a settings file read as --config reads it, and its HTTP server
// over the loop's doors on loopback TCP with the token of a token file. Its
// 8 boards are board simulators, each on a pseudo-terminal of its own, and
// all through the measured run every one of them is being written: each
// board gets PUT /api/boards/NAME/program of a readable text of its own
// again as soon as its previous PUT is answered, a real write and read-back
// on the line at its 9600 baud. The 8 writes began together and take alike,
// so they go on in step, the exchanges of all 8 boards handing their bytes
// to the lines at the same moments. Meanwhile a fixed-rate client of our own
// asks for the boards' status in turn, 500 times a second over one
// kept-alive connection; each request's time is taken from the moment it
// was due, not from when it went, so a stall counts for every request it
// held back. The goal is under 2 ms at the 99th percentile. The client and
// the simulators run in this process, on the same processors as the service.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "bench/stats.h"
#include "host/realtime.h"
#include "link/settings.h"
#include "service/http.h"
#include "service/service.h"
#include "tests/sim_board.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr int writing = 8;       // boards, each being written all the time
constexpr int per_second = 500;  // the client's rate

using bench::put;

std::string name_of(int i) { return "b" + std::to_string(i); }

// The readable text of a board's nth write, its own on every board and at
// every write: 60 effects of 15 bytes of text each, some 1,000 bytes of
// program, so that a write and its read-back keep the board's line busy for
// about 2.5 s (the line's byte times and the pauses of the exchanges).
std::string text_of(int board, int n) {
  std::string t =
      "{UPPER_LINE}{CLEAR}\n{OPEN_CENTER}BOARD " + std::to_string(board) + "\n{LOWER_LINE}\n";
  for (int part = 0; part < 60; ++part) {
    char line[32];  // 15 bytes of text
    std::snprintf(line, sizeof line, "W%06u PART %02u", static_cast<unsigned>(n) % 1000000u,
                  static_cast<unsigned>(part));
    t += "{TYPEWRITER}" + std::string(line) + "\n";
  }
  return t + "{PAUSE}{CLOSE_CENTER}\n";
}

// The loop, as tablo serve runs it, in a thread of its own that a signal to
// it stops (the loop takes SIGTERM through its signalfd).
class service_thread {
 public:
  explicit service_thread(const std::string& state_file) {
    thread_ = std::thread([this, state_file] {
      loop_thread_ = pthread_self();
      host::Realtime real;
      host::set_current(&real);
      service::options o;
      o.log = &log_;
      o.state_file = state_file;
      o.signals = true;
      {
        service::loop l(o);
        l.start();
        loop_ = &l;
        ready_ = true;
        l.run();
        loop_ = nullptr;
      }
      host::set_current(nullptr);
    });
    while (!ready_) ::usleep(1000);
  }
  ~service_thread() { stop(); }
  service_thread(const service_thread&) = delete;
  service_thread& operator=(const service_thread&) = delete;

  service::loop& doors() { return *loop_; }
  void stop() {
    if (!thread_.joinable()) return;
    pthread_kill(loop_thread_, SIGTERM);
    thread_.join();
  }

 private:
  std::thread thread_;
  pthread_t loop_thread_{};
  std::atomic<bool> ready_{false};
  service::loop* loop_ = nullptr;
  std::ostringstream log_;  // its lines, as it tells them
};

// A board's writer: PUT of its next text as soon as the one before is
// answered, until told to end.
struct writer {
  std::thread thread;
  std::atomic<int> written{0};  // PUTs answered 200 with the result ok
  std::atomic<int> failed{0};   // the others
  std::string last_error;       // read once joined
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void status_at_500_a_second_while_8_boards_are_written(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  // No real serial device is ever opened: COM1 and COM2 name none, and the
  // boards name their pseudo-terminals.
  ::setenv("TABLO_COM1", "/nonexistent/tablo-api-bench-com1", 1);
  ::setenv("TABLO_COM2", "/nonexistent/tablo-api-bench-com2", 1);
  ::unsetenv("TABLO_ACCESS_CODE");
  for (auto _ : state) {
    bench::scratch s("tablo_api_bench");
    // The records of the boards' programs and the locks of their devices
    // go into the scratch directory too.
    ::setenv("XDG_STATE_HOME", (s.dir / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", s.dir.c_str(), 1);
    std::vector<std::unique_ptr<test::sim_board>> boards;
    for (int i = 0; i < writing; ++i) {
      boards.push_back(std::make_unique<test::sim_board>());
      if (!boards.back()->pty.master) {
        state.SkipWithError("no pseudo-terminal for a board");
        return;
      }
    }

    // The settings: each board on its pseudo-terminal with a program of
    // its own; the state file and the token file in the scratch directory.
    const std::string token = "the-token-of-the-benchmark-0123456789";
    put(s.dir / "token", token + "\n");
    fs::permissions(s.dir / "token", fs::perms::owner_read | fs::perms::owner_write);
    std::string toml = "[serve]\nstate_file = \"" + (s.dir / "serve.state").string() +
                       "\"\ntoken_file = \"" + (s.dir / "token").string() + "\"\n";
    for (int i = 0; i < writing; ++i) {
      const fs::path program = s.dir / (name_of(i) + ".$$$");
      put(program, "BOARD " + std::to_string(i));
      toml += "[boards." + name_of(i) + "]\nport = \"" + boards[i]->pty.path + "\"\nprogram = \"" +
              program.string() + "\"\n";
    }
    put(s.dir / "tablo.toml", toml);
    lnk::config_override = (s.dir / "tablo.toml").string();
    lnk::boards.clear();
    lnk::plans.clear();
    lnk::serve = {};
    std::string why;
    lnk::settings_notes notes;
    if (!lnk::read_settings(why, &notes) || notes.failed) {
      why = "the settings: " + (notes.failed ? notes.error : why);
      state.SkipWithError(why.c_str());
      return;
    }
    service::http_options o;
    o.host = "127.0.0.1";
    if (!service::read_token(lnk::serve.token_file, o.token, why)) {
      state.SkipWithError(why.c_str());
      return;
    }

    service_thread service(lnk::serve.state_file);
    service::http_server server(service.doors(), o);
    if (!server.start(why)) {
      state.SkipWithError(why.c_str());
      return;
    }

    std::atomic<bool> ending{false};
    std::vector<writer> writers(writing);
    for (int i = 0; i < writing; ++i)
      writers[i].thread = std::thread([&, i] {
        writer& w = writers[i];
        httplib::Client c("127.0.0.1", server.port());
        c.set_keep_alive(true);
        c.set_read_timeout(60);
        const httplib::Headers h = {{"Authorization", "Bearer " + o.token},
                                    {service::request_header, service::request_header_value}};
        const std::string path = "/api/boards/" + name_of(i) + "/program";
        for (int n = 0; !ending; ++n) {
          const httplib::Result r = c.Put(path, h, text_of(i, n), "text/plain; charset=utf-8");
          bool ok = r && r->status == 200;
          if (ok) {
            const nlohmann::json a = nlohmann::json::parse(r->body, nullptr, false);
            ok = a.is_object() && a.value("result", "") == "ok";
          }
          if (ok) {
            ++w.written;
          } else {
            ++w.failed;
            w.last_error =
                r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
          }
        }
      });
    // Every board written once through the API before the run begins (and
    // so its first write, the schedule's, over too).
    for (const writer& w : writers)
      while (w.written + w.failed == 0) ::usleep(1000);

    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers h = {{"Authorization", "Bearer " + o.token}};
    std::vector<std::string> paths;
    for (int i = 0; i < writing; ++i) paths.push_back("/api/boards/" + name_of(i));
    std::vector<double> ms;
    ms.reserve(requests);
    int failed = 0;
    int written_before = 0;
    for (const writer& w : writers) written_before += w.written;
    const steady::time_point start = steady::now();
    const auto period = std::chrono::microseconds(1'000'000 / per_second);
    for (int i = 0; i < requests; ++i) {
      const steady::time_point due = start + i * period;
      std::this_thread::sleep_until(due);
      const httplib::Result r = client.Get(paths[i % writing], h);
      if (!r || r->status != 200) ++failed;
      ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - due).count());
    }
    const double run_s = std::chrono::duration<double>(steady::now() - start).count();
    int written = 0;
    for (const writer& w : writers) written += w.written;
    written -= written_before;
    client.stop();
    ending = true;
    int write_failed = 0;
    std::string write_error;
    for (writer& w : writers) {
      w.thread.join();
      write_failed += w.failed;
      if (write_error.empty()) write_error = w.last_error;
    }
    server.stop();
    service.stop();
    for (auto& b : boards) b->join();
    if (write_failed > 0) {
      const std::string e = "a write failed: " + write_error;
      state.SkipWithError(e.c_str());
      return;
    }
    // Every write answered ok reached its board.
    for (int i = 0; i < writing; ++i)
      if (boards[i]->writes().size() < static_cast<size_t>(writers[i].written.load())) {
        state.SkipWithError("a board holds fewer writes than the API answered");
        return;
      }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["failed"] = failed;
    // Writes (each read back) that ended during the run, a second, of all
    // boards.
    state.counters["writes_per_s"] = written / run_s;
  }
}
// 5,000 requests: 10 s of them, four writes of every board.
BENCHMARK(status_at_500_a_second_while_8_boards_are_written)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
