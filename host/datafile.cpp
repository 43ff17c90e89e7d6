#include "host/datafile.h"

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

data_state data;

std::vector<std::string> data_state::default_dirs() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return {(exe.parent_path() / "data").string(),
          (exe.parent_path() / ".." / "share" / "tablo").string()};
}

std::string data_file(const std::string& name) {
  std::error_code ec;
  if (fs::is_regular_file(name, ec)) return name;
  for (const auto& dir : data.dirs) {
    fs::path p = fs::path(dir) / name;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return name;
}

}  // namespace host
