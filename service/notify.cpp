#include "service/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "host/file_io.h"

namespace service {

namespace {

// The digits of s as a number, or nothing when s is empty, holds anything
// but digits or does not fit: a malformed variable counts as none.
std::optional<uint64_t> decimal(const char* s) {
  if (!s || !*s) return std::nullopt;
  uint64_t n = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(*s - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The address $NOTIFY_SOCKET names: a path ("/run/systemd/notify"), or a
// name in the abstract namespace after '@'. False for none, a relative
// name or one too long for an AF_UNIX address.
bool notify_address(sockaddr_un& addr, socklen_t& len) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return false;
  const size_t n = std::strlen(name);
  if (n < 2) return false;  // "@" or "/" alone names no socket
  addr = {};
  addr.sun_family = AF_UNIX;
  if (name[0] == '@') {
    // The abstract namespace: a leading NUL and exactly the name's bytes,
    // no terminating NUL (it would be part of the name).
    if (n > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + 1, name + 1, n - 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  } else {
    if (n >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, name, n);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  }
  return true;
}

}  // namespace

bool notify(std::string_view state) {
  if (state.empty()) return false;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!notify_address(addr, len)) return false;
  host::unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // One datagram holds the whole state; the manager reads it at once, so a
  // send that goes through is all there is to it. MSG_NOSIGNAL: a socket
  // that went away is a false return, never SIGPIPE.
  ssize_t sent;
  do {
    sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr), len);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == state.size();
}

int64_t watchdog_usec() {
  // The variables may have been inherited from a parent the manager
  // watches: they count only when they name this process or no process.
  if (const char* pid = std::getenv("WATCHDOG_PID")) {
    const std::optional<uint64_t> p = decimal(pid);
    if (!p || *p != static_cast<uint64_t>(::getpid())) return 0;
  }
  const std::optional<uint64_t> usec = decimal(std::getenv("WATCHDOG_USEC"));
  if (!usec || *usec == 0 || *usec > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return 0;
  return static_cast<int64_t>(*usec);
}

}  // namespace service
