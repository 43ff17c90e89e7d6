// The state of the serial port the board hangs on. Each thread has its own:
// the window's exchanges run on the main thread, and the command line runs
// each board written side by side on a thread of its own, which starts from
// the state of the thread that chose its port (a new thread's own start-up
// values name the default devices, not those of the settings).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace lnk {

struct port_state {
  uint8_t ComPort = 1;  // the port chosen: 1 for COM1, 2 for COM2

  // The devices behind COM1 and COM2 (the settings TABLO_COM1, TABLO_COM2).
  std::string com1 = "/dev/ttyS0";
  std::string com2 = "/dev/ttyS1";
  std::string device;    // the device Init232 chose last (the UART base address of old)
  uint8_t flag_t = 0;    // 1 after InPort or InPortW found no byte, 0 after one took a byte
  bool lost = false;     // the device could not be opened, or failed since Init232
  bool at_open = false;  // it was the open that failed (else the device failed while open)
  // The operating system's word on the last failure: naming the device when
  // the open failed, the reason alone when the device failed while open.
  std::string error;
  int err = 0;  // its errno, when it had one
  // Every wait of the exchange under way ends by this time on the host clock,
  // however the board trickles its bytes.
  int64_t deadline_ms = std::numeric_limits<int64_t>::max();
  // Silence after which InPortW gives up: a board stopped mid-transfer. A
  // byte takes 1.04 ms at 9600 baud and a board sends without pauses, so 2 s
  // is some 2000 byte times, far beyond a USB adapter's latency, and still
  // short for an operator facing a dead board.
  int byte_limit_ms = 2000;
};
extern thread_local port_state port;

// F10: COM1 becomes COM2, anything else COM1.
inline void switch_port() { port.ComPort = port.ComPort == 1 ? 2 : 1; }

}  // namespace lnk
