/*
 * Names the copy and record of an in-place save, and at start turns leftover pairs into messages.
 * The two name builders share the suffix constants with the scan, which finds records by suffix
 * and derives each copy's name from its record's. The scan then drops pairs whose save is still
 * running or whose target already holds the copy's bytes, and reports the rest. Records and copies
 * are opened relative to one directory descriptor, so they come from the directory that was
 * checked.
 */
#include "files/core/state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/l10n.h"

namespace files {

namespace {

using host::file_result;
using host::file_step;

constexpr std::string_view copy_ext = ".$$$";
constexpr std::string_view record_ext = ".record";
constexpr std::string_view saving = "-saving-";
constexpr size_t stem_max = 200;  // bytes of a file's name kept, so that a name stays within 255
constexpr size_t record_max = 1 << 16;  // bytes of a record read; a name is shorter
constexpr size_t copy_max = 16u << 20;  // bytes of a copy compared with its file

// Trailing slashes collapse to one, and the root stays: "/a//" and "x" give "/a/x", "/" and "x"
// give "/x".
std::string join(std::string dir, std::string_view name) {
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  if (!dir.ends_with('/')) dir += '/';
  return dir + std::string(name);
}

// The whole of a small regular file of the user's own at name in dirfd.
bool read_own(int dirfd, const std::string& name, size_t max, std::vector<uint8_t>& bytes,
              host::unique_fd* keep = nullptr) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the type is checked only afterwards, on the
  // open descriptor. A caller that passes keep gets that same descriptor, to test the lock on the
  // file it read.
  host::unique_fd fd(
      ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<uint64_t>(st.st_size) > max)
    return false;
  bytes.clear();
  if (!host::read_all(fd.get(), bytes, max)) return false;
  if (keep) *keep = std::move(fd);
  return true;
}

}  // namespace

std::string kept_copy_name(std::string_view file_name, std::string_view tag) {
  // Without a dot, rfind gives npos and the minimum is stem_max. "demo.$$$" with tag "a1" becomes
  // "demo-saving-a1.$$$"; ".x" has an empty stem and becomes "noname-saving-a1.$$$".
  std::string_view stem = file_name.substr(0, std::min(file_name.rfind('.'), stem_max));
  if (stem.empty()) stem = "noname";
  return std::string(stem) + std::string(saving) + std::string(tag) + std::string(copy_ext);
}

std::string record_name(std::string_view copy_name) {
  std::string_view base = copy_name;
  if (base.ends_with(copy_ext)) base.remove_suffix(copy_ext.size());
  return std::string(base) + std::string(record_ext);
}

std::vector<std::string> unfinished_saves() {
  std::vector<std::string> lines;
  const std::string dir = state_dir();
  if (dir.empty()) return lines;
  host::unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return lines;
  struct stat st {};
  if (::fstat(d.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return lines;

  std::vector<std::string> records;
  {
    // A second descriptor, because closedir closes the one fdopendir took, while d is still needed
    // below.
    const int fd = ::openat(d.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lines;
    DIR* dd = ::fdopendir(fd);
    if (!dd) {
      ::close(fd);
      return lines;
    }
    while (const dirent* e = ::readdir(dd)) {
      const std::string_view name = e->d_name;
      if (name.ends_with(record_ext) && name.find(saving) != std::string_view::npos)
        records.emplace_back(name);
    }
    ::closedir(dd);
  }
  // readdir gives no fixed order; sorting makes the messages come out by record name.
  std::sort(records.begin(), records.end());

  for (const std::string& record : records) {
    std::vector<uint8_t> text;
    host::unique_fd record_fd;
    if (!read_own(d.get(), record, record_max, text, &record_fd) || text.empty()) continue;
    // The save that made it still runs: it holds its record and its copy
    // locked until it ends, also in the moment between their renames.
    if (::flock(record_fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    std::string target(text.begin(), text.end());
    if (target.ends_with('\n')) target.pop_back();
    const std::string copy =
        record.substr(0, record.size() - record_ext.size()) + std::string(copy_ext);

    std::vector<uint8_t> bytes;
    host::unique_fd copy_fd;
    // Only a copy that does not exist takes its record with it. After any other failure both stay,
    // and nothing is reported.
    if (!read_own(d.get(), copy, copy_max, bytes, &copy_fd)) {
      struct stat c {};
      if (::fstatat(d.get(), copy.c_str(), &c, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        ::unlinkat(d.get(), record.c_str(), 0);
      continue;
    }
    if (::flock(copy_fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    std::vector<uint8_t> now;
    // The copy goes before the record: if the process ends between the two, the next start finds a
    // record without a copy and removes it.
    if (host::read_file(target, now, bytes.size()) && now == bytes) {
      ::unlinkat(d.get(), copy.c_str(), 0);
      ::unlinkat(d.get(), record.c_str(), 0);
      continue;
    }
    lines.push_back("tablo: " +
                    l10n::fill(l10n::tr("the save of {1} did not finish; the whole new program is "
                                        "kept in {2}."),
                               {target, join(dir, copy)}));
  }
  return lines;
}

}  // namespace files
