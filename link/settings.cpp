#include "link/settings.h"

#include <cstdlib>

#include "link/access.h"
#include "link/port_state.h"

namespace lnk {

namespace {

// A device setting that is set must name something.
bool read_device(const char* name, std::string& into, std::string& error) {
  const char* v = std::getenv(name);
  if (!v) return true;
  if (!*v) {
    error = std::string(name) + " is set but empty; name the serial device, or unset it.";
    return false;
  }
  into = v;
  return true;
}

}  // namespace

bool read_settings(std::string& error) {
  access_code code = acc.parol_dostupa;
  if (const char* v = std::getenv("TABLO_ACCESS_CODE"); v && !code.set(v)) {
    error = "TABLO_ACCESS_CODE must be exactly four digits 0-9.";
    return false;
  }
  std::string com1 = port.com1, com2 = port.com2;
  if (!read_device("TABLO_COM1", com1, error) || !read_device("TABLO_COM2", com2, error))
    return false;
  acc.parol_dostupa = code;
  port.com1 = com1;
  port.com2 = com2;
  return true;
}

std::string config_override;

std::string settings_file() {
  if (!config_override.empty()) return config_override;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    return std::string(x) + "/tablo/tablo.toml";
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    return std::string(h) + "/.config/tablo/tablo.toml";
  return {};
}

bool com_from_environment(int n) {
  const char* v = std::getenv(n == 1 ? "TABLO_COM1" : "TABLO_COM2");
  return v && *v;
}

std::string settings_help() {
  return R"(Settings (environment variables):
  TABLO_ACCESS_CODE  the four-digit access code asked before writing to the
                     board or saving a file (the factory code when not set)
  TABLO_COM1         the serial device behind COM1 (default /dev/ttyS0)
  TABLO_COM2         the serial device behind COM2 (default /dev/ttyS1)
)";
}

}  // namespace lnk
