/*
 * Finds, creates and opens the program's directories, handing back a descriptor along with the
 * path. Names come from the environment or the password database; missing directories are made
 * with mode 0700, and the last one is opened without following a link. Ownership and mode are then
 * checked on the open descriptor, and the caller's fd is set only once that check passes.
 */
#include "host/state_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

// Trailing slashes are dropped but a lone "/" stays, so "/run//" with "tablo" gives "/run/tablo",
// and "/" gives "/tablo".
std::string join(std::string dir, std::string_view name) {
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  if (!dir.ends_with('/')) dir += '/';
  return dir + std::string(name);
}

std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  // The effective user is looked up, the same one own_private_dir() compares the owner with.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return {};
}

// Opens the directory name in the directory dirfd, made rwx------ when
// missing; it must be the user's own and written by no one else.
file_result open_own_subdir(int dirfd, std::string_view name, unique_fd& fd) {
  const std::string n(name);
  if (::mkdirat(dirfd, n.c_str(), 0700) != 0 && errno != EEXIST) return {file_step::create, errno};
  unique_fd d(::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return {file_step::open, errno};
  if (!own_private_dir(d.get())) return {file_step::open, EPERM};
  fd = std::move(d);
  return {};
}

}  // namespace

bool own_private_dir(int fd) {
  struct stat st {};
  // Another's directory, or one that others may write, could hold files
  // that are not the user's.
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string state_dir() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') return join(x, "tablo");
  const std::string home = home_dir();
  return home.empty() ? std::string() : join(join(home, ".local/state"), "tablo");
}

file_result open_state_dir(unique_fd& fd, std::string& path) {
  path = state_dir();
  if (path.empty()) return {file_step::open, ENOENT};
  // Makes each prefix that ends before a slash, then the whole path: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 skips the root's own slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST)
      return {file_step::create, errno};
  }
  unique_fd d(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return {file_step::open, errno};
  if (!own_private_dir(d.get())) return {file_step::open, EPERM};
  fd = std::move(d);
  return {};
}

file_result open_state_subdir(std::string_view name, unique_fd& fd, std::string& path) {
  unique_fd top;
  // On failure here path still names the state directory, not the subdirectory.
  if (file_result r = open_state_dir(top, path); !r) return r;
  path = join(path, name);
  return open_own_subdir(top.get(), name, fd);
}

file_result open_runtime_dir(unique_fd& fd, std::string& path) {
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  if (!x || x[0] != '/') return {file_step::open, ENOENT};
  path = join(x, "tablo");
  // Unlike the subdirectory, this one is not created, and a link in its place is followed.
  unique_fd top(::open(x, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return {file_step::open, errno};
  if (!own_private_dir(top.get())) return {file_step::open, EPERM};
  return open_own_subdir(top.get(), "tablo", fd);
}

}  // namespace host
