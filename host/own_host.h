// While it lives, the system runs on a headless host of its own: the waits on
// a real line are real and its clock follows them, a preview runs on its
// virtual clock. The host set before comes back afterwards.
#pragma once

#include "host/headless.h"
#include "host/host.h"

namespace host {

class own_host {
 public:
  // The wall clock is the one of the host before, where there is one (a test
  // sets the time so).
  own_host() : before_(current_or_null()) {
    if (before_) hh_.set_wall(before_->wall_ms(), false);
    set_current(&hh_);
  }
  ~own_host() { set_current(before_); }
  own_host(const own_host&) = delete;
  own_host& operator=(const own_host&) = delete;

  Headless& hh() { return hh_; }

 private:
  Headless hh_;
  Host* before_;
};

}  // namespace host
