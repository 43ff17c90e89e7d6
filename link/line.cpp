#include "link/line.h"

#include "link/termios_line.h"

namespace lnk {

namespace {
Line* chosen = nullptr;
}

Line& line() {
  static TermiosLine termios;
  return chosen ? *chosen : termios;
}

void set_line(Line* l) { chosen = l; }

}  // namespace lnk
