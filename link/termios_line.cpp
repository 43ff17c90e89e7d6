#include "link/termios_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/host.h"

namespace lnk {

namespace {

// The host clock after a wait of real_elapsed ms that began at host time
// t0: the headless host's virtual clock does not move by itself, so it is
// brought along; a real clock has moved already and the call does nothing.
void bring_clock(int64_t t0, int64_t real_elapsed, int64_t limit) {
  host::Host& h = host::current();
  int64_t target = std::min(limit, t0 + real_elapsed);
  if (h.now_ms() < target) h.sleep_until(target);
}

int clamp_ms(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)); }

// The host's events, watched through every wait on the device: the window
// stays drawn, and keys and a close request are queued, while the system
// waits on the board.
beside host_events() {
  const int fd = host::current().event_fd();
  if (fd < 0) return {};
  return {fd, [] { host::current().pump(); }};
}

}  // namespace

bool TermiosLine::open(const std::string& device) {
  close();
  error_.clear();
  errno_ = 0;
  host::unique_fd fd;
  if (!open_line_device(device, fd, error_, &errno_)) return false;
  // Exclusive where the driver allows it; a second opener then gets EBUSY.
  ioctl(fd.get(), TIOCEXCL);
  fd_ = std::move(fd);
  in_.reset(fd_.get());
  return true;
}

void TermiosLine::close() {
  if (!fd_) return;
  // The exclusive mark outlives this descriptor while another holds the
  // device open (the board simulator does), and would lock us out next time.
  ioctl(fd_.get(), TIOCNXCL);
  fd_.reset();
  in_.reset(-1);
}

io TermiosLine::put(uint8_t b, int64_t deadline_ms) {
  if (!fd_) return io::lost;
  const int64_t t0 = host::current().now_ms(), r0 = real_ms();
  // Up to the deadline, and never longer than a device may stall.
  const int64_t allowed = std::min<int64_t>(stuck_ms, deadline_ms - t0);
  if (allowed < 0) return io::timeout;
  io r = write_bytes(fd_.get(), &b, 1, static_cast<int>(allowed), host_events());
  const int err = errno;
  bring_clock(t0, real_ms() - r0, INT64_MAX);
  if (r == io::timeout) {
    if (allowed < stuck_ms) return io::timeout;
    error_ = "the device takes no more bytes";
    errno_ = 0;
    return io::lost;
  }
  if (r == io::lost) {
    error_ = std::strerror(err);
    errno_ = err;
  }
  return r;
}

rx TermiosLine::get(int64_t deadline_ms) {
  if (!fd_) return {io::lost, 0};
  host::Host& h = host::current();
  const int64_t t0 = h.now_ms(), r0 = real_ms();
  rx r = in_.get(clamp_ms(deadline_ms - t0), host_events());
  if (r.status == io::timeout) {
    h.sleep_until(deadline_ms);
  } else {
    bring_clock(t0, real_ms() - r0, deadline_ms);
    if (r.status == io::lost) {
      error_ = "the device hung up or failed";
      errno_ = 0;
    }
  }
  return r;
}

void TermiosLine::wait_until(int64_t t_ms) {
  host::Host& h = host::current();
  if (fd_) real_wait(clamp_ms(t_ms - h.now_ms()), host_events());
  h.sleep_until(t_ms);
}

io TermiosLine::drain(int64_t deadline_ms) {
  if (!fd_) return io::lost;
  host::Host& h = host::current();
  int last = INT_MAX;
  int64_t progress_at = real_ms();
  for (;;) {
    int queued = 0;
    if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) return io::ok;  // the driver cannot tell
    if (queued <= 0) return io::ok;
    if (h.now_ms() >= deadline_ms) return io::timeout;
    const int64_t now = real_ms();
    if (queued < last) {
      last = queued;
      progress_at = now;
    } else if (now - progress_at >= stuck_ms) {
      error_ = "the device sends no more bytes";
      errno_ = 0;
      return io::lost;
    }
    // A byte takes about 1.04 ms at 9600 baud: sleep about as long as the
    // bytes queued need, in steps short enough to notice the end soon.
    const int64_t t0 = h.now_ms();
    const int step = std::clamp(queued, 1, 50);
    real_wait(step, host_events());
    bring_clock(t0, real_ms() - now, INT64_MAX);
  }
}

}  // namespace lnk
