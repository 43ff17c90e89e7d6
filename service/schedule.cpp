#include "service/schedule.h"

namespace service {

// A first form that knows only the default program.
showing what_shows(const lnk::board_plan& plan, int64_t) {
  showing s;
  s.program = plan.program;
  s.text = plan.text;
  return s;
}

}  // namespace service
