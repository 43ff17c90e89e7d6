// The kit's hot paths: a full editor-window text redraw, the running-text band
// scroll and the cursor's 9 x 9 block save and restore.
#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "gfx/kit.h"

namespace {

gfx::Font distinct_font() {
  gfx::Font f;
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 8; ++r) f.data[16 * c + r] = static_cast<uint8_t>(c * 37 + r * 11 + 5);
  return f;
}

// 31 rows of 50 cells drawn one character at a time, as the editor draws them.
void text_redraw_1550_cells(benchmark::State& state) {
  gfx::reset();
  const gfx::Font font = distinct_font();
  gfx::fontset(font);
  for (auto _ : state) {
    for (int r = 0; r < 31; ++r) {
      for (int c = 0; c < 50; ++c) {
        const char ch = static_cast<char>(32 + (r * 50 + c) % 224);
        gfx::drwstring(gfx::mode::set, 15, 7, std::string_view(&ch, 1), 50 + 8 * c, 50 + 10 * r);
      }
    }
    benchmark::DoNotOptimize(gfx::screen.px.data());
  }
  state.SetItemsProcessed(state.iterations() * 1550);
}
BENCHMARK(text_redraw_1550_cells)->Apply(bench::spread);

// One step of running text: the board band moves left by one dot.
void band_scroll_left(benchmark::State& state) {
  gfx::reset();
  for (int i = 0; i < gfx::screen_w * gfx::screen_h; ++i)
    gfx::screen.px[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    gfx::scrolllt(20, 404, 532, 436, 4, 0);
    benchmark::DoNotOptimize(gfx::screen.px.data());
  }
}
BENCHMARK(band_scroll_left)->Apply(bench::spread);

// The editor cursor: save the cell under it, later put it back.
void cursor_block_get_put(benchmark::State& state) {
  gfx::reset();
  gfx::RasterBlock block;
  for (auto _ : state) {
    gfx::blkget(200, 150, 208, 158, block);
    gfx::blkput(gfx::mode::set, 200, 150, block);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(cursor_block_get_put)->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
