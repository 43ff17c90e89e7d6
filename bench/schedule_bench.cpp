// What 64 boards should show and when that next changes, as the service
// asks at each wake: each board with a plan of four entries (weekday
// evenings past midnight, the weekend, a holiday's date range and a short
// window of a higher priority), in a zone with summer time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/stats.h"
#include "link/config_file.h"
#include "service/schedule.h"

namespace {

lnk::schedule_entry entry(const std::string& program, uint8_t days, int from, int to,
                          int priority = 0) {
  lnk::schedule_entry e;
  e.program = program;
  e.days = days;
  e.from_min = from;
  e.to_min = to;
  e.priority = priority;
  return e;
}

std::vector<lnk::board_plan> plans(int boards) {
  std::vector<lnk::board_plan> v;
  for (int b = 0; b < boards; ++b) {
    const std::string d = "/etc/tablo/board" + std::to_string(b) + "/";
    lnk::board_plan p{d + "open.txt", false, {}};
    p.entries.push_back(entry(d + "closed.txt", 0x1F, 18 * 60 + b % 60, 9 * 60));
    p.entries.push_back(entry(d + "weekend.txt", 0x60, 0, 24 * 60));
    lnk::schedule_entry holiday = entry(d + "holiday.txt", 0x7F, 0, 24 * 60, 5);
    holiday.first_day = lnk::civil_date{2026, 12, 24};
    holiday.last_day = lnk::civil_date{2027, 1, 8};
    p.entries.push_back(holiday);
    p.entries.push_back(entry(d + "lunch.txt", 0x1F, 12 * 60, 13 * 60, 10));
    v.push_back(std::move(p));
  }
  return v;
}

// state.range(0): 0 a Thursday afternoon in March; 1 the same in June,
// months before the holiday's range, whose start the scan jumps to.
void what_64_boards_show(benchmark::State& state) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  const std::vector<lnk::board_plan> all = plans(64);
  // 2026-03-26 15:00 UTC, and 2026-06-25 13:00 UTC.
  const int64_t wall_ms = state.range(0) == 0 ? 1774537200000 : 1782392400000;
  int64_t sum = 0;
  for (auto _ : state) {
    for (const lnk::board_plan& p : all) sum += service::what_shows(p, wall_ms).next_change_ms;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(what_64_boards_show)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Apply(bench::spread);

}  // namespace

BENCHMARK_MAIN();
