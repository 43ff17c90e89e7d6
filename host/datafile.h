// Where the system's own data files (fonts, the splash picture) are found.
#pragma once

#include <string>

namespace host {

// The path of data file name: the current directory's copy when there is one
// (so a user's own fonts win), else the program's own data directory beside
// the executable (data/) or where it is installed (../share/tablo/). When it
// is nowhere, the name itself, so that opening it fails plainly.
std::string data_file(const std::string& name);

}  // namespace host
