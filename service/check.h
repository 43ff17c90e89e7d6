// tablo serve --check: the settings' boards and what each should show.
#pragma once

#include <cstdint>
#include <ostream>

namespace service {

// Prints, for each board of the settings that has a plan, what it should
// show at wall_ms; false when a board's program cannot be made.
bool check_plans(std::ostream& out, int64_t wall_ms);

}  // namespace service
