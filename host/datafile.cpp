#include "host/datafile.h"

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

std::string data_file(const std::string& name) {
  std::error_code ec;
  if (fs::is_regular_file(name, ec)) return name;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const fs::path& dir : {exe.parent_path() / "data", exe.parent_path() / ".." / "share" / "tablo"}) {
      fs::path p = dir / name;
      if (fs::is_regular_file(p, ec)) return p.string();
    }
  }
  return name;
}

}  // namespace host
