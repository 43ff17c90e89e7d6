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

}  // namespace lnk::wire
