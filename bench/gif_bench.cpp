// The recorded preview: the scripted run `tablo --headless --keys "F2 F5"
// --gif FILE [--scale N] PROGRAM`, start-up and splash included, timed on the
// wall clock and set against the board time (the virtual clock at the end of
// the run), with the peak memory of the process (VmHWM). The goals: the run
// at least 300 times faster than the board plays it, and under 64 MiB
// whatever the program's length. Two programs: the sample data/demo.$$$, and
// the longest there is, 5,899 bytes of running text in double height. Then
// the encoder alone on the board window of the longest program, and the
// recorder's add() of the board window drawn as LEDs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "bench/stats.h"
#include "board/commands.h"
#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/block_state.h"
#include "editor/edit_state.h"
#include "editor/view.h"
#include "effects/effects.h"
#include "files/core/file_state.h"
#include "gfx/gif.h"
#include "gfx/gif_encode.h"
#include "host/cp866.h"
#include "host/datafile.h"
#include "host/headless.h"
#include "host/script.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "tools/lib/start_state.h"
#include "ui/layout.h"
#include "ui/ui.h"

namespace {

// The peak resident memory of the process in KiB (VmHWM), or -1.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The processor time of the whole process, every thread's, in seconds.
double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Starts the peak over from what the process holds now (Linux's clear_refs;
// where it cannot, the peak is the process's whole one).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string temp_path(const std::string& name) {
  return "/tmp/tablo_gif_bench_" + std::to_string(getpid()) + "_" + name;
}

// The longest program: "В обе строки" (code 6), then running text up to the
// program's capacity.
std::string longest_program() {
  const std::string text =
      cp866::from_utf8("Бегущая строка: табло показывает текст буква за буквой, 0123456789. ");
  std::string p(1, static_cast<char>(board::CMD_BOTH_LINES));
  while (p.size() < static_cast<size_t>(board::capacity)) p += text;
  p.resize(board::capacity - 1);
  return p;
}

// Every subsystem back at its start-up state, as a fresh process has it;
// no serial device is named.
void reset_all() { start_state::reset_all("/nonexistent/tablo-bench-port"); }

// The options of `tablo --headless --keys "F2 F5" PROGRAM`; the longest
// program is written into a temporary file first.
app::options preview_of(bool longest) {
  app::options o;
  o.headless = true;
  std::string error;
  (void)host::parse_script("F2 F5", o.keys, error);
  o.file = host::data_file("demo.$$$");
  if (longest) {
    o.file = temp_path("longest.$$$");
    std::ofstream(o.file, std::ios::binary) << longest_program();
  }
  return o;
}

// args: the program (0 the sample, 1 the longest); the GIF's scale (4 the
// board window pixel for pixel; 0 no GIF); the recorder's workers (-1 as
// the program has them, through --gif; 0 the recorder of the run set up
// alike with no workers, every picture encoded by the caller).
void recorded_preview(benchmark::State& state) {
  const bool longest = state.range(0) == 1;
  const int scale = static_cast<int>(state.range(1));
  const int workers = static_cast<int>(state.range(2));
  app::options o = preview_of(longest);
  const std::string gif = temp_path("show.gif");
  if (scale > 0 && workers < 0) o.gif = gif;
  if (scale > 0) o.scale = scale;

  double wall_s = 0, cpu_s = 0;
  int64_t board_ms = 0;
  int presents = 0;
  long peak = 0;
  for (auto _ : state) {
    reset_all();
    host::Headless hh;
    reset_peak();
    std::ostringstream err;
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_s();
    std::unique_ptr<gfx::gif_recorder> rec;
    if (scale > 0 && workers >= 0) {
      const app::area& w = app::layout::board_window;
      gfx::gif_view view{w.x1, w.y1, w.x2, w.y2};
      if (scale < 4) view.cell_px = 4, view.dot_px = scale;
      rec = std::make_unique<gfx::gif_recorder>(gif, view, workers);
      hh.on_present = [&](const gfx::Frame& f, int64_t t) { rec->add(f, t); };
    }
    const int status = app::run_headless(o, hh, err);
    const bool written = !rec || rec->finish(hh.now_ms());
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu_s += process_cpu_s() - c0;
    host::set_current(nullptr);
    peak = std::max(peak, peak_kib());
    if (status != 0 || !written) {
      state.SkipWithError(("the run failed: " + err.str()).c_str());
      break;
    }
    board_ms = hh.now_ms();
    presents = hh.presents;
  }
  const double wall_ms = 1000 * wall_s / static_cast<double>(state.iterations());
  struct stat st {};
  state.counters["board_s"] = static_cast<double>(board_ms) / 1000;
  state.counters["cpu_ms"] = 1000 * cpu_s / static_cast<double>(state.iterations());
  state.counters["x_real_time"] = static_cast<double>(board_ms) / wall_ms;
  state.counters["us_per_present"] = 1000 * wall_ms / presents;
  state.counters["presents"] = presents;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["gif_MB"] =
      scale > 0 && stat(gif.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
  state.SetLabel(std::string(longest ? "longest" : "demo") +
                 (scale == 0 ? ", no GIF" : ", scale " + std::to_string(scale)) +
                 (scale > 0 && workers == 0 ? ", no workers" : ""));
  std::remove(gif.c_str());
  if (longest) std::remove(o.file.c_str());
}
BENCHMARK(recorded_preview)
    ->ArgNames({"long", "scale", "workers"})
    ->ArgsProduct({{0, 1}, {0, 4, 1}, {-1}})
    ->ArgsProduct({{0, 1}, {4, 1}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::spread);

// The encoder alone on pictures of the board window of the longest program,
// 512 x 64 pixels of dots in double height, each one dot further left than
// the one before.
void encode_board_window(benchmark::State& state) {
  app::options o = preview_of(true);
  reset_all();
  host::Headless hh;
  constexpr int first = 20000, count = 256;  // presents well into the running text
  std::vector<std::vector<uint8_t>> pictures;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    if (hh.presents < first || pictures.size() == count) return;
    std::vector<uint8_t> px(512 * 64);
    for (int y = 0; y < 64; ++y)
      std::copy_n(f.px.begin() + (404 + y) * gfx::screen_w + 20, 512, px.begin() + y * 512);
    if (pictures.empty() || px != pictures.back()) pictures.push_back(std::move(px));
  };
  std::ostringstream err;
  (void)app::run_headless(o, hh, err);
  host::set_current(nullptr);
  std::remove(o.file.c_str());
  if (pictures.size() < count) {
    state.SkipWithError("too few pictures");
    return;
  }
  gfx::gif_encoder enc;
  gfx::gif_colours colours{};
  std::vector<uint8_t> out;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    out.clear();
    enc.image(out, pictures[i].data(), 512, 0, 0, 512, 64, colours);
    bytes += out.size();
    i = (i + 1) % count;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encode_board_window)->Unit(benchmark::kMicrosecond)->Apply(bench::spread);

// One add() of the recorder drawing the board window as LEDs of 8 pixels
// (a picture of 1024 x 128), on frames of the longest program in double
// height, into /dev/null by the caller alone. args: 0 the same frame every
// time (the tiles drawn and the picture compared); 1 each frame the next one,
// one dot further left (the picture before encoded too).
void add_leds_frame(benchmark::State& state) {
  const bool moving = state.range(0) == 1;
  app::options o = preview_of(true);
  reset_all();
  host::Headless hh;
  constexpr int first = 20000, count = 64;
  std::vector<gfx::Frame> frames;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    if (hh.presents >= first && frames.size() < count) frames.push_back(f);
  };
  std::ostringstream err;
  (void)app::run_headless(o, hh, err);
  host::set_current(nullptr);
  std::remove(o.file.c_str());
  if (frames.size() < count) {
    state.SkipWithError("too few frames");
    return;
  }
  const app::area& w = app::layout::board_window;
  gfx::gif_recorder rec(host::unique_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
                        {w.x1, w.y1, w.x2, w.y2, 4, 8, gfx::gif_look::leds}, 0);
  size_t i = 0;
  int64_t t = 0;
  for (auto _ : state) {
    rec.add(frames[i], t);
    t += 30;
    if (moving) i = (i + 1) % count;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(moving ? "each frame the next" : "the same frame");
  if (!rec.finish(t)) state.SkipWithError("the recording failed");
}
BENCHMARK(add_leds_frame)
    ->ArgName("moving")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
