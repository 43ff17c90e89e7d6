// The link's settings, read at start-up from the settings files and from
// the environment, which takes precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/config_file.h"

namespace lnk {

// What reading the settings files told, besides the settings.
struct settings_notes {
  std::vector<std::string> lines;  // one English line each, file by file: warnings and errors
  bool failed = false;             // a settings file is malformed or could not be read
  std::string file;                // the first such file
  int line = 0;                    // the line of its first error; 0 when it could not be read
  std::string error;               // that error's line
};

// Reads the settings files (the file --config named, else the system's and
// the user's over it; see settings_file) and then TABLO_ACCESS_CODE,
// TABLO_COM1 and TABLO_COM2 over them; what neither sets stays as it is (at
// start-up, the default). False, with one English line in error, when a
// variable is malformed; nothing is changed then. A settings file that is
// malformed or cannot be read is told in notes, and what could be read of
// it counts; with no notes it is an error as well, and nothing is changed.
// No line ever holds the access code.
bool read_settings(std::string& error, settings_notes* notes = nullptr);

// The lines --help shows for these settings (never the access code itself).
std::string settings_help();

// The settings file of this run, where a choice made in the window is kept:
// the file --config named, else $XDG_CONFIG_HOME/tablo/tablo.toml, else
// ~/.config/tablo/tablo.toml; "" when none can be named.
std::string settings_file();
// --config FILE: the settings file to read (and keep choices in) instead
// of the user's own and the system's.
extern std::string config_override;
// The system's settings file, beneath the user's: /etc/tablo/tablo.toml,
// or the file TABLO_SYSTEM_CONFIG names (for the tests, which never read
// the machine's).
std::string system_settings_file();

// Whether the environment names the device of COM n (1 or 2): it then takes
// precedence over the settings file, and a choice in the window is kept in
// the file but does not take its place.
bool com_from_environment(int n);

// The boards the settings name, [boards.NAME] port by name; empty until
// read_settings.
extern board_table boards;
// The boards' plans (default program and schedule) by name, for the boards
// that have one, and the service's settings; empty until read_settings.
extern plan_table plans;
extern serve_settings serve;
// The MQTT client's settings; nothing when the settings have no [mqtt].
extern std::optional<mqtt_settings> mqtt;
// The boards' templates of Home Assistant's Message, for those that set one.
extern message_table messages;
// The template of the board called name: its own, else default_message.
std::string message_template(std::string_view name);
// The port of the board called name; nullptr when the settings name none so.
const std::string* board_port(std::string_view name);
// The names of the boards, "gate, hall"; "" for none.
std::string board_names();

}  // namespace lnk
