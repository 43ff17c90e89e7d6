/*
 * Holds the shared file state and cuts the current file's directory from its path.
 */
#include "files/core/file_state.h"

namespace files {

file_state fst;

std::string program_dir() {
  const size_t slash = fst.path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fst.path.substr(0, slash);
}

}  // namespace files
