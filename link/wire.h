// The board's wire format. The PC always begins: a request of two sync bytes
// and a command; the board answers with the ready reply; then the program
// bytes go one way, ended by a zero byte. No lengths, no checksums.
#pragma once

#include <cstdint>

namespace lnk::wire {

constexpr uint8_t sync = 0xCC;
constexpr uint8_t cmd_write = 0x24;  // PC to board: take this program
constexpr uint8_t cmd_read = 0x34;   // PC to board: send your program
constexpr uint8_t ready = 0x55;      // the reply's last byte: CC CC 55
constexpr uint8_t end = 0x00;        // ends the program bytes

constexpr int reply_wait_s = 3;      // the first reply byte must come within this
constexpr int write_pause_ms = 500;  // between the ready reply and the program bytes of a write

constexpr int settle_ms = 200;  // each of the two waits before the request
// A byte on the line at 9600 baud, 8N1: ten bits, in microseconds.
constexpr int byte_us = 10 * 1000000 / 9600;
// The longest exchange: the waits before the request, the reply wait, the
// pause of a write, a full program of 5900 bytes with its zero and the
// request and reply bytes at the line's speed, and two seconds more. A board
// that trickles its bytes is given up once this has passed.
constexpr int exchange_limit_ms =
    2 * settle_ms + 1000 * reply_wait_s + write_pause_ms + (5900 + 1 + 6) * byte_us / 1000 + 2000;
static_assert(exchange_limit_ms == 12049);  // about 12 seconds

// A board on the network (tcp://, rfc2217://): the most its connection may
// take at the start of an exchange, the address looked up, the connection
// made and, for RFC 2217, the line set up. It is added to the exchange's
// limit for network lines only; every other wait stays as it is.
constexpr int connect_limit_ms = 5000;

}  // namespace lnk::wire
