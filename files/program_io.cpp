#include "files/program_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace files {

file_result read_program_bytes(const std::string& path, std::vector<uint8_t>& bytes,
                               size_t max_bytes) {
  return host::read_file(path, bytes, max_bytes);
}

file_result read_program(const std::string& path, std::vector<uint8_t>& program, size_t max_bytes) {
  file_result r = host::read_file(path, program, max_bytes);
  std::erase(program, 0);
  return r;
}

file_result write_program(const std::string& path, std::span<const uint8_t> bytes) {
  std::string tmp = path + ".XXXXXX";
  host::unique_fd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return {host::file_step::create, errno};
  file_result r;
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
  if (::fchmod(fd.get(), mode) != 0) r = {host::file_step::create, errno};
  if (r) r = host::write_all(fd.get(), bytes);
  if (r && ::fsync(fd.get()) != 0) r = {host::file_step::sync, errno};
  if (!fd.close() && r) r = {host::file_step::close, errno};
  if (r && std::rename(tmp.c_str(), path.c_str()) != 0) r = {host::file_step::rename, errno};
  if (!r) ::unlink(tmp.c_str());
  return r;
}

}  // namespace files
