// The service at rest and at a change. 64 boards configured whose programs
// are confirmed already (the state file says so), so that nothing is to be
// written: the real `tablo serve` left alone for 30 s, its CPU ticks
// (utime + stime of /proc/PID/stat; the goal is 0) and its peak memory
// (VmHWM; the goal is under 16 MiB); the same loop in this process on a host
// of real time. And the time from a change of the schedule (the wall time it
// names) to the start of the board's exchange (its device opened), on the
// host of real time; the goal is under 50 ms.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "bench/stats.h"
#include "host/file_io.h"
#include "host/realtime.h"
#include "host/wall_clock.h"
#include "link/config_file.h"
#include "link/line.h"
#include "link/settings.h"
#include "service/service.h"
#include "service/state_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int boards = 64;
constexpr int idle_s = 30;

using bench::put;

// The boards' programs and a state file that holds each as confirmed on its
// device (a path that is no device: none is ever opened); the settings'
// boards by name.
void confirmed_boards(const fs::path& dir, lnk::board_table& ports, lnk::plan_table& plans,
                      std::string& toml) {
  service::confirmed_table t;
  for (int i = 0; i < boards; ++i) {
    const std::string name = "b" + std::to_string(i);
    const std::string program = (dir / (name + ".$$$")).string();
    const std::string text = "BOARD " + std::to_string(i);
    put(program, text);
    const std::string device = "/nonexistent/tablo-bench-" + name;
    ports[name] = device;
    lnk::board_plan p;
    p.program = program;
    plans[name] = p;
    service::confirmed c;
    c.program.assign(text.begin(), text.end());
    c.device = device;
    c.from = program;
    c.wall_ms = host::real_wall_ms();
    t[name] = c;
    toml += "[boards." + name + "]\nport = \"" + device + "\"\nprogram = \"" + program + "\"\n";
  }
  if (!service::save_state((dir / "serve.state").string(), t)) std::abort();
}

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name in brackets, which may hold spaces.
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int field = 3; rest >> f; ++field) {
    if (field == 14) utime = std::stol(f);
    if (field == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

// A value of /proc/PID/status in kB ("VmHWM").
double status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  return 0;
}

// The real tablo serve, beside this program, with 64 boards confirmed.
void serve_idle_64_boards(benchmark::State& state) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string tablo =
      fs::path(std::string(self, n > 0 ? static_cast<size_t>(n) : 0)).parent_path() / "tablo";
  if (::access(tablo.c_str(), X_OK) != 0) {
    state.SkipWithError("the program tablo is not built (it needs SDL)");
    return;
  }
  if (lnk::parse_config("[boards.a]\nport = \"COM1\"\nprogram = \"/p\"\n", "t")
          .settings.plans.empty()) {
    state.SkipWithError("the settings file gives boards no plans yet");
    return;
  }
  for (auto _ : state) {
    bench::scratch s("tablo_serve_bench");
    lnk::board_table ports;
    lnk::plan_table plans;
    std::string toml;
    confirmed_boards(s.dir, ports, plans, toml);
    put(s.dir / "code", "3048\n");
    fs::permissions(s.dir / "code", fs::perms::owner_read | fs::perms::owner_write);
    toml = "[serve]\ncode_file = \"" + (s.dir / "code").string() + "\"\nstate_file = \"" +
           (s.dir / "serve.state").string() + "\"\n" + toml;
    put(s.dir / "tablo.toml", toml);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TABLO_COM1", "/nonexistent/tablo-com1", 1);
      ::setenv("TABLO_COM2", "/nonexistent/tablo-com2", 1);
      ::unsetenv("TABLO_ACCESS_CODE");
      const std::string config = (s.dir / "tablo.toml").string();
      const std::string log = (s.dir / "log").string();
      std::freopen(log.c_str(), "w", stderr);
      ::execl(tablo.c_str(), tablo.c_str(), "serve", "--config", config.c_str(), nullptr);
      ::_exit(127);
    }
    // Started once every board is told unchanged; then left alone.
    auto unchanged = [&] {
      std::ifstream log(s.dir / "log");
      int n = 0;
      for (std::string line; std::getline(log, line);)
        if (line.find(": unchanged, ") != std::string::npos) ++n;
      return n;
    };
    for (int waited = 0; unchanged() < boards && waited < 10000; waited += 10) ::usleep(10000);
    if (unchanged() < boards) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      state.SkipWithError("tablo serve did not find the 64 boards unchanged");
      return;
    }
    const long before = cpu_ticks(pid);
    ::sleep(idle_s);
    const long after = cpu_ticks(pid);
    const double hwm = status_kb(pid, "VmHWM");
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    state.counters["ticks"] = static_cast<double>(after - before);
    state.counters["VmHWM_MiB"] = hwm / 1024;
  }
}
BENCHMARK(serve_idle_64_boards)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(bench::spread);

