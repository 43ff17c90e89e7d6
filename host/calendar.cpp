#include "host/calendar.h"

#include <limits>

#include "host/wall_clock.h"

namespace host {

namespace {

constexpr int64_t day_s = 24 * 3600;

int offset_at(int64_t utc_s) { return to_local(utc_s * 1000).utc_offset_s; }

}  // namespace

int64_t day_number(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

civil_day civil_of(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// 1970-01-01 was a Thursday.
int weekday_of(int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

int days_in_month(int64_t y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The offset at the start of each UTC day, a day more each side, and where
// it changes between two of them, the second it changes at.
zone_map::zone_map(int64_t first, int64_t last) {
  int64_t at = (first - 2) * day_s;
  int off = offset_at(at);
  spans_.push_back({std::numeric_limits<int64_t>::min(), off});
  for (int64_t day = first - 1; day <= last + 2; ++day) {
    const int64_t next = day * day_s;
    const int next_off = offset_at(next);
    if (next_off != off) {
      // The first second of the new offset.
      int64_t lo = at, hi = next;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (offset_at(mid) == off ? lo : hi) = mid;
      }
      spans_.push_back({hi, next_off});
    }
    at = next;
    off = next_off;
  }
}

// In an hour that summer time skips, the instant of the change; in one it
// repeats, its first occurrence.
int64_t zone_map::first_at_or_after(int64_t local) const {
  for (size_t i = 0; i < spans_.size(); ++i) {
    const span& s = spans_[i];
    if (i > 0 && local < s.from_s + s.offset_s) return s.from_s;
    if (i + 1 == spans_.size() || local < spans_[i + 1].from_s + s.offset_s)
      return local - s.offset_s;
  }
  return local;  // not reached: the last span runs on
}

int64_t wall_of_local(int64_t year, int month, int day, int hour, int minute) {
  const int64_t n = day_number(year, month, day);
  return zone_map(n, n).first_at_or_after(n * day_s + hour * 3600 + minute * 60) * 1000;
}

}  // namespace host
