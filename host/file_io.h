// Files through the operating system's descriptors: the one owner of a
// descriptor in the tree, whole-file reads and writes, and which step of them
// failed with the system's own word on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace host {

// Owns a file descriptor.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes the descriptor now; false, with errno set, when the close failed
  // (a file's last bytes may not have been written then).
  bool close();

 private:
  int fd_ = -1;
};

// The step of a file operation that failed.
enum class file_step : uint8_t {
  none = 0,     // nothing failed
  open,         // the file could not be opened (or created)
  not_regular,  // it is a directory, a device or the like
  too_large,    // it holds more bytes than the caller takes
  read,
  create,  // a temporary file beside it could not be made
  write,
  sync,  // its bytes could not be brought to the disk
  close,
  rename,         // the new file could not be put in its place
  not_writable,   // the user may not write the file (EACCES, EROFS)
  dangling_link,  // it is a symbolic link to no file (ENOENT)
  exists,         // a file of that name is there and is not to be replaced (EEXIST)
};

// How a file operation ended: the step that failed and its errno (EISDIR for
// a directory where a file was wanted, 0 where the system said nothing).
struct [[nodiscard]] file_result {
  file_step failed = file_step::none;
  int err = 0;
  explicit operator bool() const { return failed == file_step::none; }
};

// The reason in a few English words, as strerror has it ("No such file or
// directory", "Is a directory", "is not a regular file", "is too large",
// "is a link to a missing file").
std::string reason(const file_result& r);

// Opens path for reading, without following it into a FIFO's wait; it must
// be a regular file. size is its size in bytes.
file_result open_regular(const std::string& path, unique_fd& fd, uint64_t& size);

// Reads from fd until its end, or until max bytes have come, appending them
// to bytes.
file_result read_all(int fd, std::vector<uint8_t>& bytes,
                     size_t max = std::numeric_limits<size_t>::max());

// The bytes of the regular file at path. A file of more than max_bytes is
// too_large, and nothing is read.
file_result read_file(const std::string& path, std::vector<uint8_t>& bytes,
                      size_t max_bytes = std::numeric_limits<size_t>::max());

// Writes every byte; a short write goes on where it stopped.
file_result write_all(int fd, std::span<const uint8_t> bytes);

// Writes bytes as the file at path, created or emptied first; every write and
// the close checked. For pictures and other outputs that may be any path
// (a device, a pipe); program files are written by files::write_program.
file_result write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace host
