#include "host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "host/l10n.h"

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
      return r.err == EISDIR ? std::strerror(EISDIR) : l10n::tr("is not a regular file");
    case file_step::too_large:
      return l10n::tr("is too large");
    case file_step::not_writable:
      return r.err != 0 ? std::strerror(r.err) : l10n::tr("may not be written");
    case file_step::dangling_link:
      return l10n::tr("is a link to a missing file");
    case file_step::exists:
      return l10n::tr("exists already");
    case file_step::is_input:
      return l10n::tr("is a file the run reads");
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

bool identify(const std::string& path, file_id& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool identify(int fd, file_id& id) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

namespace {

// The part of a name before its last '/' ("." for none) and the part after.
std::pair<std::string, std::string> split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Makes a new file of a name of its own in dir, ".BASE.XXXXXX.part", for
// writing; its mode 0666 less the umask. Never an existing name: O_EXCL.
file_result make_temp(const std::string& dir, const std::string& base, unique_fd& fd,
                      std::string& name) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 rnd(seed());
  // Cut, so that a long name leaves room for the rest.
  const std::string stem = (dir == "/" ? "/." : dir + "/.") + base.substr(0, 200) + ".";
  for (int tries = 0; tries < 100; ++tries) {
    std::string n = stem;
    for (int i = 0; i < 6; ++i) n += letters[rnd() % (sizeof letters - 1)];
    n += ".part";
    fd.reset(::open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd) {
      name = std::move(n);
      return {};
    }
    if (errno != EEXIST) return {file_step::open, errno};
  }
  return {file_step::open, EEXIST};
}

// Opens a stream for writing without waiting: not for a FIFO's reader
// (ENXIO when it has none), nor for a line's carrier. Writes block as usual.
unique_fd open_stream(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

output_file::output_file(unique_fd fd) : fd_(std::move(fd)) {
  if (!fd_) result_ = {file_step::open, EBADF};
}

output_file::output_file(const std::string& path, std::span<const file_id> inputs)
    : result_(open(path, inputs)) {
  if (!result_) discard();
}

file_result output_file::open(const std::string& path, std::span<const file_id> inputs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return {file_step::open, errno};
    // Through a link to no file the new file would be made wherever the
    // link says, a place the user never named; as cp does, this refuses.
    struct stat l {};
    if (::lstat(path.c_str(), &l) == 0 && S_ISLNK(l.st_mode))
      return {file_step::dangling_link, ENOENT};
    const auto [dir, base] = split(path);
    if (base.empty()) return {file_step::open, EISDIR};
    path_ = path;
    regular_ = true;
    return make_temp(dir, base, fd_, temp_);
  }
  const file_id id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (std::find(inputs.begin(), inputs.end(), id) != inputs.end()) return {file_step::is_input, 0};
  if (S_ISDIR(st.st_mode)) return {file_step::not_regular, EISDIR};
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    fd_ = open_stream(path);
    if (fd_) return {};
    if (errno != ENXIO || !S_ISFIFO(st.st_mode)) return {file_step::open, errno};
    path_ = path;
    waiting_ = true;
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {file_step::not_regular, 0};
  // The file the links end at is the one replaced, beside itself.
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return {file_step::open, errno};
  path_ = real;
  const auto [dir, base] = split(path_);
  regular_ = true;
  if (file_result r = make_temp(dir, base, fd_, temp_); !r) return r;
  // The file keeps its permissions and, where the user may give it, its
  // group (root keeps its owner too); a group the user may not give stays
  // the user's.
  (void)!::fchown(fd_.get(), ::geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1), st.st_gid);
  if (::fchmod(fd_.get(), st.st_mode & 0777) != 0) return {file_step::open, errno};
  return {};
}

output_file::output_file(output_file&& o) noexcept
    : fd_(std::move(o.fd_)),
      path_(std::move(o.path_)),
      temp_(std::exchange(o.temp_, {})),
      regular_(o.regular_),
      waiting_(o.waiting_),
      ended_(std::exchange(o.ended_, true)),
      result_(o.result_) {}

output_file& output_file::operator=(output_file&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    temp_ = std::exchange(o.temp_, {});
    regular_ = o.regular_;
    waiting_ = o.waiting_;
    ended_ = std::exchange(o.ended_, true);
    result_ = o.result_;
  }
  return *this;
}

// The FIFO that had no reader, opened now, waiting for one; it must still
// be a FIFO, never a file that has come under its name.
file_result output_file::open_waiting() {
  waiting_ = false;
  int fd;
  do fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {file_step::open, errno};
  fd_.reset(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {file_step::open, errno};
  if (!S_ISFIFO(st.st_mode)) return {file_step::not_regular, 0};
  return {};
}

file_result output_file::write(std::span<const uint8_t> bytes) {
  if (ended_ || !result_) return result_ ? file_result{file_step::write, EBADF} : result_;
  if (waiting_) result_ = open_waiting();
  if (result_) result_ = write_all(fd_.get(), bytes);
  if (!result_) discard();
  return result_;
}

file_result output_file::commit() {
  if (ended_) return result_ ? file_result{file_step::close, EBADF} : result_;
  if (result_ && waiting_) result_ = open_waiting();
  if (result_ && !temp_.empty() && ::fsync(fd_.get()) != 0) result_ = {file_step::sync, errno};
  if (!fd_.close() && result_) result_ = {file_step::close, errno};
  if (result_ && !temp_.empty()) {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      result_ = {file_step::rename, errno};
    else
      temp_.clear();
  }
  discard();
  return result_;
}

void output_file::discard() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  waiting_ = false;
  ended_ = true;
}

file_result write_output(const std::string& path, std::span<const uint8_t> bytes,
                         std::span<const file_id> inputs) {
  output_file out(path, inputs);
  if (file_result r = out.write(bytes); !r) return r;
  return out.commit();
}

}  // namespace host
