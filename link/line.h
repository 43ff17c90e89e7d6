// The seam under the serial port: a line that opens a device, hands bytes to
// it and takes bytes from it, every wait ending by a time on the host's clock.
// The program runs on the device line (link/device_line.h: the termios line,
// or the network line for a board on the network); tests put a scripted line
// in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lnk {

enum class io {
  ok = 0,       // done
  timeout = 1,  // nothing came (or could go) before the time limit
  lost = 2,     // the device reported an error or hung up
};

// A byte taken from the line, or why there is none.
struct rx {
  io status = io::timeout;
  uint8_t byte = 0;  // meaningful when status is ok
};

class Line {
 public:
  virtual ~Line() = default;
  // Opens the device, closing one opened before; false when it cannot be
  // opened or is no terminal (error() tells why).
  virtual bool open(const std::string& device) = 0;
  virtual void close() = 0;
  // Hands one byte to the device; timeout when it has not taken it by
  // deadline_ms on the host clock.
  [[nodiscard]] virtual io put(uint8_t b, int64_t deadline_ms) = 0;
  // A byte received by deadline_ms on the host clock; a deadline already
  // past takes only a byte that is waiting now.
  [[nodiscard]] virtual rx get(int64_t deadline_ms) = 0;
  // A wait of the exchange, until t_ms on the host clock: with a real device
  // open, a real wait of its full length whatever the host's clock (the
  // headless host's is brought along), so that the device's bytes keep their
  // real timing.
  virtual void wait_until(int64_t t_ms) = 0;
  // Waits until every byte handed over can have reached the board: left
  // the machine, and had its time on the line at 9600 baud (link/drain.h);
  // timeout when that is not so by deadline_ms.
  [[nodiscard]] virtual io drain(int64_t deadline_ms) = 0;
  // The operating system's word on the last failure: naming the device when
  // it could not be opened, the reason alone when it failed while open.
  virtual const std::string& error() const = 0;
  // Its errno, when the failure had one (0 else).
  virtual int error_number() const = 0;
};

// Each thread has a line of its own, so that exchanges on threads of their
// own (the command line writes several boards at once) each keep theirs.

// The line the serial port uses on this thread: the one set last on it,
// else the thread's own device line (the termios line, or a network line
// for a network address).
Line& line();
// Puts a line in place of this thread's device line; nullptr gives the
// device line back. The line set before (nullptr: none).
Line* set_line(Line* l);

// Where the threads that run a board's exchange of their own take a line
// from (tests: a scripted line for each board): the maker gives the line
// for the board a --port word names, or nullptr for the device line. Set
// before those threads start; an empty maker takes it away.
using line_maker = std::function<Line*(const std::string& port)>;
void set_line_maker(line_maker m);
// The maker's line for port, or nullptr (no maker, or none for port).
Line* made_line(const std::string& port);

}  // namespace lnk
