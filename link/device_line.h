// The line the serial port uses by default: the device's name chooses it. A
// board on the network (tcp://HOST:PORT, rfc2217://HOST:PORT) is reached on
// the network line; every other name is a serial device on the termios line.
// Either way the device is locked while the line is open (link/device_lock.h):
// an open that finds it held fails at once, telling who holds it.
#pragma once

#include <string>

#include "link/device_lock.h"
#include "link/line.h"
#include "link/net_line.h"
#include "link/termios_line.h"

namespace lnk {

class DeviceLine final : public Line {
 public:
  ~DeviceLine() override { close(); }
  // Opens the device on the line its name calls for, closing the other.
  bool open(const std::string& device) override;
  void close() override;
  io put(uint8_t b, int64_t deadline_ms) override { return current_->put(b, deadline_ms); }
  rx get(int64_t deadline_ms) override { return current_->get(deadline_ms); }
  void wait_until(int64_t t_ms) override { current_->wait_until(t_ms); }
  io drain(int64_t deadline_ms) override { return current_->drain(deadline_ms); }
  const std::string& error() const override { return busy_ ? error_ : current_->error(); }
  int error_number() const override { return busy_ ? EBUSY : current_->error_number(); }

  NetLine& net() { return net_; }
  TermiosLine& termios() { return termios_; }

 private:
  // Fails the open: the device is held by another.
  bool busy(std::string why);

  TermiosLine termios_;
  NetLine net_;
  Line* current_ = &termios_;  // the line opened last
  device_lock lock_;
  bool busy_ = false;  // the last open found the device held; error_ tells by whom
  std::string error_;
};

}  // namespace lnk
