// One keystroke's work in a full program: the editor redraws the whole
// window after every change. One step of the undo history at its limit.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/stats.h"
#include "board/fonts.h"
#include "board/program.h"
#include "editor/edit.h"
#include "editor/history.h"
#include "host/headless.h"
#include "host/keys.h"

namespace {

void setup_full_program() {
  board::prog = {};
  for (int i = 0; i < board::capacity; ++i)
    board::prog.text_buf[i] = static_cast<uint8_t>(32 + (i * 7) % 224);
  board::prog.xvost = board::capacity - 1;
  std::string error;
  if (!board::read_fonts(error)) board::fonts = {};
  board::load_font();
}

// Keys typed over a full program in replace mode, each followed by the full
// redraw of the window, the free-space counter and the cursor.
void keystroke_full_program(benchmark::State& state) {
  setup_full_program();
  const int keys = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    host::Headless hh;
    host::set_current(&hh);
    for (int i = 0; i < keys; ++i) hh.script({{i % 2 ? key::right : 'x', 0}});
    hh.script({{key::home, 0}, {key::esc, 0}});
    state.ResumeTiming();
    editor::edit();
  }
  state.SetItemsProcessed(state.iterations() * keys);
  // The time of one key: the keys a second, inverted (printed as 34.6us).
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations() * keys),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  host::set_current(nullptr);
}
BENCHMARK(keystroke_full_program)->Unit(benchmark::kMillisecond)->Apply(bench::spread);

// A change of one byte made a step when the history holds its most steps
// already: the oldest goes as the new one comes.
void history_step_at_the_limit(benchmark::State& state) {
  board::prog = {};
  board::prog.text_buf[0] = 'a';
  editor::history::reset(true);
  size_t i = 0;
  auto change = [&] {
    const editor::place from = editor::history::before();
    board::put_byte(0, i++ % 2 ? 'a' : 'b');
    editor::history::after(from);
  };
  while (editor::hist.steps.size() < editor::history::most_steps) change();
  for (auto _ : state) change();
  if (editor::hist.steps.size() != editor::history::most_steps)
    state.SkipWithError("the history is not at its limit");
  editor::history::reset(true);
}
BENCHMARK(history_step_at_the_limit)->Unit(benchmark::kMicrosecond)->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
