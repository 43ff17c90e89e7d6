// A line for tests: the board's bytes arrive at set times on the host's
// clock, and every byte the system hands over is recorded with its time. A
// wait for a byte that is not there by the deadline moves the clock to the
// deadline, as the headless host's waits do. Like a pseudo-terminal, it
// takes every byte at once and tells no queue: a drain waits the byte time
// of what was handed over.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/drain.h"
#include "link/line.h"

namespace lnk {

class ScriptedLine final : public Line {
 public:
  bool can_open = true;             // open() succeeds
  int open_errno = ENOENT;          // else why not
  int64_t lost_at = -1;             // from this host time on the device is gone; -1 never
  int lost_errno = 0;               // how it goes: 0 it hangs up, else it fails with this errno
  std::vector<std::string> opened;  // every device opened, in order
  int closes = 0;                   // how often a device open was closed
  std::vector<uint8_t> sent;        // every byte handed over, in order
  std::vector<int64_t> sent_at;     // the host time of each
  int drains = 0;                   // how often drain() was called
  std::vector<int64_t> drained_at;  // the host time each drain ended well

  // The board sends bytes, all waiting from host time at_ms on.
  void arrive(int64_t at_ms, const std::vector<uint8_t>& bytes);
  // Once n bytes in all have been handed over, the board sends bytes
  // delay_ms after the n-th.
  void reply_after(size_t n, int delay_ms, const std::vector<uint8_t>& bytes);
  // Bytes sent by the board and not taken yet.
  size_t waiting() const { return incoming_.size(); }

  bool open(const std::string& device) override;
  void close() override;
  io put(uint8_t b, int64_t deadline_ms) override;
  rx get(int64_t deadline_ms) override;
  void wait_until(int64_t t_ms) override;
  io drain(int64_t deadline_ms) override;
  const std::string& error() const override { return error_; }
  int error_number() const override { return errno_; }

 private:
  bool gone() const;
  // The failure of a device gone.
  io lose();

  struct timed {
    int64_t at_ms;
    uint8_t byte;
  };
  struct pending {
    size_t n;
    int delay_ms;
    std::vector<uint8_t> bytes;
  };
  std::deque<timed> incoming_;  // in order of time, then of arrival
  std::vector<pending> replies_;
  bool open_ = false;
  line_pace pace_;  // on the host clock: its milliseconds in ticks
  std::string error_;
  int errno_ = 0;
};

}  // namespace lnk
