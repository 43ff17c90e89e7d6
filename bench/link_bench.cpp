// The link over a pseudo-terminal against the board simulator's side in a
// thread: a full program written and read back. A pseudo-terminal does not
// pace 9600 baud, so the time is the link's own cost, our CPU per byte and
// any delay of ours beside the fixed waits (those run on the headless host's
// virtual clock and take no real time), and one wait more: a write is done
// only once its bytes can have left at 9600 baud, which for the 5901 bytes
// of a full program is 6147 ms from the first of them (the counters
// give the CPU alone). The late reply shows a wait that takes no CPU. Many
// boards written side by side by tablo send take about the time of one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "board/program.h"
#include "cli/cli.h"
#include "host/headless.h"
#include "host/keys.h"
#include "link/fd.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/transfer.h"
#include "tools/lib/boardsim.h"

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A full program of 5900 bytes.
std::vector<uint8_t> full_program() {
  std::vector<uint8_t> p;
  for (int k = 0; k < board::capacity; ++k) p.push_back(static_cast<uint8_t>(1 + k % 255));
  return p;
}

// The board's side in a thread for as long as the object lives.
class board_thread {
 public:
  explicit board_thread(sim::behaviour b) {
    std::string error;
    ok = sim::open_pty(pty_, error);
    if (!ok) return;
    lnk::port.com1 = pty_.path;
    lnk::port.ComPort = 1;
    t_ = std::thread([this, b] {
      sim::Board sim(pty_.master.get(), b);
      const std::vector<uint8_t> answer = full_program();
      while (!stop_) sim.serve([&] { return answer; }, 100);
      cpu_ms = thread_cpu_ms();
    });
  }
  ~board_thread() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  bool ok = false;
  double cpu_ms = 0;

 private:
  sim::pty pty_;
  std::thread t_;
  std::atomic<bool> stop_{false};
};

void load_full_program() {
  auto p = full_program();
  std::copy(p.begin(), p.end(), board::prog.text_buf.begin());
  board::prog.text_buf[p.size()] = 0;
  board::prog.xvost = static_cast<int16_t>(p.size() - 1);
}

