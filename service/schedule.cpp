#include "service/schedule.h"

#include <algorithm>
#include <vector>

#include "host/calendar.h"
#include "host/wall_clock.h"

namespace service {

namespace {

constexpr int64_t day_s = 24 * 3600;

int64_t day_number(const lnk::civil_date& d) { return host::day_number(d.year, d.month, d.day); }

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
    const host::zone_map zone(first - scan_before, first + scan_days);
    occ_.clear();
    for (size_t i = 0; i < plan_.entries.size(); ++i) {
      const lnk::schedule_entry& e = plan_.entries[i];
      for (int64_t d = first - scan_before; d < first + scan_days; ++d) {
        if (!(e.days >> host::weekday_of(d) & 1) || d < ranges_[i].first || d > ranges_[i].last)
          continue;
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
  int64_t first = host::day_number(now.year, now.month, now.day);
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
