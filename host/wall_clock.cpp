#include "host/wall_clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace host {

int64_t real_wall_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

local_time to_local(int64_t wall_ms) {
  // tzset() again costs a comparison of TZ with the value it last read, and
  // lets a TZ set meanwhile count.
  ::tzset();
  // Floor division: a time before the epoch still falls in its own second.
  int64_t s = wall_ms / 1000;
  if (wall_ms % 1000 < 0) --s;
  const time_t t = static_cast<time_t>(s);
  tm b{};
  ::localtime_r(&t, &b);
  local_time l;
  l.year = b.tm_year + 1900;
  l.month = b.tm_mon + 1;
  l.day = b.tm_mday;
  l.hour = b.tm_hour;
  l.minute = b.tm_min;
  l.second = b.tm_sec;
  l.weekday = (b.tm_wday + 6) % 7;
  l.yearday = b.tm_yday;
  l.utc_offset_s = static_cast<int>(b.tm_gmtoff);
  l.summer = b.tm_isdst > 0;
  return l;
}

void reload_zone() {
  // The C library reads the zone again only when TZ reads otherwise than
  // the last time: make it read another for a moment.
  const char* tz = std::getenv("TZ");
  const std::string was = tz ? tz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  if (tz)
    ::setenv("TZ", was.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

clock_set_watch::clock_set_watch()
    : fd_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
  arm();
}

void clock_set_watch::arm() {
  if (!fd_) return;
  itimerspec far{};
  far.it_value.tv_sec = static_cast<time_t>(real_wall_ms() / 1000) + 10L * 365 * 24 * 3600;
  ::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
}

bool clock_set_watch::take() {
  if (!fd_) return false;
  uint64_t n = 0;
  const ssize_t r = ::read(fd_.get(), &n, sizeof n);
  // A cancelled timer reads ECANCELED; it must be armed again to tell the
  // next setting.
  if (r < 0 && errno == ECANCELED) {
    arm();
    return true;
  }
  if (r == static_cast<ssize_t>(sizeof n)) arm();  // ten years passed
  return false;
}

}  // namespace host
