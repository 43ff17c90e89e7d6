#include "link/device_line.h"

namespace lnk {

bool DeviceLine::open(const std::string& device) {
  Line& next = network_device(device) ? static_cast<Line&>(net_) : termios_;
  if (current_ != &next) current_->close();
  current_ = &next;
  return current_->open(device);
}

}  // namespace lnk
