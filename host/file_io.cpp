#include "host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool unique_fd::close() {
  if (fd_ < 0) return true;
  const int fd = release();
  return ::close(fd) == 0;
}

std::string reason(const file_result& r) {
  switch (r.failed) {
    case file_step::none:
      return "done";
    case file_step::not_regular:
      return r.err == EISDIR ? std::strerror(EISDIR) : "is not a regular file";
    case file_step::too_large:
      return "is too large";
    case file_step::not_writable:
      return r.err != 0 ? std::strerror(r.err) : "may not be written";
    case file_step::dangling_link:
      return "is a link to a missing file";
    case file_step::exists:
      return "exists already";
    default:
      return r.err != 0 ? std::strerror(r.err) : "failed";
  }
}

file_result open_regular(const std::string& path, unique_fd& fd, uint64_t& size) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; the descriptor
  // is refused below anyway.
  unique_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f) return {file_step::open, errno};
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return {file_step::open, errno};
  if (!S_ISREG(st.st_mode)) return {file_step::not_regular, S_ISDIR(st.st_mode) ? EISDIR : 0};
  ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
  size = static_cast<uint64_t>(st.st_size);
  fd = std::move(f);
  return {};
}

file_result read_all(int fd, std::vector<uint8_t>& bytes, size_t max) {
  uint8_t chunk[16384];
  for (size_t got = 0; got < max;) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, max - got));
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {file_step::read, errno};
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    got += static_cast<size_t>(n);
  }
  return {};
}

file_result read_file(const std::string& path, std::vector<uint8_t>& bytes, size_t max_bytes) {
  unique_fd fd;
  uint64_t size = 0;
  if (file_result r = open_regular(path, fd, size); !r) return r;
  if (size > max_bytes) return {file_step::too_large, EFBIG};
  bytes.clear();
  bytes.reserve(static_cast<size_t>(size));
  // A file that grew since fstat is too large all the same; reading stops
  // one byte past the limit.
  const size_t most = max_bytes == std::numeric_limits<size_t>::max() ? max_bytes : max_bytes + 1;
  if (file_result r = read_all(fd.get(), bytes, most); !r) return r;
  if (bytes.size() > max_bytes) {
    bytes.clear();
    return {file_step::too_large, EFBIG};
  }
  return {};
}

file_result write_all(int fd, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {file_step::write, n < 0 ? errno : EIO};
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

file_result write_file(const std::string& path, std::span<const uint8_t> bytes) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return {file_step::open, errno};
  if (file_result r = write_all(fd.get(), bytes); !r) return r;
  if (!fd.close()) return {file_step::close, errno};
  return {};
}

}  // namespace host
