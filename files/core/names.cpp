/*
 * Turns file system names into screen names and takes paths apart or joins them, as text alone.
 */
#include "files/core/names.h"

#include "host/cp866.h"

namespace files {

std::string shown_name(std::string_view fs_name, size_t width) {
  std::string shown = cp866::from_utf8(fs_name, nullptr, unshown);
  if (shown.size() <= width) return shown;
  const bool program = shown.ends_with(program_ext);
  // Width 13 and a longer name ending in ".$$$" keep 13 - 1 - 4 = 8 characters; a width under 5
  // would wrap around here.
  const size_t kept = width - 1 - (program ? program_ext.size() : 0);
  return shown.substr(0, kept) + cut_mark + (program ? std::string(program_ext) : "");
}

bool shown_exactly(std::string_view fs_name) {
  bool ok = false;
  const std::string shown = cp866::from_utf8(fs_name, &ok);
  // Conversion without an error is not enough: the bytes must also come back the same.
  return ok && cp866::to_utf8(shown) == fs_name;
}

std::string_view last_part(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string in_dir(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  return dir + (dir.ends_with('/') ? "" : "/") + std::string(name);
}

}  // namespace files
