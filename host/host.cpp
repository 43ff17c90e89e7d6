/*
 * Holds one unowned host pointer for each thread, and gives Host a wait built from poll, now_ms
 * and sleep_until.
 */
#include "host/host.h"

#include <poll.h>

#include <cassert>

#include "host/wall_clock.h"

namespace host {

namespace {
thread_local Host* the_host = nullptr;  // this thread's
}

Host& current() {
  assert(the_host != nullptr);
  return *the_host;
}

void set_current(Host* h) { the_host = h; }

Host* current_or_null() { return the_host; }

int64_t Host::wall_ms() { return real_wall_ms(); }

int Host::wait_on(pollfd* fds, size_t n, int64_t until_ms) {
  int ready = ::poll(fds, static_cast<nfds_t>(n), 0);
  // A failed poll counts as nothing ready, so the wait still runs to until_ms.
  if (ready < 0) ready = 0;
  if (ready == 0 && until_ms > now_ms()) sleep_until(until_ms);
  return ready;
}

}  // namespace host
