// The spread of a benchmark over its repetitions, beside Google Benchmark's
// own mean, median, standard deviation and coefficient of variation: the
// least and the most of them. So
//   BENCH --benchmark_repetitions=N --benchmark_report_aggregates_only=true
// prints each figure as its median with its range (NAME_median, NAME_min,
// NAME_max; counters alike), which scripts/bench reads.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
inline double most(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// For ->Apply(bench::spread) on a benchmark's registration.
inline void spread(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", least)->ComputeStatistics("max", most);
}

}  // namespace bench
