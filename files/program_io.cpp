#include "files/program_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace files {

file_result read_program(const std::string& path, std::vector<uint8_t>& program, size_t max_bytes) {
  file_result r = host::read_file(path, program, max_bytes);
  std::erase(program, 0);
  return r;
}

write_calls write_hooks;

namespace {

using host::file_step;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name of the file that path's symbolic links end at, each link read as
// the system reads it (a relative one from its own directory). st is that
// file as stat saw it; a name that has come to mean another file since is
// ENOENT.
file_result resolve(const std::string& path, const struct stat& st, std::string& target) {
  std::string name = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat l {};
    if (::lstat(name.c_str(), &l) != 0) return {file_step::open, errno};
    if (!S_ISLNK(l.st_mode)) {
      if (!same_file(l, st)) return {file_step::open, ENOENT};
      target = std::move(name);
      return {};
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), buf, sizeof buf);
    if (n < 0) return {file_step::open, errno};
    if (static_cast<size_t>(n) == sizeof buf) return {file_step::open, ENAMETOOLONG};
    const std::string to(buf, static_cast<size_t>(n));
    // rfind gives npos for a name without a directory, and npos + 1 is 0.
    name = to.starts_with('/') ? to : name.substr(0, name.rfind('/') + 1) + to;
  }
  return {file_step::open, ELOOP};
}

// A temporary file beside target, removed when it goes out of scope unless
// its name has been cleared (renamed, or kept).
struct temp_file {
  explicit temp_file(const std::string& target) : name(target + ".XXXXXX") {
    fd.reset(mkostemp(name.data(), O_CLOEXEC));
    if (!fd) name.clear();
  }
  ~temp_file() {
    if (!name.empty()) ::unlink(name.c_str());
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  std::string name;
  host::unique_fd fd;
};

// Writes bytes over the file at target, which must still be old. From the
// first byte written on a failure keeps t, which holds all of them.
file_result overwrite(const std::string& target, std::span<const uint8_t> bytes,
                      const struct stat& old, temp_file& t, std::string* kept) {
  // No O_CREAT and no O_TRUNC: the old bytes stay until new ones cover
  // them. O_NONBLOCK: should the name have come to mean a FIFO, the open
  // does not wait for a reader, and the check below refuses it; a regular
  // file's writes ignore the flag.
  host::unique_fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return {file_step::open, errno};
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return {file_step::open, errno};
  if (!same_file(now, old)) return {file_step::open, ENOENT};
  file_result r = host::write_all(fd.get(), bytes);
  if (r && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    r = {file_step::write, errno};
  if (r && write_hooks.sync(fd.get()) != 0) r = {file_step::sync, errno};
  if (!fd.close() && r) r = {file_step::close, errno};
  // The file is whole again once r is good; a temporary file that cannot
  // be removed then is still named, as one left behind.
  if (!r || ::unlink(t.name.c_str()) != 0) {
    if (kept) *kept = t.name;
  }
  t.name.clear();
  return r;
}

// Writes bytes into the temporary file t and brings them to the disk.
file_result fill(temp_file& t, std::span<const uint8_t> bytes) {
  if (file_result r = host::write_all(t.fd.get(), bytes); !r) return r;
  if (write_hooks.sync(t.fd.get()) != 0) return {file_step::sync, errno};
  if (!t.fd.close()) return {file_step::close, errno};
  return {};
}

// Writes bytes into a temporary file beside target and brings them to the
// disk; then renames it over target, or, when in_place, writes them over
// target and removes it. old is the file there, nullptr for none.
file_result put(const std::string& target, std::span<const uint8_t> bytes, const struct stat* old,
                bool in_place, std::string* kept) {
  temp_file t(target);
  if (!t.fd) return {file_step::create, errno};
  if (old && !in_place) {
    // A user may give a file only a group of their own; when the old
    // file's is not one, the bytes go in place, which keeps it.
    if (::fchown(t.fd.get(), static_cast<uid_t>(-1), old->st_gid) != 0) {
      if (errno != EPERM) return {file_step::create, errno};
      in_place = true;
    }
  }
  // After the fchown, which clears the set-user and set-group bits.
  if (!in_place && ::fchmod(t.fd.get(), old ? old->st_mode & 07777 : 0644) != 0)
    return {file_step::create, errno};
  if (file_result r = fill(t, bytes); !r) return r;
  if (in_place) return overwrite(target, bytes, *old, t, kept);
  if (std::rename(t.name.c_str(), target.c_str()) != 0) return {file_step::rename, errno};
  t.name.clear();
  return {};
}

}  // namespace

file_result write_program(const std::string& path, std::span<const uint8_t> bytes,
                          std::string* kept) {
  if (kept) kept->clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return {file_step::open, errno};
    // Through a link to no file the new file would be made wherever the
    // link says, a place the user never named (and, for root, a place
    // another user may have chosen); as cp does, this refuses.
    struct stat l {};
    if (::lstat(path.c_str(), &l) == 0 && S_ISLNK(l.st_mode))
      return {file_step::dangling_link, ENOENT};
    return put(path, bytes, nullptr, false, kept);
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {file_step::not_regular, 0};
  std::string target;
  if (file_result r = resolve(path, st, target); !r) return r;
  // A directory in the way is left to the rename, which refuses it.
  if (S_ISDIR(st.st_mode)) return put(target, bytes, nullptr, false, kept);
  // The effective ids, which the writes below use.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return {file_step::not_writable, errno};
  // A rename would give another's file the saver's owner, and split a file
  // of several names in two; written in place, the file stays itself.
  const bool own = st.st_nlink == 1 && st.st_uid == ::geteuid();
  return put(target, bytes, &st, !own, kept);
}

file_result create_program(const std::string& path, std::span<const uint8_t> bytes) {
  // Any name there, a link to no file included, is in the way; so is one
  // that comes while the file is written.
  struct stat l {};
  if (::lstat(path.c_str(), &l) == 0) return {file_step::exists, EEXIST};
  temp_file t(path);
  if (!t.fd) return {file_step::create, errno};
  if (::fchmod(t.fd.get(), 0644) != 0) return {file_step::create, errno};
  if (file_result r = fill(t, bytes); !r) return r;
  // The name taken only while free: a rename that replaces nothing, or,
  // where the file system cannot do that, a second link to the file.
  if (::renameat2(AT_FDCWD, t.name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    t.name.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS)
    return {errno == EEXIST ? file_step::exists : file_step::rename, errno};
  if (::link(t.name.c_str(), path.c_str()) != 0)
    return {errno == EEXIST ? file_step::exists : file_step::rename, errno};
  return {};  // the temporary name goes with t
}

}  // namespace files
