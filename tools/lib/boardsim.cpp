#include "tools/lib/boardsim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/program.h"
#include "link/wire.h"

namespace sim {

using lnk::io;
using lnk::real_ms;
using lnk::rx;
using lnk::set_board_line;
using lnk::write_bytes;
namespace wire = lnk::wire;

namespace {

constexpr struct {
  const char* name;
  fault f;
} fault_names[] = {
    {"none", fault::none},
    {"silent", fault::silent},
    {"wrong-first", fault::wrong_first},
    {"wrong-second", fault::wrong_second},
    {"wrong-third", fault::wrong_third},
    {"stall", fault::stall},
    {"late", fault::late},
    {"changed", fault::changed},
};

bool parse_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

void sleep_real(int ms) {
  const int64_t end = real_ms() + ms;
  for (int64_t left = ms; left > 0; left = end - real_ms())
    ::poll(nullptr, 0, static_cast<int>(left));
}

}  // namespace

bool parse_fault(std::string_view text, behaviour& b) {
  std::string_view key = text, value;
  if (auto eq = text.find('='); eq != std::string_view::npos) {
    key = text.substr(0, eq);
    value = text.substr(eq + 1);
  }
  for (const auto& n : fault_names) {
    if (key != n.name) continue;
    if (n.f == fault::late) {
      if (!parse_int(value, b.late_ms)) return false;
    } else if (n.f == fault::stall && key.size() != text.size()) {
      if (!parse_int(value, b.stall_after)) return false;
    } else if (n.f == fault::changed && key.size() != text.size()) {
      if (!parse_int(value, b.changed_at)) return false;
    } else if (key.size() != text.size()) {
      return false;
    }
    b.f = n.f;
    return true;
  }
  return false;
}

int request_scanner::feed(uint8_t b) {
  if (syncs_ == 2 && (b == wire::cmd_write || b == wire::cmd_read)) {
    syncs_ = 0;
    return b;
  }
  syncs_ = b == wire::sync ? std::min(syncs_ + 1, 2) : 0;
  return -1;
}

std::vector<uint8_t> reply_for(fault f) {
  switch (f) {
    case fault::silent:
      return {};
    case fault::wrong_first:
      return {wire::ready};
    case fault::wrong_second:
      return {wire::sync, 0x00};
    case fault::wrong_third:
      return {wire::sync, wire::sync, 0x00};
    default:
      return {wire::sync, wire::sync, wire::ready};
  }
}

const char* name(outcome o) {
  constexpr const char* names[] = {"idle",    "stored",    "answered", "ignored", "wrong reply",
                                   "stalled", "cut short", "too long", "lost"};
  return names[static_cast<int>(o)];
}

exchange Board::serve(const std::function<std::vector<uint8_t>()>& answer, int wait_ms) {
  exchange x;
  const int64_t end = real_ms() + (wait_ms < 0 ? 0 : wait_ms);
  int cmd = -1;
  while (cmd < 0) {
    int left = wait_ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    rx r = in_.get(left);
    if (r.status == io::timeout) return x;
    if (r.status == io::lost) {
      x.result = outcome::lost;
      return x;
    }
    cmd = scan_.feed(r.byte);
  }
  x.command = static_cast<uint8_t>(cmd);
  if (b_.f == fault::silent) {
    x.result = outcome::ignored;
    return x;
  }
  if (b_.f == fault::late) sleep_real(b_.late_ms);
  const std::vector<uint8_t> reply = reply_for(b_.f);
  if (write_bytes(fd_, reply.data(), reply.size(), b_.silence_ms) != io::ok) {
    x.result = outcome::lost;
    return x;
  }
  if (reply != reply_for(fault::none)) {
    x.result = outcome::wrong_reply;
    return x;
  }
  if (cmd == wire::cmd_write)
    take_write(x);
  else
    give_read(x, answer ? answer() : std::vector<uint8_t>{});
  return x;
}

void Board::take_write(exchange& x) {
  int limit = b_.first_byte_ms;
  for (;;) {
    if (b_.f == fault::stall && x.program.size() == static_cast<size_t>(b_.stall_after)) {
      drop_rest();
      x.result = outcome::stalled;
      return;
    }
    rx r = in_.get(limit);
    limit = b_.silence_ms;
    if (r.status != io::ok) {
      x.result = r.status == io::lost ? outcome::lost : outcome::cut_short;
      return;
    }
    if (r.byte == wire::end) {
      x.result = outcome::stored;
      return;
    }
    if (x.program.size() == board::capacity) {
      drop_rest();
      x.result = outcome::too_long;
      return;
    }
    x.program.push_back(r.byte);
  }
}

void Board::give_read(exchange& x, std::vector<uint8_t> program) {
  // The board's program bytes are never 0: a 0 would end the data.
  std::erase(program, wire::end);
  x.program = program;
  const bool stall = b_.f == fault::stall;
  if (b_.f == fault::changed && static_cast<size_t>(b_.changed_at) < program.size()) {
    // Another byte, never the zero that would end the data: 1..254 one
    // more, 255 becomes 1.
    uint8_t& c = program[static_cast<size_t>(b_.changed_at)];
    c = static_cast<uint8_t>(c % 255 + 1);
  }
  if (stall) {
    program.resize(std::min(program.size(), static_cast<size_t>(b_.stall_after)));
  } else {
    program.push_back(wire::end);
  }
  io r = write_bytes(fd_, program.data(), program.size(), b_.silence_ms);
  x.result = r != io::ok ? outcome::lost : stall ? outcome::stalled : outcome::answered;
}

void Board::drop_rest() {
  for (int n = 0; n < (1 << 20); ++n)
    if (in_.get(b_.silence_ms).status != io::ok) return;
}

bool open_pty(pty& p, std::string& error) {
  host::unique_fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char path[128];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), path, sizeof path) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  host::unique_fd slave(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) {
    error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!set_board_line(slave.get(), error)) return false;
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  p.master = std::move(master);
  p.slave = std::move(slave);
  p.path = path;
  return true;
}

bool wait_delivered(const pty& p, int limit_ms) {
  const int64_t end = real_ms() + limit_ms;
  for (;;) {
    int queued = 0;
    if (ioctl(p.slave.get(), FIONREAD, &queued) != 0 || queued == 0) return true;
    if (real_ms() >= end) return false;
    sleep_real(10);
  }
}

bool open_device(const std::string& path, host::unique_fd& fd, std::string& error) {
  return lnk::open_line_device(path, fd, error);
}

}  // namespace sim
