// The line on the operating system's serial device through termios: real
// serial ports, USB adapters and pseudo-terminals alike.
#pragma once

#include <string>

#include "host/file_io.h"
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

 private:
  host::unique_fd fd_;
  fd_reader in_;
  std::string error_;
  int errno_ = 0;
};

}  // namespace lnk
