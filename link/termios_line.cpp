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

bool TermiosLine::open(const std::string& device) {
  close();
  error_.clear();
  errno_ = 0;
  host::unique_fd fd;
  if (!open_line_device(device, fd, error_, &errno_)) return false;
  // Exclusive where the driver allows it; a second opener then gets EBUSY.
  ioctl(fd.get(), TIOCEXCL);
  kind_ = kind_of(identify(fd.get()));
  fd_ = std::move(fd);
  in_.reset(fd_.get());
  pace_ = {};
  return true;
}

void TermiosLine::failed(std::string why, int err) {
  error_ = std::move(why);
  errno_ = err;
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
  if (r == io::ok) pace_.handed(line_now());
  bring_clock(t0, real_ms() - r0, INT64_MAX);
  if (r == io::timeout) {
    if (allowed < stuck_ms) return io::timeout;
    failed("it takes no more bytes", 0);
    return io::lost;
  }
  if (r == io::lost) failed(std::strerror(err), err);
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
      const int err = in_.error_number();
      failed(err ? std::strerror(err) : "it hung up", err);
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
  drain_rule rule = rule_of(kind_);
  const io q = wait_queue(rule, deadline_ms);
  if (q != io::ok) return q;
  // A pseudo-terminal's other end may take the bytes and hang up before
  // their time has passed, so a hang-up there says nothing of them; on a
  // device whose queue counts, it is the device gone with bytes in it.
  const io r = wait_line(drain_end(pace_, rule, line_now()), deadline_ms, rule.queue);
  if (r == io::ok) pace_.emptied();
  return r;
}

io TermiosLine::wait_queue(drain_rule& rule, int64_t deadline_ms) {
  host::Host& h = host::current();
  int last = INT_MAX;
  int64_t progress_at = real_ms();
  while (rule.queue) {
    int queued = 0;
    if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) {
      // A device gone away fails; a driver that has no such request has
      // told nothing, and its bytes are timed alone.
      if (const int err = errno; err == EIO || err == ENODEV || err == ENXIO) {
        failed(std::strerror(err), err);
        return io::lost;
      }
      rule.queue = false;
      break;
    }
    if (queued <= 0) break;
    if (h.now_ms() >= deadline_ms) return io::timeout;
    const int64_t now = real_ms();
    if (queued < last) {
      last = queued;
      progress_at = now;
    } else if (now - progress_at >= stuck_ms) {
      failed("it sends no more bytes", 0);
      return io::lost;
    }
    // A byte takes about 1.04 ms at 9600 baud: sleep about as long as the
    // bytes queued need, in steps short enough to notice the end soon.
    const int64_t t0 = h.now_ms();
    const int step = std::clamp(queued, 1, 50);
    if (!real_wait_on(fd_.get(), step, host_events())) {
      failed("it hung up", 0);
      return io::lost;
    }
    bring_clock(t0, real_ms() - now, INT64_MAX);
  }
  return io::ok;
}

io TermiosLine::wait_line(int64_t t, int64_t deadline_ms, bool watch) {
  host::Host& h = host::current();
  for (;;) {
    const int64_t now = line_now();
    if (now >= t) return io::ok;
    const int64_t host_now = h.now_ms();
    if (host_now >= deadline_ms) return io::timeout;
    const int64_t left = std::min(ceil_ms(t - now), deadline_ms - host_now);
    const int64_t r0 = real_ms();
    bool up = true;
    if (watch) {
      up = real_wait_on(fd_.get(), clamp_ms(left), host_events());
    } else {
      real_wait(clamp_ms(left), host_events());
    }
    bring_clock(host_now, real_ms() - r0, INT64_MAX);
    if (!up) {
      failed("it hung up", 0);
      return io::lost;
    }
  }
}

}  // namespace lnk
