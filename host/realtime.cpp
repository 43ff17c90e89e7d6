#include "host/realtime.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace host {

int64_t Realtime::now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Realtime::sleep_until(int64_t t_ms) {
  const timespec at{static_cast<time_t>(t_ms / 1000), static_cast<long>(t_ms % 1000) * 1000000};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

int Realtime::wait_on(pollfd* fds, size_t n, int64_t until_ms) {
  for (;;) {
    const int64_t now = now_ms();
    // A whole millisecond more: poll() rounds down, and waking a moment
    // before the time would only wait again.
    const int64_t left = until_ms > now ? until_ms - now + 1 : 0;
    const int timeout =
        until_ms == INT64_MAX ? -1 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready >= 0) {
      if (ready > 0 || now_ms() >= until_ms) return ready;
      continue;  // a wait cut at INT_MAX
    }
    if (errno != EINTR) return 0;
  }
}

}  // namespace host
