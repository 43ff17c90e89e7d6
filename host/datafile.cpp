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

namespace {

// Whether anything stands under the name: a file, a directory, a link (even
// one to nothing).
bool stands(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string data_file(const std::string& name) {
  if (stands(name)) return name;
  for (const auto& dir : data.dirs) {
    fs::path p = fs::path(dir) / name;
    if (stands(p)) return p.string();
  }
  return name;
}

}  // namespace host
