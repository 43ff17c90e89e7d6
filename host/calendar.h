// The calendar and the local zone's offsets, as arithmetic: days of the
// (proleptic Gregorian) calendar by number, and local dates and times turned
// into wall times by the one rule that the fields and the schedule share — a
// time in an hour that summer time skips is the instant of the change, one
// in an hour told twice is its first occurrence.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// Days since 1970-01-01 of a date, and the date of such a day.
int64_t day_number(int64_t year, int month, int day);
struct civil_day {
  int64_t year;
  int month, day;
};
civil_day civil_of(int64_t day_number);
// 0 Monday .. 6 Sunday.
int weekday_of(int64_t day_number);
int days_in_month(int64_t year, int month);

// The local zone's offsets over a stretch of days, found once: local times
// then turn into instants by arithmetic alone.
class zone_map {
 public:
  // For the local days first .. last (days since the epoch).
  zone_map(int64_t first, int64_t last);
  // The first instant (UTC seconds) whose local time (seconds since the
  // local epoch, day_number * 86400 + the time of day) is local or later.
  int64_t first_at_or_after(int64_t local) const;

 private:
  struct span {
    int64_t from_s;  // the first instant of the offset, UTC seconds
    int offset_s;    // local time less UTC
  };
  std::vector<span> spans_;
};

// The wall time (milliseconds since the epoch) of a local date and time, by
// the rule above.
int64_t wall_of_local(int64_t year, int month, int day, int hour, int minute);

}  // namespace host
