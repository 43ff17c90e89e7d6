// A board's exchanges as the command line and the service run them: the
// port a word names (COM1, COM2, a device, an address, or a board of the
// settings by its name), the port state a thread's exchanges start from, and
// the words for how an exchange ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/exchange.h"
#include "link/line.h"
#include "link/port_state.h"

namespace lnk {

// COM1 or COM2 as a word names it, in either case; empty for any other word.
std::string com_name(std::string_view word);

// Whether a word names a port: COM1, COM2, a device or an address (a word
// with a '/'), or a board of the settings by its name.
bool names_port(std::string_view word);

// Chooses the port a word names (see names_port) on this thread; the label
// its lines begin with ("hall (/dev/ttyUSB0)", "COM1 (/dev/ttyS0)").
std::string choose_port(std::string_view word);

// A board to write: its port word, the label its lines begin with, and the
// port state its exchanges start from (its port chosen, the settings'
// devices).
struct target {
  std::string word;
  std::string label;
  port_state port;
};
// The target a word names, its port chosen on this thread (which keeps the
// choice).
target aim(std::string_view word);

// While it lives, this thread runs board's exchanges: from its port state,
// and on the line a line maker gives for it, when one does (tests).
class on_board {
 public:
  explicit on_board(const target& b);
  ~on_board();
  on_board(const on_board&) = delete;
  on_board& operator=(const on_board&) = delete;

 private:
  Line* made_;
  Line* before_ = nullptr;
};

// The device a port state's exchanges open: COM1's, COM2's or its own.
const std::string& chosen_device(const port_state& p);

// What tells a board's device from another's: its device number where it is
// a device (a by-id link and the ttyUSB it names are one device), else its
// name. Two exchanges with one key cannot share the line.
std::string device_key(const port_state& p);

// text with name, wherever it stands in it, as a line shows it: the link and
// the GIF writer tell a device or a file by its whole name.
std::string with_shown(std::string text, std::string_view name);

// A byte as two hexadecimal digits, "0C".
std::string hex(uint8_t b);

// The words for an exchange of this thread that ended so, without a full
// stop: "no connection: the board did not answer within 3 seconds", after
// no_line the device and the reason, after a wrong reply the byte. In the
// operator's language when own_language (a line for the terminal); English
// for what goes into the service's answers.
std::string ending_words(ending e, bool own_language = false);

// Where two byte strings differ first, or how long each is: "byte 3 differs
// (written 41, read back 42)", "5 bytes written, 4 read back".
std::string difference(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& back);

}  // namespace lnk
