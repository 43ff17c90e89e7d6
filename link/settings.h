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

}  // namespace lnk
