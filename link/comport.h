// The serial port module comport: the line set up for the board and single
// bytes moved through it. Every wait blocks on the device with a limit on the
// host's clock; nothing spins.
#pragma once

#include <cstdint>

#include "link/port_state.h"

namespace lnk {

// Opens the device of ComPort (closing the one opened before) on 9600 baud,
// 8 data bits, no parity, 1 stop bit, DTR and RTS on. Any ComPort but 1 and 2
// keeps the device chosen before. False, with port.lost set, when the device
// cannot be opened.
bool Init232();
// Hands dano to the device; false when the device is gone (port.lost), or
// has not taken it by the exchange's deadline.
bool OutPort(uint8_t dano);
// A byte waiting now and flag_t = 0, or 0 and flag_t = 1.
uint8_t InPort();
// A byte arriving by deadline_ms on the host clock and flag_t = 0, or 0 and
// flag_t = 1: InPort polled until the deadline, without the polling.
uint8_t InPortUntil(int64_t deadline_ms);
// Waits for a byte and returns it with flag_t = 0; after port.byte_limit_ms
// of silence, or when the device is gone, 0 and flag_t = 1.
uint8_t InPortW();
// Takes and drops every byte waiting now.
void drop_waiting();
// A wait of the exchange of ms milliseconds: the screen shown, then the wait,
// a real one whenever a real device is open (see Line::wait_until).
void pause(int ms);
// Waits until every byte handed over can have reached the board (see
// Line::drain); false when the device is gone or the exchange's deadline
// has come. Every wait here ends by
// port.deadline_ms at the latest.
bool drain_port();

}  // namespace lnk
