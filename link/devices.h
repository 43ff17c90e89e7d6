// The serial devices of this machine, found in /dev and sysfs without
// opening any of them: each with its kernel driver or USB vendor:product,
// and whether this user may open it, as the device's mode, owner and group
// say, and what to do when not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lnk {

// Where the finder looks: the device directory and sysfs. A test names a
// fake tree of its own with TABLO_DEV_ROOT and TABLO_SYSFS_ROOT; nothing
// else reads these two variables.
struct device_roots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};
device_roots roots_from_environment();

// The user who would open a device, as the kernel checks a device's mode.
struct identity {
  uid_t uid = 0;              // effective user id
  gid_t gid = 0;              // effective group id
  std::vector<gid_t> groups;  // the supplementary groups of this session (getgroups)
  std::string user;           // the user's name, to tell a group joined since the session began
};
identity this_user();

// What stat and the user and group databases tell of a device node.
struct node_facts {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string owner_name;        // the owner's name; its number when the database has none
  std::string group_name;        // the group's name; its number when the database has none
  bool listed_in_group = false;  // the group database counts the user in the group
};

// Why a device may not be opened.
enum class denial : uint8_t {
  none = 0,
  owner_mode,        // the user owns it, and its owner bits lack read or write
  group_mode,        // the user is in its group, and its group bits lack read or write
  not_in_group,      // its group may, and the user is not in that group
  not_in_group_yet,  // the user was added to the group after this session began
  owner_only,        // neither its group nor others may
};

struct access_verdict {
  bool may = false;  // the user may open it for reading and writing
  denial why = denial::none;
  std::string group;  // the device's group
  std::string owner;  // its owner
  std::string mode;   // its mode as ls shows it: "crw-rw----"
};

// Whether who may open a node of these facts for reading and writing, as the
// kernel's permission check decides it from the mode: root always; the
// owner by the owner bits; a member of its group by the group bits; anyone
// else by the others' bits. Access lists (setfacl) are not looked at.
access_verdict may_open(const node_facts& n, const identity& who);

// "crw-rw----" of a mode.
std::string mode_text(mode_t mode);

// Whether a ttyS port has a UART behind it, from sysfs: type is its "type"
// attribute, the UART the serial core found there (0, PORT_UNKNOWN, when
// none answered), and driver the driver of its device. The 8250 driver makes
// its ports ttyS0 to ttyS31 whether or not a UART is there (nr_uarts), each
// a device of its legacy platform driver "serial8250", and leaves those with
// no UART at type 0: the type decides. Where sysfs has no type, a port of
// another driver (a PNP or PCI serial port, a UART of the board) counts, one
// of serial8250's does not.
bool uart_present(std::optional<int> type, std::string_view driver);

// One serial device.
struct serial_device {
  std::string path;     // the device node: /dev/ttyUSB0
  std::string by_id;    // its by-id name (the link's name in /dev/serial/by-id), empty when none
  std::string link;     // the by-id link's path, empty when none
  std::string driver;   // its kernel driver as sysfs names it (ftdi_sio, cdc_acm, serial), or empty
  std::string usb_id;   // "0403:6001" for a USB device, else empty
  std::string product;  // a USB device's own name for itself (its manufacturer and product)
  bool console = false;  // the system's console is on it
  access_verdict access;

  // The name to choose it by: its by-id link, which stays the same when the
  // adapter is plugged in elsewhere, else its node.
  const std::string& name() const { return link.empty() ? path : link; }
};

// The serial devices under roots, as who may use them: every link of
// dev/serial/by-id (by the node it leads to, once), then the nodes ttyUSB*
// and ttyACM* that no by-id link names, then the ttyS* ports with a UART
// (uart_present); each group in the order of its names, numbers counted
// as numbers. No device is opened.
std::vector<serial_device> find_devices(const device_roots& roots, const identity& who);
// The same under roots_from_environment(), for this user.
std::vector<serial_device> find_devices();

// Why a device may not be opened, in one English sentence ending with its
// full stop; and what to do about it, a command line where one does it.
std::string why_text(const serial_device& d);
std::string remedy_text(const serial_device& d);

// Stands where a device's name too long for its place is cut, as a file
// name's cut is marked.
constexpr char device_cut_mark = '~';

// A device's name as the screen shows it in at most width characters (6 or
// more): a by-id link by its by-id name, anything else as it is, in CP866
// with '?' for what CP866 cannot show. A longer name keeps its start and
// its tail, which tells one device from another (a by-id name's
// "-if00-port0", a network address's ":PORT", a path's last part), the cut
// mark between them; a tail longer than half the width is cut with the rest.
std::string shown_device(std::string_view name, size_t width);

// The device behind COM n (1 or 2): the setting com1 or com2.
std::string& device_of_com(int n);

}  // namespace lnk
