#include "files/core/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace files {

namespace {

constexpr std::string_view prefix = ".tablo-save-";
constexpr size_t tag_size = 6;
constexpr std::string_view tag_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int tries = 100;  // names tried before giving up

std::string new_name() {
  unsigned char random[tag_size];
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet: the clock and the process make the name; O_EXCL
    // keeps it unique all the same.
    auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    t ^= static_cast<uint64_t>(::getpid()) << 40;
    for (auto& b : random) b = static_cast<unsigned char>(t), t = t * 6364136223846793005u + 1;
  }
  std::string name(prefix);
  for (unsigned char b : random) name += tag_chars[b % tag_chars.size()];
  return name;
}

// Whether flock refused because another holds the lock; a file system that
// cannot lock at all is not that.
bool held_by_another(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != prefix.size() + tag_size || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (tag_chars.find(c) == std::string_view::npos) return false;
  return true;
}

temp_file::temp_file(int dirfd, mode_t mode) : dirfd_(dirfd) {
  for (int i = 0; i < tries; ++i) {
    std::string name = new_name();
    host::unique_fd fd(
        ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      err_ = errno;
      return;
    }
    // Between the open and the lock, a sweep of another save may have taken
    // the file for a dead one and removed it: then the name is no longer
    // this file's, and another is made.
    if (held_by_another(fd.get())) continue;
    struct stat mine {
    }, named{};
    if (::fstat(fd.get(), &mine) != 0 ||
        ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, named))
      continue;
    name_ = std::move(name);
    fd_ = std::move(fd);
    return;
  }
  err_ = EEXIST;
}

temp_file::~temp_file() {
  // Removed while it is still locked, so that no sweep sees it unlocked.
  if (fd_ && !name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
}

std::string_view temp_file::tag() const {
  return std::string_view(name_).substr(std::min(name_.size(), prefix.size()));
}

void sweep_temp_files(int dirfd) {
  // The names first: the directory is not read while it changes.
  std::vector<std::string> names;
  {
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    while (const dirent* e = ::readdir(d))
      if (is_temp_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  const uid_t me = ::geteuid();
  for (const std::string& name : names) {
    // O_NONBLOCK: a FIFO of that name does not stop the sweep.
    host::unique_fd fd(
        ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1)
      continue;
    // A live save holds its lock; so does a sweep of another save.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, named))
      ::unlinkat(dirfd, name.c_str(), 0);
  }
}

}  // namespace files
