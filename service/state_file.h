// The service's memory of what each board holds: per board the program last
// confirmed on it (written and read back the same), when, on which device,
// and what it was made from. A restart compares with it, so that a board
// already showing what it should is not written again.
//
// A text file of lines, written by the service alone:
//
//   tablo serve state 1
//   [hall]
//   device /dev/ttyUSB0
//   from /srv/tablo/open.txt
//   entry 0
//   confirmed 2025-01-01T12:00:00.000Z
//   program 48454C4C4F
//
// "entry" is the schedule's entry (-1 for the default program), "program"
// the bytes in hexadecimal ("-" for none). In device and from a backslash,
// a control character and DEL are written \xHH. Every line must read as
// this says, or the whole file is damaged. The access code is never in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"

namespace service {

// What the service last confirmed on a board.
struct confirmed {
  std::vector<uint8_t> program;
  int64_t wall_ms = 0;  // when it was read back the same (UTC)
  std::string device;   // the device or address it was written on
  std::string from;     // the program's file it was made from
  int entry = -1;       // the schedule's entry; -1 for the default program
  bool operator==(const confirmed&) const = default;
};
using confirmed_table = std::map<std::string, confirmed, std::less<>>;

// The text of a state file holding boards.
std::string state_text(const confirmed_table& boards);

// Reads a state file's text into boards; false, with the line number and
// what is wrong in error ("line 4: ..."), at the first fault.
bool parse_state(std::string_view text, confirmed_table& boards, std::string& error);

// A state file as it was found at start.
struct state_found {
  confirmed_table boards;
  bool missing = false;   // there was none: nothing is known
  bool damaged = false;   // it could not be read as a whole: nothing is known
  std::string error;      // why it is damaged, or why it cannot be read
  std::string set_aside;  // where the damaged file now stands; empty when it could not be moved
};

// Reads the state file at path. One that is damaged is renamed aside, to
// PATH.damaged-YYYYMMDDTHHMMSSZ (wall_ms, UTC; -2, -3... when taken), so that the
// service starts afresh and the file stays for a look.
state_found load_state(const std::string& path, int64_t wall_ms);

// Writes the state file at path so that a crash or a power cut leaves the
// old one or the new one, never a torn one: a temporary file beside it
// (mode 0600), its bytes brought to the disk, renamed over path, and the
// directory brought to the disk.
host::file_result save_state(const std::string& path, const confirmed_table& boards);

}  // namespace service
