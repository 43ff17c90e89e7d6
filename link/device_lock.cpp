#include "link/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/state_dir.h"
#include "link/net_line.h"

namespace lnk {

namespace {

constexpr size_t name_max = 64;   // bytes of a program's name told
constexpr size_t file_max = 200;  // bytes of a file name made of a key (a name stays within 255)

// Printable ASCII, anything else as '?', at most max bytes.
std::string printable(std::string_view s, size_t max) {
  std::string out;
  for (char c : s.substr(0, max)) out += c >= 0x20 && c < 0x7f ? c : '?';
  return out;
}

// The first line of a small file of /proc, or empty.
std::string proc_file(const std::string& path, size_t max) {
  std::ifstream in(path, std::ios::binary);
  std::string s(max, '\0');
  in.read(s.data(), static_cast<std::streamsize>(max));
  s.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return s;
}

// Where the lock files of boards on the network go: the runtime directory,
// else the state directory's "locks".
host::file_result open_lock_dir(host::unique_fd& fd, std::string& path) {
  if (host::file_result r = host::open_runtime_dir(fd, path); r) return r;
  return host::open_state_subdir("locks", fd, path);
}

std::string lock_name(const std::string& address) {
  return file_name_of(address_key(address)) + ".lock";
}

// The holder a lock file names, as its holder wrote it.
std::string holder_written(int fd) {
  char buf[128];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return {};
  std::string_view s(buf, static_cast<size_t>(n));
  s = s.substr(0, s.find('\n'));
  return printable(s, name_max + 20);
}

}  // namespace

std::string address_key(std::string_view name) {
  net_address a;
  std::string why;
  if (!parse_address(name, a, why)) return {};
  std::string host = a.host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(a.rfc2217 ? "rfc2217://" : "tcp://") + host + ":" + a.port;
}

std::string file_name_of(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  // Never "." or "..", nor a name hidden or taken for a temporary file.
  if (out.empty() || out[0] == '.') out = "%2E" + out.substr(out.empty() ? 0 : 1);
  if (out.size() > file_max) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, file_max - 17) + tail;
  }
  return out;
}

std::string program_name_of(std::string_view cmdline, std::string_view comm) {
  std::vector<std::string_view> args;
  for (std::string_view rest = cmdline; !rest.empty();) {
    const size_t end = rest.find('\0');
    args.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string name;
  if (!args.empty() && !args[0].empty()) {
    std::string_view base = args[0];
    if (const size_t slash = base.rfind('/'); slash != std::string_view::npos)
      base.remove_prefix(slash + 1);
    name = base;
    // A subcommand's word tells what it does: "tablo serve", not "tablo".
    if (!name.empty() && args.size() > 1 && !args[1].empty() && args[1].size() <= 16 &&
        std::all_of(args[1].begin(), args[1].end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      name += " " + std::string(args[1]);
  }
  if (name.empty()) {
    name = comm.substr(0, comm.find('\n'));
  }
  return printable(name, name_max);
}

std::string program_name(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  return program_name_of(proc_file(dir + "/cmdline", 4096), proc_file(dir + "/comm", 64));
}

std::string lock_holder(dev_t dev, ino_t ino) {
  std::ifstream in("/proc/locks");
  std::string line;
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(dev), minor(dev),
                static_cast<unsigned long long>(ino));
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string number, kind, how, mode, file;
    long pid = 0;
    words >> number >> kind;
    if (kind == "->") continue;  // one that waits for the lock, not its holder
    if (!(words >> how >> mode >> pid >> file) || kind != "FLOCK" || file != want) continue;
    if (pid <= 0) return "another program";
    std::string name = program_name(static_cast<pid_t>(pid));
    if (name.empty()) name = "a program";
    return name + " (pid " + std::to_string(pid) + ")";
  }
  return {};
}

std::string busy_text(const std::string& device, const std::string& holder) {
  return device + " is busy: " + (holder.empty() ? "another program" : holder) + " holds it";
}

bool device_lock::lock_device(int fd, const std::string& device, std::string& error) {
  release();
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    device_fd_ = fd;
    return true;
  }
  if (errno != EWOULDBLOCK) return true;  // a file system without locks: nothing to hold
  struct stat st {};
  error = busy_text(device, ::fstat(fd, &st) == 0 ? lock_holder(st.st_dev, st.st_ino) : "");
  return false;
}

bool device_lock::lock_address(const std::string& address, std::string& error) {
  release();
  host::unique_fd dir;
  std::string path;
  if (!open_lock_dir(dir, path)) return true;
  host::unique_fd f(::openat(dir.get(), lock_name(address).c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                             0600));
  struct stat st {};
  if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return true;
  if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return true;
    std::string holder = lock_holder(st.st_dev, st.st_ino);
    if (holder.empty()) holder = holder_written(f.get());
    error = busy_text(address, holder);
    return false;
  }
  // The holder, for whoever finds the lock held where /proc/locks cannot
  // tell it (a file system that names its inodes otherwise there).
  const pid_t self = ::getpid();
  std::string name = program_name(self);
  if (name.empty()) name = "a program";
  const std::string text = name + " (pid " + std::to_string(self) + ")\n";
  if (::ftruncate(f.get(), 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(f.get(), text.data(), text.size(), 0);
  }
  file_ = std::move(f);
  return true;
}

void device_lock::release() {
  if (device_fd_ >= 0) ::flock(device_fd_, LOCK_UN);
  device_fd_ = -1;
  if (file_) {
    // Emptied first: a holder's name is never found in a file nobody holds.
    [[maybe_unused]] const int emptied = ::ftruncate(file_.get(), 0);
    ::flock(file_.get(), LOCK_UN);
    file_.reset();
  }
}

std::string lock_file_path(const std::string& address) {
  host::unique_fd dir;
  std::string path;
  if (!open_lock_dir(dir, path)) return {};
  return path + "/" + lock_name(address);
}

}  // namespace lnk
