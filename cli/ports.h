// tablo ports: the serial devices of this machine for the terminal, each
// with its by-id name, its driver or USB vendor:product, and whether it can
// be opened, and if not, why and what to do.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/devices.h"

namespace cli {

// The listing of found: a head line and one line per device (its node, its
// by-id name, its driver, its USB vendor:product, whether it can be opened,
// "-" for what is not known), each device that cannot be opened followed by
// the reason and the remedy, a device the system's console is on by a word
// on that; where none is found, one line that says so and where it looked
// (in dev).
std::string ports_listing(const std::vector<lnk::serial_device>& found, const std::string& dev);

// Prints the listing of the devices found (lnk::find_devices) on standard
// output; status 0.
int run_ports(const console& c);

}  // namespace cli
