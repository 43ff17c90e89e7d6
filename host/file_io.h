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
  is_input,       // it is a file the run reads, which an output must not replace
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
// the close checked. For scratch files of the tests and tools; the
// program's pictures and other outputs go through output_file below, and
// program files through files::write_program.
file_result write_file(const std::string& path, std::span<const uint8_t> bytes);

// What a file is, whatever its names: its device and inode.
struct file_id {
  uint64_t dev = 0, ino = 0;
  bool operator==(const file_id&) const = default;
};
// The file at path (its links followed) or behind fd; false when there is none.
bool identify(const std::string& path, file_id& id);
bool identify(int fd, file_id& id);

// An output of the program (a picture, a recording): never a torn file and
// never one of the run's inputs.
//
// A regular file, or a name of none, is written into a new temporary file
// beside it (".NAME.XXXXXX.part", made as the umask says, or with the mode
// of the file it replaces), which takes the name at commit() once all of it
// is on the disk; until then, and after any failure, the old file stands as
// it was. Through symbolic links the file they end at is replaced. A FIFO, a
// terminal or another device is written as a stream, as standard output is,
// never truncated. Nothing waits before the first byte: a FIFO with no
// reader yet is opened at the first write, which waits for one as any
// writer of a FIFO does.
class output_file {
 public:
  output_file() = default;
  // The stream fd, open already (standard output, a pipe); no descriptor is
  // a failure to open (EBADF).
  explicit output_file(unique_fd fd);
  // Readies path as said above. A file that is one of inputs (also by
  // another name) is refused as is_input, a directory as not_regular
  // (EISDIR), a link to no file as dangling_link; a temporary file that
  // cannot be made is a failure to open.
  output_file(const std::string& path, std::span<const file_id> inputs = {});
  ~output_file() { discard(); }
  output_file(output_file&& o) noexcept;
  output_file& operator=(output_file&& o) noexcept;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Writes every byte (a short write goes on); nothing after the first failure.
  file_result write(std::span<const uint8_t> bytes);
  // Ends the output: a stream closed, a temporary file brought to the disk
  // and put in the place of the file. The first failure since the opening;
  // after one, the temporary file is gone and the old file stands.
  file_result commit();
  // Ends it with no file made: a temporary file removed, a stream closed.
  void discard();

  // The first failure so far.
  file_result result() const { return result_; }
  bool stream() const { return !regular_; }
  // The temporary file being written; empty for a stream.
  const std::string& temp_name() const { return temp_; }

 private:
  unique_fd fd_;
  std::string path_;      // the name a temporary file takes, or a FIFO opened at the first write
  std::string temp_;      // the temporary file, while it is there
  bool regular_ = false;  // a regular file, written by a temporary one
  bool waiting_ = false;  // a FIFO that had no reader at the opening
  bool ended_ = false;
  file_result result_;
  file_result open(const std::string& path, std::span<const file_id> inputs);
  file_result open_waiting();
};

// Writes bytes as the output path, as output_file does, at once.
file_result write_output(const std::string& path, std::span<const uint8_t> bytes,
                         std::span<const file_id> inputs = {});

}  // namespace host
