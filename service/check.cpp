#include "service/check.h"

#include "board/program.h"
#include "fields/fields.h"
#include "host/shown.h"
#include "link/settings.h"
#include "service/schedule.h"

namespace service {

// A first form: each board, its port and the program it should show.
bool check_plans(std::ostream& out, int64_t wall_ms) {
  bool ok = true;
  for (const auto& [name, plan] : lnk::plans) {
    const std::string* port = lnk::board_port(name);
    out << name << ": port " << (port ? host::shown_name(*port) : std::string("none")) << "\n";
    const showing s = what_shows(plan, wall_ms);
    if (s.program.empty()) {
      out << "  shows nothing\n";
      continue;
    }
    const fields::loaded l = fields::load(s.program, s.text, {wall_ms, {}}, ::board::capacity);
    out << "  shows " << host::shown_name(s.program) << "\n";
    if (!l.error.empty()) {
      out << "  " << l.error << "\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace service
