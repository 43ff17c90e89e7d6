#include "service/schedule.h"

#include <algorithm>
#include <vector>

#include "host/wall_clock.h"

namespace service {

namespace {

constexpr int64_t day_s = 24 * 3600;
constexpr int64_t never = std::numeric_limits<int64_t>::max();

// Days since 1970-01-01 of a day of the (proleptic Gregorian) calendar.
int64_t day_number(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t day_number(const lnk::civil_date& d) { return day_number(d.year, d.month, d.day); }

// 0 Monday .. 6 Sunday: 1970-01-01 was a Thursday.
int weekday(int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

int offset_at(int64_t utc_s) { return host::to_local(utc_s * 1000).utc_offset_s; }

// The local zone's offsets over a stretch of days, found once: the offset
// at the start of each UTC day, and where it changes between two of them,
// the second it changes at. Local times then turn into instants by
// arithmetic alone.
class zone_map {
 public:
  // The local days first .. last (days since the epoch), a day more each side.
  zone_map(int64_t first, int64_t last) {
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

  // The first instant (UTC seconds) whose local time (seconds since the
  // local epoch) is local or later: in an hour that summer time skips, the
  // instant of the change; in one it repeats, its first occurrence.
  int64_t first_at_or_after(int64_t local) const {
    for (size_t i = 0; i < spans_.size(); ++i) {
      const span& s = spans_[i];
      if (i > 0 && local < s.from_s + s.offset_s) return s.from_s;
      if (i + 1 == spans_.size() || local < spans_[i + 1].from_s + s.offset_s)
        return local - s.offset_s;
    }
    return local;  // not reached: the last span runs on
  }

 private:
  struct span {
    int64_t from_s;  // the first instant of the offset, UTC seconds
    int offset_s;    // local time less UTC
  };
  std::vector<span> spans_;
};

// One time an entry holds, [from_ms, to_ms) of wall time.
struct occurrence {
  int64_t from_ms, to_ms;
  int entry;
};

// The days a scan looks at: the windows that start from two days before its
// first day (a window is 24 hours long at most, 25 over a change of summer
// time) to the last.
constexpr int64_t scan_before = 2, scan_days = 10;

class scan {
 public:
  explicit scan(const lnk::board_plan& plan) : plan_(plan) {
    for (const lnk::schedule_entry& e : plan.entries) {
      range r;
      if (e.first_day) {
        r.first = day_number(*e.first_day);
        edges_.push_back(r.first);
      }
      if (e.last_day) {
        r.last = day_number(*e.last_day);
        edges_.push_back(r.last + 1);
      }
      ranges_.push_back(r);
    }
  }

  // Every time an entry holds that starts on the days first - scan_before
  // .. first + scan_days - 1; until() is the first instant that a window
  // starting later may hold.
  void look_at(int64_t first) {
    const zone_map zone(first - scan_before, first + scan_days);
    occ_.clear();
    for (size_t i = 0; i < plan_.entries.size(); ++i) {
      const lnk::schedule_entry& e = plan_.entries[i];
      for (int64_t d = first - scan_before; d < first + scan_days; ++d) {
        if (!(e.days >> weekday(d) & 1) || d < ranges_[i].first || d > ranges_[i].last) continue;
        const int64_t to_day = e.to_min <= e.from_min ? d + 1 : d;
        const int64_t from = zone.first_at_or_after(d * day_s + e.from_min * 60) * 1000;
        const int64_t to = zone.first_at_or_after(to_day * day_s + e.to_min * 60) * 1000;
        if (from < to) occ_.push_back({from, to, static_cast<int>(i)});
      }
    }
    start_ms_ = zone.first_at_or_after(first * day_s) * 1000;
    until_ms_ = zone.first_at_or_after((first + scan_days) * day_s) * 1000;
  }

  // The entry that holds at t: the highest priority, of equals the first; -1 for none.
  int winner(int64_t t) const {
    int best = -1;
    for (const occurrence& o : occ_) {
      if (t < o.from_ms || t >= o.to_ms) continue;
      const int p = plan_.entries[o.entry].priority;
      if (best < 0 || p > plan_.entries[best].priority ||
          (p == plan_.entries[best].priority && o.entry < best))
        best = o.entry;
    }
    return best;
  }

  // The first instant after after_ms and before until() at which another
  // entry than was holds; never when there is none.
  int64_t change_after(int64_t after_ms, int was) const {
    std::vector<int64_t> at;
    at.reserve(2 * occ_.size());
    for (const occurrence& o : occ_)
      for (const int64_t t : {o.from_ms, o.to_ms})
        if (t > after_ms && t < until_ms_) at.push_back(t);
    std::sort(at.begin(), at.end());
    for (const int64_t t : at)
      if (winner(t) != was) return t;
    return never;
  }

  int64_t start_ms() const { return start_ms_; }
  int64_t until_ms() const { return until_ms_; }

  // The last day at or before day on which an entry's date range begins or
  // ends (the day after its last); min for none.
  int64_t edge_at_or_before(int64_t day) const {
    int64_t a = std::numeric_limits<int64_t>::min();
    for (const int64_t e : edges_)
      if (e <= day) a = std::max(a, e);
    return a;
  }
  // The first such day after day; max for none.
  int64_t edge_after(int64_t day) const {
    int64_t e = never;
    for (const int64_t x : edges_)
      if (x > day) e = std::min(e, x);
    return e;
  }

 private:
  struct range {
    int64_t first = std::numeric_limits<int64_t>::min(), last = never;  // days since the epoch
  };
  const lnk::board_plan& plan_;
  std::vector<range> ranges_;
  std::vector<int64_t> edges_;
  std::vector<occurrence> occ_;
  int64_t start_ms_ = 0, until_ms_ = 0;
};

}  // namespace

showing what_shows(const lnk::board_plan& plan, int64_t wall_ms) {
  showing s;
  s.program = plan.program;
  s.text = plan.text;
  if (plan.entries.empty()) return s;

  scan sc(plan);
  const host::local_time now = host::to_local(wall_ms);
  int64_t first = day_number(now.year, now.month, now.day);
  sc.look_at(first);
  s.entry = sc.winner(wall_ms);
  if (s.entry >= 0) {
    s.program = plan.entries[s.entry].program;
    s.text = plan.entries[s.entry].text;
  }

  // Scan ten days at a time. Between two days on which a date range begins
  // or ends the schedule repeats week by week, so a scan that saw a whole
  // week of those days without a change sees none up to the next such day,
  // however far ahead: the next scan starts there. Each scan starts on a
  // later one of those days, so there are at most as many scans as days.
  int64_t after = wall_ms;
  for (size_t round = 0; round <= 2 * plan.entries.size() + 1; ++round) {
    s.next_change_ms = sc.change_after(after, s.entry);
    if (s.next_change_ms != never) return s;
    const int64_t last = first + scan_days - 1;
    const int64_t edge = sc.edge_at_or_before(last);
    if (edge == std::numeric_limits<int64_t>::min() || edge <= first + 1) {
      first = sc.edge_after(last);
      if (first == never) return s;
    } else {
      first = edge;
    }
    sc.look_at(first);
    after = std::max(wall_ms, sc.start_ms() - 1);
  }
  return s;
}

}  // namespace service
