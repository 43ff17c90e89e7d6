// The line on the operating system's serial device through termios: real
// serial ports, USB adapters and pseudo-terminals alike.
#pragma once

#include <string>

#include "host/file_io.h"
#include "link/drain.h"
#include "link/fd.h"
#include "link/line.h"

namespace lnk {

class TermiosLine final : public Line {
 public:
  ~TermiosLine() override { close(); }
  bool open(const std::string& device) override;
  void close() override;
  io put(uint8_t b, int64_t deadline_ms) override;
  rx get(int64_t deadline_ms) override;
  void wait_until(int64_t t_ms) override;
  io drain(int64_t deadline_ms) override;
  const std::string& error() const override { return error_; }
  int error_number() const override { return errno_; }

  // How long the device may refuse to take a byte before it counts as gone.
  static constexpr int stuck_ms = 2000;

  // The device's descriptor, -1 when none is open.
  int fd() const { return fd_.get(); }

  // What the device open is, as far as its queue goes.
  line_kind kind() const { return kind_; }

 private:
  // Failures while the device is open: the reason, and its errno (0 none).
  void failed(std::string why, int err);
  // Waits until the driver's queue is empty; false in rule.queue when the
  // driver cannot tell it after all.
  io wait_queue(drain_rule& rule, int64_t deadline_ms);
  // Waits until t on the line's clock (ticks of real time), and when watch
  // is set, fails when the device hangs up meanwhile; timeout when
  // deadline_ms on the host clock comes first.
  io wait_line(int64_t t, int64_t deadline_ms, bool watch);

  host::unique_fd fd_;
  fd_reader in_;
  line_kind kind_ = line_kind::unknown;
  line_pace pace_;  // on real time: ticks of real_us()
  std::string error_;
  int errno_ = 0;
};

}  // namespace lnk
