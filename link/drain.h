// When the bytes handed to a line can have reached the board. The line
// moves one byte in 10 bits at 9600 baud, so no byte has left before its
// byte time on the line; a driver whose queue can be trusted (a UART's, a
// USB adapter's) is also waited on until that queue is empty, and a USB
// adapter then still sends what its own buffer holds. A pseudo-terminal
// takes every byte at once and tells no queue: there the byte time alone
// says when the bytes can have left. The decisions are pure; the lines feed
// them their own clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace lnk {

// Time on the line in ticks of 1/3 µs, in which a byte's time is whole: 10
// bits at 9600 baud are 1041 2/3 µs, 3125 ticks.
constexpr int64_t ticks_per_us = 3;
constexpr int64_t ticks_per_ms = 1000 * ticks_per_us;
constexpr int64_t byte_ticks = 3125;
static_assert(byte_ticks * 9600 == 10 * 1000 * ticks_per_ms, "10 bits at 9600 baud");

// The first whole millisecond at or after t ticks.
constexpr int64_t ceil_ms(int64_t ticks) {
  return ticks >= 0 ? (ticks + ticks_per_ms - 1) / ticks_per_ms : -(-ticks / ticks_per_ms);
}

// What kind of device a line is, as far as its queue goes.
enum class line_kind {
  unknown = 0,  // nothing we know: its queue is not trusted
  uart,         // a serial port of the kernel's serial core (ttyS, 8250 family)
  usb_adapter,  // a USB serial adapter (ttyUSB) or a USB modem-class device (ttyACM)
  pty,          // a pseudo-terminal: socat, a serial server, the board simulator
};

// What tells a terminal device apart: its device number, and the name of
// its driver where sysfs has one (the link /sys/dev/char/MAJOR:MINOR/device/driver).
struct tty_id {
  unsigned major = 0;
  unsigned minor = 0;
  std::string driver;  // "" when sysfs names none
};

// The kind of the device so identified.
line_kind kind_of(const tty_id& id);
// The identity of the terminal open on fd; the zero identity when fstat fails.
tty_id identify(int fd);

// How a line of a kind is drained.
struct drain_rule {
  bool queue = false;    // wait until TIOCOUTQ says the driver holds nothing
  int buffer_bytes = 0;  // bytes the device itself may still hold once the queue is empty
};
drain_rule rule_of(line_kind k);

// A USB adapter's own transmit buffer, beyond the kernel's queue: 640 bytes,
// the largest of the common single-port adapters (Silicon Labs CP2102 640,
// FTDI FT232R 256, Prolific PL2303 256, WCH CH340 less). An adapter with a
// larger buffer (FTDI's multi-port FT2232H holds 4 KiB) can still be sending
// when the drain ends.
constexpr int usb_buffer_bytes = 640;

// The bytes handed to a line as the line moves them: one after the other,
// each taking byte_ticks from the moment it was handed over or the one
// before it left, whichever is later.
class line_pace {
 public:
  // One byte handed over at t ticks.
  void handed(int64_t t) {
    clear_ = std::max(clear_, t) + byte_ticks;
    ++held_;
  }
  // When the last byte handed over can have left; long past when none was.
  int64_t clear_at() const { return clear_; }
  // The bytes handed over since the line was last known empty.
  size_t held() const { return held_; }
  // The line is known empty: a drain has ended.
  void emptied() { held_ = 0; }

 private:
  int64_t clear_ = std::numeric_limits<int64_t>::min() / 2;
  size_t held_ = 0;
};

// When the drain of a line paced so ends: not before the line can have
// moved every byte handed over; under a rule with a queue, also not before
// the queue emptied (at queue_empty_at) and the device's own buffer, or as
// much of it as was handed over, has then gone out at the line's speed.
int64_t drain_end(const line_pace& p, drain_rule r, int64_t queue_empty_at);

}  // namespace lnk