// The loop in this process on a host of real time, in a thread of its own
// that a signal to it stops.
void loop_idle_64_boards(benchmark::State& state) {
  for (auto _ : state) {
    bench::scratch s("tablo_serve_bench");
    lnk::boards.clear();
    lnk::plans.clear();
    std::string toml;
    confirmed_boards(s.dir, lnk::boards, lnk::plans, toml);
    std::atomic<bool> ready{false};
    pthread_t loop_thread{};
    std::thread t([&] {
      loop_thread = pthread_self();
      host::Realtime real;
      host::set_current(&real);
      std::ostringstream log;
      service::options o;
      o.log = &log;
      o.state_file = (s.dir / "serve.state").string();
      o.signals = true;
      service::loop l(o);
      l.start();
      ready = true;
      l.run();
      host::set_current(nullptr);
    });
    while (!ready) ::usleep(1000);
    const long before = cpu_ticks(::getpid());
    ::sleep(idle_s);
    const long after = cpu_ticks(::getpid());
    pthread_kill(loop_thread, SIGTERM);
    t.join();
    state.counters["ticks"] = static_cast<double>(after - before);
  }
}
BENCHMARK(loop_idle_64_boards)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(bench::spread);

// A line that only notes the wall time its device is opened at, and cannot
// open it: the exchange ends there.
class open_clock final : public lnk::Line {
 public:
  std::atomic<int64_t> opened_us{0};
  bool open(const std::string&) override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t expected = 0;
    opened_us.compare_exchange_strong(expected, int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000);
    return false;
  }
  void close() override {}
  lnk::io put(uint8_t, int64_t) override { return lnk::io::lost; }
  lnk::rx get(int64_t) override { return {lnk::io::lost, 0}; }
  void wait_until(int64_t) override {}
  lnk::io drain(int64_t) override { return lnk::io::lost; }
  const std::string& error() const override { return error_; }
  int error_number() const override { return ENOENT; }

 private:
  std::string error_ = "no device";
};

// From the wall time of a change to its board's device opened: the loop
// waits on the host of real time for the change 300 ms ahead.
void change_to_device_opened(benchmark::State& state) {
  bench::scratch s("tablo_serve_bench");
  put(s.dir / "before.$$$", "BEFORE");
  put(s.dir / "after.$$$", "AFTER");
  double total_ms = 0, most_ms = 0;
  for (auto _ : state) {
    open_clock line;
    lnk::set_line_maker([&](const std::string&) -> lnk::Line* { return &line; });
    lnk::boards = {{"hall", "/nonexistent/tablo-bench-hall"}};
    lnk::board_plan p;
    p.program = (s.dir / "before.$$$").string();
    lnk::plans = {{"hall", p}};
    // Confirmed already: only the change is written.
    service::confirmed c;
    c.program = {'B', 'E', 'F', 'O', 'R', 'E'};
    c.device = "/nonexistent/tablo-bench-hall";
    c.from = p.program;
    if (!service::save_state((s.dir / "serve.state").string(), {{"hall", c}})) std::abort();
    host::Realtime real;
    host::set_current(&real);
    const int64_t change = real.wall_ms() + 300;
    const std::string after = (s.dir / "after.$$$").string();
    service::options o;
    std::ostringstream log;
    o.log = &log;
    o.state_file = (s.dir / "serve.state").string();
    o.shows = [&](const lnk::board_plan& plan, int64_t wall) {
      service::showing sh;
      sh.program = wall >= change ? after : plan.program;
      if (wall < change) sh.next_change_ms = change;
      return sh;
    };
    {
      service::loop l(o);
      l.start();
      while (line.opened_us == 0) {
        l.step();
        std::vector<pollfd> fds;
        for (const int fd : l.descriptors()) fds.push_back({fd, POLLIN, 0});
        real.wait_on(fds.data(), fds.size(), l.next_ms());
      }
      while (l.under_way() > 0) {
        l.step();
        ::usleep(1000);
      }
    }
    host::set_current(nullptr);
    lnk::set_line_maker({});
    const double ms = static_cast<double>(line.opened_us - change * 1000) / 1000.0;
    total_ms += ms;
    most_ms = std::max(most_ms, ms);
  }
  state.counters["latency_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["most_ms"] = most_ms;
}
BENCHMARK(change_to_device_opened)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime()
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
