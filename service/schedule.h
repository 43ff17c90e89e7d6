// What a board should show now, by its plan: the highest-priority entry of
// its schedule that holds at a wall time (of equals, the first listed), else
// its default program; and when that next changes. Times of the day are the
// local zone's. An entry's window belongs to the day it starts (22:00-06:00
// on a Friday runs into Saturday morning); a boundary that falls in an hour
// skipped by summer time takes effect at the first instant after it, one in
// an hour repeated at its first occurrence.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "link/config_file.h"

namespace service {

// A time that never comes: no change ahead.
inline constexpr int64_t never = std::numeric_limits<int64_t>::max();

struct showing {
  int entry = -1;       // the index of the entry that holds; -1 for the default program
  std::string program;  // its program's file; "" when nothing is to be shown
  bool text = false;    // taken as readable text even without the header line
  int64_t next_change_ms = std::numeric_limits<int64_t>::max();  // wall time; max for never
};

// What plan shows at wall_ms (milliseconds since the epoch, UTC).
showing what_shows(const lnk::board_plan& plan, int64_t wall_ms);

}  // namespace service
