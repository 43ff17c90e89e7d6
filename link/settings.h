// The link's settings, read from the environment at start-up.
#pragma once

#include <string>

namespace lnk {

// Reads TABLO_ACCESS_CODE, TABLO_COM1 and TABLO_COM2; a variable not set
// leaves its setting as it is (at start-up, the default). False, with one
// English line in error, when one is malformed; nothing is changed then. The
// line never holds the access code.
bool read_settings(std::string& error);

// The lines --help shows for these settings (never the access code itself).
std::string settings_help();

// The settings file of this run, where a choice made in the window is kept:
// the file --config named, else $XDG_CONFIG_HOME/tablo/tablo.toml, else
// ~/.config/tablo/tablo.toml; "" when none can be named.
std::string settings_file();
// --config FILE: the settings file to read (and keep choices in) instead
// of the user's own and the system's.
extern std::string config_override;

// Whether the environment names the device of COM n (1 or 2): it then takes
// precedence over the settings file, and a choice in the window is kept in
// the file but does not take its place.
bool com_from_environment(int n);

}  // namespace lnk
