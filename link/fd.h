// Terminal descriptors on real time: the board's line settings, and byte
// reads and writes that block in poll() for a bounded time. The termios line
// builds on them with the host's clock; the board simulator uses them as they
// are. The descriptors themselves are held by host::unique_fd.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/file_io.h"
#include "link/line.h"

namespace lnk {

// Puts a terminal on the board's line: raw 9600 baud, 8 data bits, no parity,
// 1 stop bit, receiver on, modem status lines and flow control ignored, no
// byte translated, and DTR and RTS kept on when the device closes. False
// when fd is no terminal; error says why.
bool set_board_line(int fd, std::string& error);
// Raises DTR and RTS; false on a device without modem lines (a pseudo-terminal).
bool raise_dtr_rts(int fd);
// Opens a serial device on the board's line, DTR and RTS raised. O_NONBLOCK:
// the open does not wait for a carrier, and no read or write ever blocks
// outside poll(). False, with the device and the reason in error (and its
// errno in err, when given), when it cannot be opened or is no terminal.
bool open_line_device(const std::string& path, host::unique_fd& fd, std::string& error,
                      int* err = nullptr);

// Milliseconds, and microseconds, on a steady real-time clock.
int64_t real_ms();
int64_t real_us();

// Another descriptor watched through every wait on the line, and what to do
// when it is ready (handle the window's events, so that it stays drawn and
// keeps what arrives while the system waits on the board); ready is also
// called before each wait, for events already read but not handled. None
// when fd is -1.
struct beside {
  int fd = -1;
  void (*ready)() = nullptr;
};

// The reading side of a descriptor, with a small buffer so that a burst of
// bytes costs one read. The descriptor may be non-blocking.
class fd_reader {
 public:
  void reset(int fd) {
    fd_ = fd;
    pos_ = n_ = 0;
  }
  // A byte within timeout_ms of real time (0: only a byte waiting now; below
  // 0: no limit).
  rx get(int timeout_ms, const beside& also = {});
  // After a get that found the device gone: the errno of the read that
  // failed, 0 when the device hung up.
  int error_number() const { return err_; }

 private:
  int fd_ = -1;
  int err_ = 0;
  std::array<uint8_t, 512> buf_{};
  size_t pos_ = 0, n_ = 0;
};

// Writes all n bytes; timeout when the device takes nothing for silence_ms
// of real time.
io write_bytes(int fd, const uint8_t* p, size_t n, int silence_ms, const beside& also = {});

// Waits ms of real time, watching also.
void real_wait(int ms, const beside& also = {});
// The same, watching fd too: false as soon as it hangs up or fails.
bool real_wait_on(int fd, int ms, const beside& also = {});

// What every real line shares about its waits:
// the host clock after a wait of real_elapsed ms that began at host time t0
// (the headless host's virtual clock does not move by itself, so it is
// brought along; a real clock has moved already and the call does nothing);
void bring_clock(int64_t t0, int64_t real_elapsed, int64_t limit);
// ms as a wait's length, 0 to INT_MAX;
int clamp_ms(int64_t ms);
// now on the line's clock (link/drain.h): real time in ticks;
int64_t line_now();
// the host's events, watched through every wait on a line: the window stays
// drawn, and keys and a close request are queued, while the system waits on
// the board.
beside host_events();

}  // namespace lnk
