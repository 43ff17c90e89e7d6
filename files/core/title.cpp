#include "files/core/title.h"

#include <string_view>

#include "files/core/names.h"
#include "host/cp866.h"

namespace files {

namespace {

// The name with every byte that is no UTF-8 (or a control character) as
// unshown.
std::string readable(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t before = name.size();
    char32_t cp = cp866::next_code_point(name);
    if ((cp == 0xFFFD && before - name.size() == 1) || cp < 0x20 || cp == 0x7F) cp = unshown;
    cp866::put_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string window_title(const file_state& f) {
  const std::string name =
      f.path.empty() ? "noname" + std::string(program_ext) : readable(last_part(f.path));
  return (f.yes_edit == 1 ? "* " : "") + name + " — ТАБЛО";
}

}  // namespace files
