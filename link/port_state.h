// The state of the serial port the board hangs on.
#pragma once

#include <cstdint>

namespace lnk {

struct port_state {
  uint8_t ComPort = 1;  // the port chosen: 1 for COM1, 2 for COM2
};
extern port_state port;

// F10: COM1 becomes COM2, anything else COM1.
inline void switch_port() { port.ComPort = port.ComPort == 1 ? 2 : 1; }

}  // namespace lnk
