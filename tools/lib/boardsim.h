// The board's side of the wire format, for the board simulator and the link
// tests: requests found in the PC's bytes, the ready reply (or a wrong one,
// on demand), a program taken or sent. It runs on a descriptor with waits on
// real time and touches no global state, so it may run in a thread of its own
// beside the system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"
#include "link/fd.h"

namespace sim {

// How the board misbehaves.
enum class fault {
  none = 0,
  silent,        // answers no request
  wrong_first,   // replies 55
  wrong_second,  // replies CC 00
  wrong_third,   // replies CC CC 00
  stall,         // stops in the middle of the data
  late,          // replies late_ms after the request
  changed,       // answers a read with data byte changed_at changed
};

struct behaviour {
  fault f = fault::none;
  int late_ms = 0;       // late: the wait before the reply
  int stall_after = 16;  // stall: the data bytes taken or sent before the board stops
  int changed_at = 0;    // changed: the data byte of a read's answer that is changed
  int first_byte_ms =
      5000;               // a write's first data byte must come within this (the PC waits 500 ms)
  int silence_ms = 2000;  // the longest gap between later data bytes
};

// Reads a fault's name: none, silent, wrong-first, wrong-second, wrong-third,
// stall, stall=N (stop after N data bytes), late=MS, changed, changed=N
// (answer a read with data byte N, 0 unless given, changed). False when
// unknown.
bool parse_fault(std::string_view text, behaviour& b);

// Finds requests in the bytes the PC sends: two sync bytes, then a command.
class request_scanner {
 public:
  // The command byte once b completes a request, else -1.
  int feed(uint8_t b);

 private:
  int syncs_ = 0;  // sync bytes in a row just seen, at most 2
};

// What the board answers a request with: CC CC 55, or the wrong reply of the
// fault; nothing when silent.
std::vector<uint8_t> reply_for(fault f);

enum class outcome {
  idle = 0,     // no request came in the time given
  stored,       // a write received whole
  answered,     // a read answered whole
  ignored,      // a request left unanswered (silent)
  wrong_reply,  // a wrong reply sent, nothing more done
  stalled,      // stopped in the middle of the data, as asked
  cut_short,    // a write whose bytes stopped before the zero byte
  too_long,     // a write of more bytes than a program holds
  lost,         // the line failed
};

const char* name(outcome o);

struct exchange {
  uint8_t command = 0;  // the request's command byte; 0 when idle
  outcome result = outcome::idle;
  std::vector<uint8_t> program;  // a write: the bytes received; a read: the program sent
};

// The board on one end of a line.
class Board {
 public:
  Board(int fd, behaviour b) : fd_(fd), b_(b) { in_.reset(fd); }

  // Waits up to wait_ms (below 0: without limit) for a request and plays
  // one exchange; answer gives the program a read is answered with.
  exchange serve(const std::function<std::vector<uint8_t>()>& answer, int wait_ms);

 private:
  void take_write(exchange& x);
  void give_read(exchange& x, std::vector<uint8_t> program);
  // Drops what the PC still sends, until it has been silent for a while.
  void drop_rest();

  int fd_;
  behaviour b_;
  lnk::fd_reader in_;
  request_scanner scan_;
};

// A pseudo-terminal pair on the board's line settings. The board reads and
// writes the master and holds the slave open, so the system may open and close
// the slave by its path as often as it likes.
struct pty {
  host::unique_fd master, slave;
  std::string path;  // the slave's device, for TABLO_COM1 or TABLO_COM2
};
bool open_pty(pty& p, std::string& error);
// Waits until the system has taken every byte the board sent through the
// pty (a hang-up would throw away bytes still on their way); false after
// limit_ms.
bool wait_delivered(const pty& p, int limit_ms);
// Opens a named device as the board's end of the line.
bool open_device(const std::string& path, host::unique_fd& fd, std::string& error);

}  // namespace sim
