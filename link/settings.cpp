/*
 * Gathers the link's settings from the environment and the settings files into shared tables and
 * the calling thread's port. Reading works on local copies: it checks the variables, merges the
 * files from lowest to highest precedence, and writes the shared state only once nothing can fail
 * any more. The lookups by board name then read those tables. The file paths depend on
 * config_override, so it has to be set before the settings are read.
 */
#include "link/settings.h"

#include <cstdlib>

#include "host/l10n.h"
#include "link/access.h"
#include "link/port_state.h"

namespace lnk {

namespace {

// A device setting that is set must name something.
bool read_device(const char* name, std::optional<std::string>& into, std::string& error) {
  const char* v = std::getenv(name);
  // Unset is no error: into stays empty, which lets the caller fall back to the files' device.
  if (!v) return true;
  if (!*v) {
    error =
        l10n::fill(l10n::tr("{1} is set but empty; name the serial device, or unset it."), {name});
    return false;
  }
  into = v;
  return true;
}

// The settings files of this run, the lowest first, each with whether it
// must be there.
std::vector<std::pair<std::string, bool>> settings_files() {
  // A file named by --config stands alone and has to exist; the system's and the user's may both
  // be absent.
  if (!config_override.empty()) return {{config_override, true}};
  std::vector<std::pair<std::string, bool>> files{{system_settings_file(), false}};
  if (std::string user = settings_file(); !user.empty()) files.emplace_back(std::move(user), false);
  return files;
}

}  // namespace

board_table boards;
plan_table plans;
serve_settings serve;
std::optional<mqtt_settings> mqtt;
message_table messages;
std::string config_override;

bool read_settings(std::string& error, settings_notes* notes) {
  // The code is set on a copy, so that a failure further down, such as an empty TABLO_COM1, leaves
  // the one in force untouched.
  access_code code = acc.parol_dostupa;
  if (const char* v = std::getenv("TABLO_ACCESS_CODE"); v && !code.set(v)) {
    error = l10n::tr("TABLO_ACCESS_CODE must be exactly four digits 0-9.");
    return false;
  }
  std::optional<std::string> env1, env2;
  if (!read_device("TABLO_COM1", env1, error) || !read_device("TABLO_COM2", env2, error))
    return false;

  settings_notes own;
  settings_notes& told = notes ? *notes : own;
  // Cleared only once the variables have passed; when one of them is malformed, the caller's notes
  // stay as they were.
  told = {};
  config merged;
  for (const auto& [path, must_exist] : settings_files()) {
    config_read r = read_config(path, must_exist);
    for (const config_note& n : r.notes) {
      told.lines.push_back(n.text);
      // Only the first error over all files fills file, line and error; later ones are found in
      // lines alone.
      if (n.error && !told.failed) {
        told.failed = true;
        told.file = path;
        told.line = n.line;
        told.error = n.text;
      }
    }
    // A later file wins, but by different units. Boards, plans and messages merge by name: hall =
    // COM1 and gate = COM2 below, with hall = COM2 above, give COM2 for both. The serve and mqtt
    // settings are replaced whole, so a higher file's [mqtt] keeps nothing of a lower one's.
    if (r.settings.com1) merged.com1 = std::move(r.settings.com1);
    if (r.settings.com2) merged.com2 = std::move(r.settings.com2);
    for (auto& [name, p] : r.settings.boards) merged.boards.insert_or_assign(name, std::move(p));
    for (auto& [name, p] : r.settings.plans) merged.plans.insert_or_assign(name, std::move(p));
    if (r.settings.serve) merged.serve = std::move(r.settings.serve);
    if (r.settings.mqtt) merged.mqtt = std::move(r.settings.mqtt);
    for (auto& [name, m] : r.settings.messages)
      merged.messages.insert_or_assign(name, std::move(m));
  }
  if (told.failed && !notes) {
    error = told.error;
    return false;
  }

  acc.parol_dostupa = code;
  // The devices keep their present value when neither source names one, while the tables below are
  // replaced outright, so a second reading drops boards the files no longer name. As port is per
  // thread, other threads already running don't see the new devices.
  if (const auto& d = env1 ? env1 : merged.com1) port.com1 = *d;
  if (const auto& d = env2 ? env2 : merged.com2) port.com2 = *d;
  boards = std::move(merged.boards);
  plans = std::move(merged.plans);
  serve = merged.serve ? std::move(*merged.serve) : serve_settings{};
  mqtt = std::move(merged.mqtt);
  messages = std::move(merged.messages);
  return true;
}

std::string message_template(std::string_view name) {
  const auto m = messages.find(name);
  return m == messages.end() ? std::string(default_message) : m->second;
}

std::string settings_file() {
  if (!config_override.empty()) return config_override;
  // A relative directory is passed over, here and for HOME, since the path would otherwise change
  // with the working directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    return std::string(x) + "/tablo/tablo.toml";
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    return std::string(h) + "/.config/tablo/tablo.toml";
  return {};
}

std::string system_settings_file() {
  // Set but empty counts as unset here, unlike the device variables, where it is an error.
  if (const char* s = std::getenv("TABLO_SYSTEM_CONFIG"); s && *s) return s;
  return "/etc/tablo/tablo.toml";
}

bool com_from_environment(int n) {
  const char* v = std::getenv(n == 1 ? "TABLO_COM1" : "TABLO_COM2");
  return v && *v;
}

// The pointer leads into boards, so it must not be kept across another read_settings, which
// replaces the table.
const std::string* board_port(std::string_view name) {
  const auto it = boards.find(name);
  return it == boards.end() ? nullptr : &it->second;
}

std::string board_names() {
  std::string names;
  for (const auto& [name, p] : boards) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// The defaults in this text are written out by hand and have to follow those in port_state and
// system_settings_file when they change.
std::string settings_help() {
  return l10n::tr(R"(Settings (environment variables, over the settings file):
  TABLO_ACCESS_CODE  the four-digit access code asked before writing to the
                     board or saving a file (the factory code when not set)
  TABLO_COM1         the serial device behind COM1 (default /dev/ttyS0)
  TABLO_COM2         the serial device behind COM2 (default /dev/ttyS1)

Settings file (TOML): the file of --config FILE, else
$XDG_CONFIG_HOME/tablo/tablo.toml (~/.config/tablo/tablo.toml), over
/etc/tablo/tablo.toml (whose keys count where the user's file sets none):
  com1 = "/dev/ttyUSB0"     the device behind COM1
  com2 = "/dev/ttyS1"       the device behind COM2
  [boards.hall]             a board that --port hall names (letters, digits,
  port = "COM2"             '_' and '-'): COM1, COM2, a device, or an address
                            tcp://HOST:PORT or rfc2217://HOST:PORT
An unknown key is told and ignored; a malformed file is told with its line.
The access code is never kept in it.
)");
}

}  // namespace lnk
