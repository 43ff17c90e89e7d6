// What the service's doors (the HTTP API and its page, later MQTT) ask of
// the boards, and what the loop answers: the same exchanges and the same
// state as the schedule's, so that they never disagree about what a board
// holds. Every call may come from any thread; the loop carries it out
// between its steps, and a call that needs an exchange waits for its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

using bytes = std::vector<uint8_t>;

// A board as the doors show it.
struct board_view {
  std::string name;    // [boards.NAME]
  std::string port;    // as the settings name it
  std::string device;  // the device or address it resolves to
  bool reachable = true;
  std::string last_result;   // "" none yet, "ok", "no_connection", "data_error", "verify_mismatch"
  std::string last_words;    // how the last exchange ended, in English; "" when ok
  int64_t last_wall_ms = 0;  // when it ended; 0 for never
  bool verified = false;     // the program confirmed was read back as written
  bool known = false;        // a program is confirmed on it (its bytes: doors::confirmed)
  std::string shows;    // what should show now: "urgent", "hold", "schedule", "default", "none"
  std::string program;  // the schedule's program file for it ("" for urgent, hold, none)
  int entry = -1;       // the schedule's entry (its index), -1 for the default
  int64_t next_change_ms = INT64_MAX;  // wall time of the next change of what should show
  int64_t urgent_until_ms = 0;         // while urgent: when it gives the board back
  bool operator==(const board_view&) const = default;
};

// How a door's request for an exchange ended.
enum class outcome {
  ok = 0,
  no_board,         // the settings name no such board
  queue_full,       // too many requests wait for this board already
  no_connection,    // the board could not be reached (no line, no answer, busy device)
  data_error,       // the exchange broke off, or the board answered wrongly
  verify_mismatch,  // written, but read back otherwise
  stopping,         // the service is stopping
};

struct answer {
  outcome o = outcome::ok;
  std::string words;  // how it failed, in English; "" when ok
  size_t bytes = 0;   // the program's length
};

class doors {
 public:
  virtual ~doors() = default;
  // Every board of the settings, by name.
  virtual std::vector<board_view> boards() = 0;
  virtual std::optional<board_view> board(const std::string& name) = 0;
  // The program last confirmed on it; nothing when none is known (or no board).
  virtual std::optional<bytes> confirmed(const std::string& name) = 0;
  // Reads the board's program now (an exchange), which then counts as confirmed.
  virtual answer read_now(const std::string& name, bytes& program) = 0;
  // Writes program and reads it back; it takes the place of the schedule's
  // until the schedule's next change, or for good with hold (until
  // drop_hold). Waits for the exchange.
  virtual answer put(const std::string& name, const bytes& program, bool hold) = 0;
  // Gives a held board back to its schedule (written when that differs).
  virtual answer drop_hold(const std::string& name) = 0;
  // Writes program at once and gives the board back to what it should show
  // after seconds (urgent over hold over the schedule; a new urgent takes
  // the place of the one running); kept in the state file, so a restart
  // still gives it back on time.
  virtual answer urgent(const std::string& name, const bytes& program, int64_t seconds) = 0;
};

}  // namespace service