// One full write, then one full read, of 5900 bytes.
void write_and_read_5900_bytes(benchmark::State& state) {
  host::Headless hh;
  host::set_current(&hh);
  lnk::set_line(nullptr);
  board_thread board({});
  if (!board.ok) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  double write_cpu = 0, read_cpu = 0;
  for (auto _ : state) {
    load_full_program();
    for (int c : {int{'3'}, int{'0'}, int{'4'}, int{'8'}, key::enter}) hh.script({{c, 0}});
    const double c0 = thread_cpu_ms();
    lnk::send();
    const double c1 = thread_cpu_ms();
    board::make_empty();
    hh.script({{key::enter, 0}});
    if (lnk::read_tablo() != 0 || board::length() != board::capacity)
      state.SkipWithError("the program did not come back");
    write_cpu += c1 - c0;
    read_cpu += thread_cpu_ms() - c1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["write_cpu_ms"] = benchmark::Counter(write_cpu / n);
  state.counters["read_cpu_ms"] = benchmark::Counter(read_cpu / n);
  state.SetBytesProcessed(state.iterations() * 2 * (board::capacity + 1));
  lnk::line().close();
  host::set_current(nullptr);
}
BENCHMARK(write_and_read_5900_bytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::spread);

// A read whose reply comes 300 ms late: the wait blocks in poll().
void read_with_a_reply_300_ms_late(benchmark::State& state) {
  host::Headless hh;
  host::set_current(&hh);
  lnk::set_line(nullptr);
  sim::behaviour b;
  b.f = sim::fault::late;
  b.late_ms = 300;
  board_thread board(b);
  if (!board.ok) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    hh.script({{key::enter, 0}});
    const double c0 = thread_cpu_ms();
    if (lnk::read_tablo() != 0) state.SkipWithError("no answer");
    cpu += thread_cpu_ms() - c0;
  }
  state.counters["our_cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
  lnk::line().close();
  host::set_current(nullptr);
}
BENCHMARK(read_with_a_reply_300_ms_late)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Apply(bench::spread);

// A board simulator on a pseudo-terminal of its own, in a thread for as long
// as the object lives: it stores what is written and answers reads with it.
class sim_on_pty {
 public:
  sim_on_pty() {
    std::string error;
    ok = sim::open_pty(pty, error);
    if (!ok) return;
    t_ = std::thread([this] {
      sim::Board sim(pty.master.get(), {});
      std::vector<uint8_t> stored;
      while (!stop_) {
        const sim::exchange x = sim.serve([&] { return stored; }, 100);
        if (x.result == sim::outcome::stored) stored = x.program;
      }
    });
  }
  ~sim_on_pty() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  bool ok = false;
  sim::pty pty;

 private:
  std::thread t_;
  std::atomic<bool> stop_{false};
};

// A board simulator listening on a loopback TCP port of its own, in a thread
// for as long as the object lives: one connection an exchange, as the
// program makes them.
class sim_on_tcp {
 public:
  sim_on_tcp() {
    std::string error;
    ok = sim::listen_on("tcp://127.0.0.1:0", l_, error);
    if (!ok) return;
    address = l_.address;
    t_ = std::thread([this] {
      std::vector<uint8_t> stored;
      while (!stop_) {
        host::unique_fd conn;
        if (!sim::accept_one(l_, conn, 100)) continue;
        sim::Board sim(conn.get(), {}, sim::end_kind::tcp);
        const sim::exchange x = sim.serve([&] { return stored; }, 5000);
        if (x.result == sim::outcome::stored) stored = x.program;
      }
    });
  }
  ~sim_on_tcp() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  bool ok = false;
  std::string address;

 private:
  sim::listener l_;
  std::thread t_;
  std::atomic<bool> stop_{false};
};

// The --port word of a simulator.
const std::string& port_of(const sim_on_pty& b) { return b.pty.path; }
const std::string& port_of(const sim_on_tcp& b) { return b.address; }

// tablo send of a full program with --verify to range(0) boards side by side,
// each on its simulator's pseudo-terminal: every board written, its bytes
// given their time on the line at 9600 baud (6.15 s for 5,901 bytes), and
// read back. The process holds three descriptors a board (the simulator's
// two ends of its pseudo-terminal, and the program's own) and two threads
// (the simulator's, the board's exchange).
template <class board_sim>
void send_and_verify(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 3 * n + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 3 * n + 64);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::vector<std::unique_ptr<board_sim>> boards;
  for (size_t k = 0; k < n; ++k) {
    boards.push_back(std::make_unique<board_sim>());
    if (!boards.back()->ok) {
      state.SkipWithError("no simulator");
      return;
    }
  }
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "tablo-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string program = dir + "/full.$$$", code = dir + "/code";
  {
    const std::vector<uint8_t> p = full_program();
    std::ofstream(program, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    std::ofstream(code) << "3048\n";
    chmod(code.c_str(), 0600);
  }
  setenv("TABLO_ACCESS_CODE", "3048", 1);
  std::vector<std::string> words = {"send", program, "--verify", "--code-file", code};
  for (const auto& b : boards) words.insert(words.end(), {"--port", port_of(*b)});
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::ostringstream err;
  cli::console c;
  c.err = &err;
  c.ask = [](cli::typed_code&) { return cli::code_source::no_terminal; };
  for (auto _ : state)
    if (cli::run(static_cast<int>(argv.size()), argv.data(), c) != 0)
      state.SkipWithError(err.str().c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * n * (board::capacity + 1)));
  fs::remove_all(dir);
}
void send_and_verify_boards(benchmark::State& state) { send_and_verify<sim_on_pty>(state); }
BENCHMARK(send_and_verify_boards)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Apply(bench::spread);

// The same with every board on the network, a simulator on a TCP port of
// its own (tcp://127.0.0.1:PORT): a connection an exchange.
void send_and_verify_boards_tcp(benchmark::State& state) { send_and_verify<sim_on_tcp>(state); }
BENCHMARK(send_and_verify_boards_tcp)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
