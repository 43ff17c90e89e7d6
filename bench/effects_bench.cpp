// The preview's drawing cost: the whole sample program data/demo.$$$ played
// headlessly, where the waits cost nothing, so the measured time is the
// drawing alone. It is set against the sum of the waits the run makes, the
// time the same run stands on a real screen; the goal is below 1 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "effects/effects.h"
#include "effects/player.h"
#include "files/core/program_io.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/headless.h"

namespace {

std::string demo_program() {
  std::vector<uint8_t> p;
  (void)files::read_program(host::data_file("demo.$$$"), p);
  return {p.begin(), p.end()};
}

void play_demo(benchmark::State& state) {
  std::string error;
  if (!board::read_fonts(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string p = demo_program();
  if (p.empty()) {
    state.SkipWithError("demo.$$$ not found");
    return;
  }
  host::Headless hh;
  host::set_current(&hh);
  int64_t waits_ms = 0;
  double drawing_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx::reset();
    board::prog = {};
    board::brd = {};
    board::set_font(0);
    editor::view = {};
    std::copy(p.begin(), p.end(), board::prog.text_buf.begin());
    board::prog.xvost = static_cast<int16_t>(p.size() - 1);
    editor::open_program();
    const int64_t t0 = hh.now_ms();
    state.ResumeTiming();

    const auto w0 = std::chrono::steady_clock::now();
    effects::imitat(editor::preview_cursor());
    drawing_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    waits_ms = hh.now_ms() - t0;
  }
  host::set_current(nullptr);
  const double drawing_ms = 1000 * drawing_s / static_cast<double>(state.iterations());
  state.counters["waits_ms"] = static_cast<double>(waits_ms);
  state.counters["drawing_ms"] = drawing_ms;
  state.counters["drawing_%"] = 100 * drawing_ms / static_cast<double>(waits_ms);
  state.SetLabel(std::to_string(p.size()) + " bytes");
}
BENCHMARK(play_demo)->Unit(benchmark::kMillisecond)->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
