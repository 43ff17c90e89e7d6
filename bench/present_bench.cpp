// A present's work on the window: finding what changed between two frames,
// and painting it at twice its size into the window's pixels.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "bench/stats.h"
#include "host/present.h"

namespace {

constexpr int k = 2;  // the window at twice the picture's size

struct scene {
  std::unique_ptr<gfx::Frame> before = std::make_unique<gfx::Frame>();
  std::unique_ptr<gfx::Frame> after = std::make_unique<gfx::Frame>();
  std::array<uint32_t, 256> lut{};
  std::vector<uint32_t> window = std::vector<uint32_t>(gfx::screen_w * k * gfx::screen_h * k);
  host::pixels out{reinterpret_cast<uint8_t*>(window.data()), gfx::screen_w* k, gfx::screen_h* k,
                   gfx::screen_w* k * 4, 4};
  scene() {
    for (size_t i = 0; i < before->px.size(); ++i)
      before->px[i] = after->px[i] = static_cast<uint8_t>(i * 37 + i / 640);
    // The board window's line scrolled by a dot: every pixel of it changes.
    for (int y = 404; y < 468; ++y)
      for (int x = 20; x < 532; ++x) after->px[y * gfx::screen_w + x] ^= 0x0C;
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = host::to_argb(after->pal[i]);
  }
};

void changed_rectangle(benchmark::State& state) {
  scene s;
  for (auto _ : state) benchmark::DoNotOptimize(host::changed(*s.before, *s.after));
}
BENCHMARK(changed_rectangle)->Apply(bench::spread);

void paint_board_window(benchmark::State& state) {
  scene s;
  const host::dirty r = host::changed(*s.before, *s.after);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host::paint(*s.after, r, host::placement{k, 0, 0}, s.lut, s.out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(paint_board_window)->Apply(bench::spread);

void paint_whole_frame(benchmark::State& state) {
  scene s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        host::paint(*s.after, host::whole_frame, host::placement{k, 0, 0}, s.lut, s.out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(paint_whole_frame)->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
