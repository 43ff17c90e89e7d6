// Where the system's own data files (fonts, the splash picture) are found.
#pragma once

#include <string>
#include <vector>

namespace host {

// The folders searched after the current directory: data/ beside the
// executable, then ../share/tablo/ where it is installed.
struct data_state {
  std::vector<std::string> dirs = default_dirs();
  static std::vector<std::string> default_dirs();
};
extern data_state data;

// The path of data file name: the current directory's copy when there is one
// (so a user's own fonts win), else the first in data.dirs. Whatever stands
// under the name counts, also what cannot be used (a directory, a link to
// nothing): opening it then fails with its reason rather than another copy
// being taken. When it is nowhere, the name itself, so that opening it fails
// plainly.
std::string data_file(const std::string& name);

}  // namespace host
