#include "link/device_line.h"

#include <sys/stat.h>

#include <cerrno>

namespace lnk {

bool DeviceLine::busy(std::string why) {
  current_->close();
  lock_.release();
  busy_ = true;
  error_ = std::move(why);
  return false;
}

bool DeviceLine::open(const std::string& device) {
  lock_.release();
  busy_ = false;
  error_.clear();
  Line& next = network_device(device) ? static_cast<Line&>(net_) : termios_;
  if (current_ != &next) current_->close();
  current_ = &next;
  if (current_ == &net_) {
    // Locked before connecting: a board that is busy gets no second connection.
    std::string why;
    if (!lock_.lock_address(device, why)) return busy(std::move(why));
    if (!net_.open(device)) {
      lock_.release();
      return false;
    }
    return true;
  }
  if (!termios_.open(device)) {
    // Another holds it open exclusively (TIOCEXCL): told busy as a lock
    // found held, by whoever holds the lock of its node.
    struct stat st {};
    if (termios_.error_number() == EBUSY && ::stat(device.c_str(), &st) == 0)
      return busy(busy_text(device, lock_holder(st.st_dev, st.st_ino)));
    return false;
  }
  std::string why;
  if (!lock_.lock_device(termios_.fd(), device, why)) return busy(std::move(why));
  return true;
}

void DeviceLine::close() {
  lock_.release();
  current_->close();
}

}  // namespace lnk
