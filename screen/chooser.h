// The device chooser: the device behind the port chosen (COM1 or COM2),
// taken from a list of this machine's serial devices or typed as the
// network address of a serial server, and kept in the settings file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "link/devices.h"

namespace app {

// F9 on the main screen: a list, in the look of the file menu, of the
// serial devices found (lnk::find_devices), each with whether this user may
// open it, why not and what to do, and below them a line to type a network
// address on. Enter puts the device or the address behind the port chosen
// for the next exchange, keeps it in the settings file (the key com1 or
// com2) and shows it on the device line; an address not of the form
// address_form takes is told, and the list stays. Esc takes the list back
// with nothing changed. When the environment names the port's device, the
// list says that the variable goes before the file.
void choose_device();

// The three lines the list shows of the device highlighted, in CP866: its
// node with its driver and USB vendor:product; whether this user may open
// it, and if not, why; and what to do then.
std::array<std::string, 3> device_lines(const lnk::serial_device& d);

// Whether text has the form of a board's network address: tcp://HOST:PORT
// or rfc2217://HOST:PORT, HOST a name or an IPv4 address (letters, digits,
// '.', '-', '_') or an IPv6 address in brackets, PORT 1 to 65535.
bool address_form(std::string_view text);

}  // namespace app
