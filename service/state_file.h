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
// a control character and DEL are written \xHH.
//
// What the doors put in the place of a schedule's program follows, in
// blocks of their own (the file then begins "tablo serve state 2"):
//
//   [hall] hold                      held for good, until given back
//   program 48454C4C4F
//   [hall] put                       until the schedule's next change
//   until 2025-01-01T13:00:00.000Z   ("never" for none)
//   entry 0                          the schedule's entry it stands in for
//   program 48454C4C4F
//   [hall] urgent                    over the others, until its end
//   until 2025-01-01T12:10:00.000Z
//   program 48454C4C4F
//
// The MQTT door's Home Assistant discovery messages kept published, so that
// a board gone from the settings while the service was stopped is cleared
// at the next start, follow in one block (the file then begins "tablo serve
// state 3"), a topic a line, escaped as device and from are:
//
//   [mqtt] discovery
//   topic homeassistant/text/tablo_hall/message/config
//   topic homeassistant/select/tablo_hall/program/config
//
// Every line must read as this says, or the whole file is damaged. The
// access code is never in it.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

// A program the doors put in the place of the schedule's.
struct stand_in {
  std::vector<uint8_t> program;
  int64_t until_ms = INT64_MAX;  // wall time it ends (UTC); max for never
  int entry = -1;                // put: the schedule's entry it stands in for
  bool operator==(const stand_in&) const = default;
};

// What stands in a board's schedule's place: a hold or a put (at most one
// of them), and an urgent program over either.
struct stand_ins {
  std::optional<stand_in> hold, put, urgent;
  bool empty() const { return !hold && !put && !urgent; }
  bool operator==(const stand_ins&) const = default;
};
using stand_in_table = std::map<std::string, stand_ins, std::less<>>;

// The discovery topics kept published, in the order they were given.
using topic_list = std::vector<std::string>;

// The text of a state file holding boards (and what stands in for their
// schedules, and the discovery topics published).
std::string state_text(const confirmed_table& boards, const stand_in_table& over = {},
                       const topic_list& discovery = {});

// Reads a state file's text into boards (and over and discovery, when
// given); false, with the line number and what is wrong in error ("line 4:
// ..."), at the first fault.
bool parse_state(std::string_view text, confirmed_table& boards, std::string& error,
                 stand_in_table* over = nullptr, topic_list* discovery = nullptr);

// A wall time (UTC) as the state file writes it: 2025-01-01T12:00:00.000Z.
std::string iso_time(int64_t wall_ms);

// A state file as it was found at start.
struct state_found {
  confirmed_table boards;
  stand_in_table over;
  topic_list discovery;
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
host::file_result save_state(const std::string& path, const confirmed_table& boards,
                             const stand_in_table& over = {}, const topic_list& discovery = {});

}  // namespace service
