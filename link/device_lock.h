// One exchange per device at a time, whatever process runs it: the line
// locks its device as it opens for an exchange and lets it go as it closes,
// so that the window's transfer, the command line and the service never
// interleave on one line. A serial device is locked by flock on its opened
// descriptor, which locks the device's node for every process and user that
// can open it; a board on the network by flock on a lock file of its own,
// in $XDG_RUNTIME_DIR/tablo (else the state directory's "locks"), which
// covers the processes of one user. Nothing waits for a lock: a device
// that is held is busy, and told so with the program that holds it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/file_io.h"

namespace lnk {

// The name that stands for a board on the network: its scheme and host in
// lower case, an IPv6 host in brackets, and its port as a number
// ("tcp://[::1]:7000"); empty when name is no network address.
std::string address_key(std::string_view name);

// key as one file name: letters, digits, '.', '_' and '-' as they are, any
// other byte as %XX; a long key is cut and ends with a hash of the whole.
std::string file_name_of(std::string_view key);

// The name a process goes by, from its command line (its arguments, each
// ended by a zero byte) and, where that is empty, its comm: the last part of
// its program's name, with its first argument when that is a subcommand's
// word ("tablo serve", not "tablo"); printable ASCII only, '?' for the rest.
std::string program_name_of(std::string_view cmdline, std::string_view comm);
// The same for process pid, from /proc/PID/cmdline and comm; empty when
// neither can be read.
std::string program_name(pid_t pid);

// The process that holds a flock on the file of device dev and inode ino,
// as /proc/locks tells it ("tablo serve (pid 1234)"); empty when none is
// found there.
std::string lock_holder(dev_t dev, ino_t ino);

// The failure of an open that found the device held: "DEVICE is busy:
// HOLDER holds it", another program when the holder is not known.
std::string busy_text(const std::string& device, const std::string& holder);

// The lock of the exchange under way on one line.
class device_lock {
 public:
  // Locks the serial device open at fd. False when another holds it, with
  // error the busy text.
  bool lock_device(int fd, const std::string& device, std::string& error);
  // Locks the board on the network at address by its lock file, which then
  // names this process. False when another holds it, with error the busy
  // text. Where no lock file can be made (no private directory for it), the
  // exchange goes on unlocked.
  bool lock_address(const std::string& address, std::string& error);
  // Lets the device go; a serial device's lock goes anyway with its
  // descriptor.
  void release();

 private:
  int device_fd_ = -1;    // the serial device locked, -1 when none
  host::unique_fd file_;  // the lock file of a board on the network
};

// Where a lock file of a board on the network is, or would be, for address;
// empty when there is no private directory for it.
std::string lock_file_path(const std::string& address);

}  // namespace lnk
