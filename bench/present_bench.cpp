// The conversion of a frame to window pixels, done at every present.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "host/present.h"

namespace {

void to_argb(benchmark::State& state) {
  auto frame = std::make_unique<gfx::Frame>();
  for (size_t i = 0; i < frame->px.size(); ++i)
    frame->px[i] = static_cast<uint8_t>(i * 37 + i / 640);
  std::vector<uint32_t> out(frame->px.size());
  for (auto _ : state) {
    host::to_argb(*frame, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frame->px.size());
  state.SetBytesProcessed(state.iterations() * frame->px.size() * sizeof(uint32_t));
}
BENCHMARK(to_argb);

}  // namespace

BENCHMARK_MAIN();
