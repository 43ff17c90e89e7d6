#include "link/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "host/host.h"
#include "link/drain.h"

namespace lnk {

bool set_board_line(int fd, std::string& error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = std::string("not a terminal: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // Reads never block in the driver: every wait is a poll() with a limit.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  // TCSANOW: a byte already received stays to be read, as in the UART.
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::string("cannot set 9600 8N1: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool raise_dtr_rts(int fd) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  return ioctl(fd, TIOCMBIS, &bits) == 0;
}

bool open_line_device(const std::string& path, host::unique_fd& fd, std::string& error, int* err) {
  host::unique_fd d(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!d) {
    if (err) *err = errno;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!set_board_line(d.get(), why)) {
    if (err) *err = errno;
    error = path + ": " + why;
    return false;
  }
  raise_dtr_rts(d.get());  // a pseudo-terminal has no modem lines
  fd = std::move(d);
  return true;
}

int64_t real_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t real_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Waits for events on fd (none: -1) for at most timeout_ms of real time
// (below 0: no limit), resuming after signals, handling also as it becomes
// ready. Returns the events seen, 0 on time-out, POLLERR when poll itself
// fails.
short wait_for(int fd, short events, int timeout_ms, const beside& also) {
  const int64_t end = timeout_ms < 0 ? 0 : real_ms() + timeout_ms;
  for (;;) {
    if (also.ready) also.ready();
    int left = -1;
    if (timeout_ms >= 0) left = static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    pollfd p[2] = {{fd, events, 0}, {also.fd, POLLIN, 0}};
    int r = ::poll(p, also.fd >= 0 ? 2 : 1, left);
    if (r > 0 && p[0].revents) return p[0].revents;
    if (r > 0) continue;  // the other descriptor: handled at the top
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

rx fd_reader::get(int timeout_ms, const beside& also) {
  const int64_t end = timeout_ms < 0 ? 0 : real_ms() + timeout_ms;
  for (;;) {
    if (pos_ < n_) return {io::ok, buf_[pos_++]};
    int left = -1;
    if (timeout_ms >= 0) left = static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    short ev = wait_for(fd_, POLLIN, left, also);
    if (ev == 0) return {io::timeout, 0};
    if (ev & POLLIN) {
      ssize_t r = ::read(fd_, buf_.data(), buf_.size());
      if (r > 0) {
        pos_ = 0;
        n_ = static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (left == 0) return {io::timeout, 0};
        continue;
      }
      err_ = r < 0 ? errno : 0;
      return {io::lost, 0};  // end of file or a read error: the device is gone
    }
    err_ = 0;
    return {io::lost, 0};  // POLLHUP, POLLERR, POLLNVAL
  }
}

io write_bytes(int fd, const uint8_t* p, size_t n, int silence_ms, const beside& also) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return io::lost;
    short ev = wait_for(fd, POLLOUT, silence_ms, also);
    if (ev == 0) return io::timeout;
    if (!(ev & POLLOUT)) return io::lost;
  }
  return io::ok;
}

void real_wait(int ms, const beside& also) { wait_for(-1, 0, std::max(ms, 0), also); }

bool real_wait_on(int fd, int ms, const beside& also) {
  // No events asked: poll() still tells a hang-up or an error at once.
  return wait_for(fd, 0, std::max(ms, 0), also) == 0;
}

void bring_clock(int64_t t0, int64_t real_elapsed, int64_t limit) {
  host::Host& h = host::current();
  const int64_t target = std::min(limit, t0 + real_elapsed);
  if (h.now_ms() < target) h.sleep_until(target);
}

int clamp_ms(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)); }

int64_t line_now() { return real_us() * ticks_per_us; }

beside host_events() {
  const int fd = host::current().event_fd();
  if (fd < 0) return {};
  return {fd, [] { host::current().pump(); }};
}

}  // namespace lnk
