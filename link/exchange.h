// One exchange with the board over the serial port, without a screen: the
// request, the ready reply and the program bytes, every wait on the line and
// the whole within the exchange's time limit. The screen's transfer and the
// command line both go through it, so they cannot differ about a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lnk {

// How an exchange ended.
enum class ending {
  done = 0,
  no_answer,    // no first reply byte within 3 seconds
  no_line,      // the device cannot be opened, or failed
  wrong_first,  // the first reply byte was not CC
  wrong_rest,   // the second was not CC or the third not 55
  stopped,      // the board fell silent after its first reply byte, or in the data
  too_slow,     // the exchange's time limit passed, the board still sending
  too_long,     // the board's program has more bytes than the reader takes
};

// Called after each program byte that went over, with the count so far.
using byte_count = std::function<void(size_t bytes)>;

// Each exchange opens the line for itself and closes it as it ends, holding
// the device's lock meanwhile (link/device_lock.h): a device another
// exchange holds, in this process or another, ends it at once as no_line.
// One that ends done records what the board then holds (link/confirmed.h).

// Writes program into the board on the port chosen: the bytes up to its
// first zero byte, or all of them, and then a zero byte, which ends them on
// the line.
ending write_exchange(std::span<const uint8_t> program, const byte_count& moved = {});

// Reads the board's program into got (emptied first): every byte the board
// sends before its zero byte. More than most bytes is too_long.
ending read_exchange(std::vector<uint8_t>& got, size_t most, const byte_count& moved = {});

// After no_line, one sentence: the device that cannot be opened and the
// operating system's word on it, with how to get access when it was refused
// (the group that owns the device); a device that is busy, and the program
// that holds it ("DEVICE is busy: tablo serve (pid 1234) holds it."); or the
// device that failed while open ("DEVICE failed: REASON."), a read or write
// error or a hang-up.
std::string line_reason();

}  // namespace lnk
