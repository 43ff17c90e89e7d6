#include "host/host.h"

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

}  // namespace host
