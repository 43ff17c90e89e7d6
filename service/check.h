// tablo serve --check: for every board of the settings, what its plan makes
// it show now, whether that program loads, and when that next changes; and
// the access code's file the service reads (never the code).
#pragma once

#include <cstdint>
#include <ostream>

namespace service {

// Writes the report of the boards of the settings (lnk::boards with
// lnk::plans, as read_settings left them) as of wall_ms, one block a board,
// then the code file. Every program of a plan is loaded as of wall_ms;
// false when one does not load.
bool check_plans(std::ostream& out, int64_t wall_ms);

}  // namespace service
