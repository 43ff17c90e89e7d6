#include "files/core/program_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "files/core/state_dir.h"
#include "files/core/temp_file.h"

namespace files {

file_result read_program(const std::string& path, std::vector<uint8_t>& program, size_t max_bytes) {
  file_result r = host::read_file(path, program, max_bytes);
  std::erase(program, 0);
  return r;
}

write_calls write_hooks;

namespace {

using host::file_step;

constexpr int max_links = 40;  // links followed in one name, as the kernel follows them

// Where a name leads once its links are followed.
struct place {
  std::string dir;   // the directory of the file, absolute and without links
  std::string name;  // the file's name in it
  bool exists = false;
  struct stat st {};  // the file, when it exists
};

std::string parent_of(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

std::string child_of(const std::string& dir, std::string_view name) {
  return (dir == "/" ? "/" : dir + "/") + std::string(name);
}

// Puts the parts of path, in order, in front of rest.
void push_parts(std::deque<std::string>& rest, std::string_view path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

// The rule of the kernel's protected_symlinks, which a machine may run
// without: in a sticky directory that everybody may write, a link is
// followed only when it is the user's own or the directory owner's. Anyone
// may put a link there, pointing at any file of the user's.
bool may_follow(const struct stat& link, const std::string& dir) {
  struct stat d {};
  if (::stat(dir.c_str(), &d) != 0) return false;
  const bool shared = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == d.st_uid;
}

// Follows every symbolic link of path (the last part's only when
// follow_last), each read as the system reads it, to the place it leads.
// A link to no file is dangling_link; a directory missing on the way is
// create (ENOENT): there is nowhere to write.
file_result locate(const std::string& path, bool follow_last, place& p) {
  if (path.empty()) return {file_step::open, ENOENT};
  std::string done = "/";  // the place so far, free of links
  if (!path.starts_with('/')) {
    std::error_code ec;
    done = std::filesystem::current_path(ec).string();
    if (ec) return {file_step::open, ec.value()};
  }
  std::deque<std::string> rest;
  push_parts(rest, path);
  int links = 0;
  bool in_last_link = false;  // the parts left are those of the last part's link
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      done = parent_of(done);  // done has no links: its parent is the one on disk
      continue;
    }
    const std::string name = child_of(done, part);
    struct stat l {};
    if (::lstat(name.c_str(), &l) != 0) {
      if (errno != ENOENT) return {file_step::open, errno};
      if (in_last_link) return {file_step::dangling_link, ENOENT};
      if (!rest.empty()) return {file_step::create, ENOENT};
      p = {done, part, false, {}};
      return {};
    }
    if (S_ISLNK(l.st_mode) && (follow_last || !rest.empty())) {
      if (++links > max_links) return {file_step::open, ELOOP};
      if (!may_follow(l, done)) return {file_step::open, EACCES};
      char buf[PATH_MAX];
      const ssize_t n = ::readlink(name.c_str(), buf, sizeof buf);
      if (n < 0) return {file_step::open, errno};
      if (n == 0) return {file_step::open, ENOENT};
      if (static_cast<size_t>(n) == sizeof buf) return {file_step::open, ENAMETOOLONG};
      if (rest.empty()) in_last_link = true;
      const std::string_view to(buf, static_cast<size_t>(n));
      if (to.starts_with('/')) done = "/";
      push_parts(rest, to);
      continue;
    }
    if (!rest.empty()) {
      if (!S_ISDIR(l.st_mode)) return {file_step::open, ENOTDIR};
      done = name;
      continue;
    }
    p = {done, part, true, l};
    return {};
  }
  // The name ends at a directory ("dir/..", "/").
  p = {done, ".", true, {}};
  if (::stat(done.c_str(), &p.st) != 0) return {file_step::open, errno};
  return {};
}

// The directory dir, which locate found free of links, as a descriptor for
// the calls that follow: opened so that no link that has come into it since
// is followed, where the kernel can do that.
int open_dir(const std::string& dir) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
  return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

file_result write_bytes(int fd, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write_hooks.write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {file_step::write, n < 0 ? errno : EIO};
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// Writes bytes into the temporary file t and brings them to the disk; t
// stays open, and so locked.
file_result fill(const temp_file& t, std::span<const uint8_t> bytes) {
  if (file_result r = write_bytes(t.fd(), bytes); !r) return r;
  if (write_hooks.sync(t.fd()) != 0) return {file_step::sync, errno};
  return {};
}

// Brings the names of the directory dirfd to the disk, so that a rename
// outlives a crash of the machine. A directory the user may not read cannot
// be synced; its names stand as the system keeps them.
file_result sync_dir(int dirfd) {
  host::unique_fd d(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return {};
  if (write_hooks.sync(d.get()) != 0 && errno != EINVAL) return {file_step::sync, errno};
  return {};
}

// A new file renamed over the file of p, or to its name when there is none.
// When the file's own directory cannot take the new file, or the new file
// cannot take the file's group, sets in_place and does nothing.
file_result by_rename(int dirfd, const place& p, std::span<const uint8_t> bytes, bool& in_place) {
  sweep_temp_files(dirfd);
  temp_file t(dirfd, p.exists ? 0600 : 0666);
  if (!t) {
    if (p.exists && (t.err() == EACCES || t.err() == EPERM)) in_place = true;
    return {file_step::create, t.err()};
  }
  if (p.exists) {
    // A user may give a file only a group of their own.
    if (::fchown(t.fd(), static_cast<uid_t>(-1), p.st.st_gid) != 0) {
      if (errno == EPERM) in_place = true;
      return {file_step::create, errno};
    }
    // After the fchown, which clears the set-user and set-group bits.
    if (::fchmod(t.fd(), p.st.st_mode & 07777) != 0) return {file_step::create, errno};
  }
  if (file_result r = fill(t, bytes); !r) return r;
  if (write_hooks.rename(dirfd, t.name().c_str(), dirfd, p.name.c_str()) != 0)
    return {file_step::rename, errno};
  t.taken();
  return sync_dir(dirfd);
}

// Writes bytes over the file of p, which must still be the file locate
// found. touched: from the first byte written, the file may hold neither
// its old bytes nor the new ones.
file_result overwrite(int dirfd, const place& p, std::span<const uint8_t> bytes, bool& touched) {
  touched = false;
  // No O_CREAT and no O_TRUNC: the old bytes stay until new ones cover
  // them. O_NONBLOCK: should the name have come to mean a FIFO, the open
  // does not wait for a reader, and the check below refuses it; a regular
  // file's writes ignore the flag.
  host::unique_fd fd(
      ::openat(dirfd, p.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return {file_step::open, errno};
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return {file_step::open, errno};
  if (!same_file(now, p.st)) return {file_step::open, ENOENT};
  touched = true;
  file_result r = write_bytes(fd.get(), bytes);
  if (r && write_hooks.truncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    r = {file_step::write, errno};
  if (r && write_hooks.sync(fd.get()) != 0) r = {file_step::sync, errno};
  if (!fd.close() && r) r = {file_step::close, errno};
  return r;
}

// The names a save has made in the state directory sd, removed when it goes
// out of scope unless cleared: the copy first, so that a kill in between
// leaves a record without a copy, which the next start removes, and never a
// copy without a record, which nobody would tell of.
struct made_names {
  int sd;
  std::string copy, record;  // empty when not made
  ~made_names() {
    if (!copy.empty()) write_hooks.unlink(sd, copy.c_str(), 0);
    if (!record.empty()) write_hooks.unlink(sd, record.c_str(), 0);
  }
};

// Writes bytes over the file of p in place. The whole new program goes
// first into a copy in the state directory, and a record naming the file
// beside it; both stay while the file is overwritten, and go once it holds
// all the new bytes. A start that finds them tells where the program is.
file_result in_place(int dirfd, const place& p, std::span<const uint8_t> bytes, write_note* note) {
  host::unique_fd sd;
  std::string spath;
  auto state_dir_failed = [&](const file_result& r) {
    if (note) {
      note->state_dir = spath.empty()
                            ? std::string("there is no state directory (no home directory)")
                            : "the state directory " + spath + ": " +
                                  (r.err == EPERM && r.failed == file_step::open
                                       ? "is not the user's own, or others may write it"
                                       : host::reason(r));
    }
    return r;
  };
  if (file_result r = open_state_dir(sd, spath); !r) return state_dir_failed(r);
  sweep_temp_files(sd.get());

  // The copy's name follows from its temporary name, and must be free too.
  std::optional<temp_file> copy;
  std::string copy_name, record_name_;
  for (int i = 0;; ++i) {
    copy.emplace(sd.get(), 0600);
    if (!*copy) return state_dir_failed({file_step::create, copy->err()});
    copy_name = kept_copy_name(p.name, copy->tag());
    record_name_ = record_name(copy_name);
    struct stat st {};
    if (::fstatat(sd.get(), copy_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        ::fstatat(sd.get(), record_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      break;
    if (i == 10) return state_dir_failed({file_step::create, EEXIST});
  }
  if (file_result r = fill(*copy, bytes); !r) return state_dir_failed(r);

  const std::string target = child_of(p.dir, p.name) + "\n";
  temp_file record(sd.get(), 0600);
  if (!record) return state_dir_failed({file_step::create, record.err()});
  if (file_result r =
          fill(record, std::span(reinterpret_cast<const uint8_t*>(target.data()), target.size()));
      !r)
    return state_dir_failed(r);

  // The record first: a record whose copy is not there is a save that never
  // touched its file.
  made_names made{sd.get(), {}, {}};
  if (write_hooks.rename(sd.get(), record.name().c_str(), sd.get(), record_name_.c_str()) != 0)
    return state_dir_failed({file_step::rename, errno});
  record.taken();
  made.record = record_name_;
  if (file_result r = sync_dir(sd.get()); !r) return state_dir_failed(r);
  if (write_hooks.rename(sd.get(), copy->name().c_str(), sd.get(), copy_name.c_str()) != 0)
    return state_dir_failed({file_step::rename, errno});
  copy->taken();
  made.copy = copy_name;
  if (file_result r = sync_dir(sd.get()); !r) return state_dir_failed(r);

  bool touched = false;
  const file_result r = overwrite(dirfd, p, bytes, touched);
  if (!r && touched) {
    // The file may be torn: the copy and its record stay, and the copy is
    // named.
    if (note) note->kept = child_of(spath, copy_name);
    made.copy.clear();
    made.record.clear();
  }
  // The copy and the record are still locked (by copy and record) while
  // made removes them.
  return r;
}

}  // namespace

file_result write_program(const std::string& path, std::span<const uint8_t> bytes,
                          write_note* note) {
  if (note) *note = {};
  place p;
  if (file_result r = locate(path, true, p); !r) return r;
  if (p.exists) {
    if (S_ISDIR(p.st.st_mode)) return {file_step::rename, EISDIR};
    if (!S_ISREG(p.st.st_mode)) return {file_step::not_regular, 0};
  }
  host::unique_fd dir(open_dir(p.dir));
  if (!dir) return {p.exists ? file_step::open : file_step::create, errno};
  bool in_place_instead = false;
  if (!p.exists) return by_rename(dir.get(), p, bytes, in_place_instead);
  // The effective ids, which the writes below use.
  if (::faccessat(dir.get(), p.name.c_str(), W_OK, AT_EACCESS) != 0)
    return {file_step::not_writable, errno};
  // A rename would give another's file the saver's owner, and split a file
  // of several names in two; written in place, the file stays itself.
  if (p.st.st_nlink == 1 && p.st.st_uid == ::geteuid()) {
    const file_result r = by_rename(dir.get(), p, bytes, in_place_instead);
    if (!in_place_instead) return r;
  }
  return in_place(dir.get(), p, bytes, note);
}

file_result create_program(const std::string& path, std::span<const uint8_t> bytes) {
  // Any name there, a link to no file included, is in the way; so is one
  // that comes while the file is written.
  place p;
  if (file_result r = locate(path, false, p); !r) return r;
  if (p.exists) return {file_step::exists, EEXIST};
  host::unique_fd dir(open_dir(p.dir));
  if (!dir) return {file_step::create, errno};
  sweep_temp_files(dir.get());
  temp_file t(dir.get(), 0666);
  if (!t) return {file_step::create, t.err()};
  if (file_result r = fill(t, bytes); !r) return r;
  // The name taken only while free: a rename that replaces nothing, or,
  // where the file system cannot do that, a second link to the file.
  if (::renameat2(dir.get(), t.name().c_str(), dir.get(), p.name.c_str(), RENAME_NOREPLACE) == 0) {
    t.taken();
    return sync_dir(dir.get());
  }
  if (errno != EINVAL && errno != ENOSYS)
    return {errno == EEXIST ? file_step::exists : file_step::rename, errno};
  if (::linkat(dir.get(), t.name().c_str(), dir.get(), p.name.c_str(), 0) != 0)
    return {errno == EEXIST ? file_step::exists : file_step::rename, errno};
  return sync_dir(dir.get());  // the temporary name goes with t
}

}  // namespace files
