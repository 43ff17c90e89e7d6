/*
 * Keeps a file per board made of a header line, a line with the board's key, and the program's
 * bytes. Writing and reading both derive the key with board_key and the file name with
 * file_name_of, so a record is found again only while both give the same results. The writer fills
 * a temporary file and renames it over the record; the reader checks the leading lines before
 * handing out the rest. Either one fails with false, but only the writer reports it, through the
 * process-wide record_told.
 */
#include "link/confirmed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <set>

#include "host/state_dir.h"
#include "link/device_lock.h"
#include "link/net_line.h"

namespace lnk {

std::atomic<bool> record_told{false};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view header = "tablo confirmed program\n";
constexpr std::string_view subdir = "boards";
constexpr size_t record_max = 1 << 20;  // bytes of a record read; a board holds far fewer

std::atomic<unsigned> temp_count{0};  // tells apart the temporary files of one process

void tell_once(const host::file_result& r) {
  // The exchange sets the flag and yields its old value in one step, so of several threads failing
  // together just one prints.
  if (record_told.exchange(true)) return;
  const std::string dir = records_dir();
  std::cerr << "tablo: the program confirmed on the board cannot be recorded in "
            << (dir.empty() ? std::string("the state directory") : dir) << ": " << host::reason(r)
            << "; send --if-changed will write it again.\n";
}

}  // namespace

std::string board_key(const std::string& device, const device_roots& roots) {
  if (network_device(device)) {
    std::string key = address_key(device);
    return key.empty() ? device : key;
  }
  std::error_code ec;
  // Resolving links first gives a by-id link and the node it leads to the same key.
  const fs::path real = fs::canonical(device, ec);
  if (ec) return device;
  std::set<std::string> names;
  const fs::path by_id = fs::path(roots.dev) / "serial" / "by-id";
  for (auto e = fs::directory_iterator(by_id, ec); !ec && e != fs::end(e); e.increment(ec)) {
    // Kept apart from ec, which ends the loop: a dangling link is passed over and the walk goes
    // on.
    std::error_code ec2;
    if (fs::canonical(e->path(), ec2) == real && !ec2) names.insert(e->path().filename().string());
  }
  // The first by its name, should two links lead to one device.
  if (!names.empty()) return "serial/by-id/" + *names.begin();
  return real.string();
}

std::string board_key(const std::string& device) {
  return board_key(device, roots_from_environment());
}

std::string records_dir() {
  const std::string top = host::state_dir();
  return top.empty() ? std::string() : top + "/" + std::string(subdir);
}

bool confirmed_program(const std::string& device, std::vector<uint8_t>& program) {
  host::unique_fd dir;
  std::string path;
  if (!host::open_state_subdir(subdir, dir, path)) return false;
  const std::string key = board_key(device);
  // O_NONBLOCK keeps a FIFO of this name from stalling the open; the checks below then refuse it.
  host::unique_fd fd(::openat(dir.get(), file_name_of(key).c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  std::vector<uint8_t> bytes;
  if (!host::read_all(fd.get(), bytes, record_max)) return false;
  // The header and the key: a record of another board (two keys of one
  // file name) or a damaged one is no record.
  const std::string head = std::string(header) + key + "\n";
  if (bytes.size() < head.size() || !std::equal(head.begin(), head.end(), bytes.begin()))
    return false;
  program.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head.size()), bytes.end());
  return true;
}

bool confirm_program(const std::string& device, std::span<const uint8_t> program) {
  using host::file_result;
  using host::file_step;
  host::unique_fd dir;
  std::string path;
  if (file_result r = host::open_state_subdir(subdir, dir, path); !r) {
    tell_once(r);
    return false;
  }
  const std::string key = board_key(device);
  const std::string name = file_name_of(key);
  // The leading dot keeps it apart from records, since file_name_of never returns a name starting
  // with one.
  const std::string temp = ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(temp_count.fetch_add(1)) + ".record";
  host::unique_fd fd(::openat(dir.get(), temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                              0600));
  if (!fd) {
    tell_once({file_step::create, errno});
    return false;
  }
  // Given 41 42 00 FF, only 41 42 is stored, so confirmed_program can return fewer bytes than were
  // passed here.
  const auto end = std::find(program.begin(), program.end(), uint8_t{0});
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), key.begin(), key.end());
  bytes.push_back('\n');
  bytes.insert(bytes.end(), program.begin(), end);
  file_result r = host::write_all(fd.get(), bytes);
  // Each step runs only while r is good, so r keeps the first failure. Syncing before the rename
  // keeps the record's name off data not yet on disk.
  if (r && ::fsync(fd.get()) != 0) r = {file_step::sync, errno};
  if (r && !fd.close()) r = {file_step::close, errno};
  if (r && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
    r = {file_step::rename, errno};
  if (!r) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    tell_once(r);
    return false;
  }
  // The rename itself brought to the disk.
  ::fsync(dir.get());
  return true;
}

}  // namespace lnk
