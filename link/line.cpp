#include "link/line.h"

#include "link/device_line.h"

namespace lnk {

namespace {
Line* chosen = nullptr;
}

Line& line() {
  static DeviceLine device;
  return chosen ? *chosen : device;
}

void set_line(Line* l) { chosen = l; }

}  // namespace lnk
