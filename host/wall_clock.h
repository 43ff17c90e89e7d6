// The wall clock as the machine keeps it: the time of day in UTC and in the
// local zone, and the event that tells that it was set. The hosts' wall_ms()
// and clock_set_fd() stand on it; the fields of a program text and the
// service's schedule read local times through it.
#pragma once

#include <cstdint>

#include "host/file_io.h"

namespace host {

// CLOCK_REALTIME in milliseconds since 1970-01-01 00:00 UTC.
int64_t real_wall_ms();

// A wall time in the local zone, to the second.
struct local_time {
  int year = 1970;
  int month = 1;         // 1 .. 12
  int day = 1;           // 1 .. 31
  int hour = 0;          // 0 .. 23
  int minute = 0;        // 0 .. 59
  int second = 0;        // 0 .. 60
  int weekday = 3;       // 0 Monday .. 6 Sunday
  int yearday = 0;       // 0 .. 365
  int utc_offset_s = 0;  // local time less UTC, in seconds
  bool summer = false;   // summer time is in force
};

// The local time of a wall time (milliseconds since the epoch, UTC) in the
// process's zone: TZ, else /etc/localtime.
local_time to_local(int64_t wall_ms);

// Reads the zone anew: after TZ or /etc/localtime changed. The C library
// reads it once; this makes it read it again.
void reload_zone();

// Watches the wall clock for being set: a timer on CLOCK_REALTIME armed far
// ahead with TFD_TIMER_CANCEL_ON_SET, which the kernel cancels whenever the
// clock is set (settimeofday, NTP stepping it, the end of a suspend). fd()
// becomes readable then; take() reads the event and arms the timer again.
class clock_set_watch {
 public:
  clock_set_watch();
  int fd() const { return fd_.get(); }
  // Whether the clock was set since the last call; never blocks.
  bool take();

 private:
  void arm();
  unique_fd fd_;
};

}  // namespace host
