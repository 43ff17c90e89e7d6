#include "cli/complete.h"

#include <span>
#include <string>
#include <string_view>

#include "cli/status.h"
#include "host/file_io.h"
#include "host/l10n.h"
#include "link/settings.h"

namespace cli {

namespace {

// A name that a line of its own carries whole: no control character (a line
// end would make two names of it). Such a name cannot be typed after
// --port either.
bool one_line(std::string_view name) {
  for (const unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7f) return false;
  return !name.empty();
}

std::string board_lines() {
  std::string error;
  if (!lnk::read_settings(error)) return {};
  std::string out;
  for (const auto& [name, port] : lnk::boards)  // a map: sorted by name
    if (one_line(name)) out += name + "\n";
  return out;
}

}  // namespace

int run_complete(int argc, const char* const* argv, const console& c) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  bool known = what == "boards";
  if (known && argc == 4 && std::string_view(argv[2]) == "--config")
    lnk::config_override = argv[3];
  else if (argc != 2)
    known = false;
  if (!known) {
    *c.err << l10n::tr(
                  "tablo --complete: the one list it tells is \"boards\" (the shell's "
                  "completion asks for it)")
           << "\n";
    return code(status::usage);
  }
  const std::string text = board_lines();
  (void)host::write_all(c.out_fd, std::span<const uint8_t>(
                                      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return code(status::done);
}

}  // namespace cli
