// What the service says and hears on an MQTT broker, as pure functions: the
// topics, what a command's payload means, the retained state of a board, and
// Home Assistant's discovery messages. No network here.
//
// Topics, for prefix "tablo" and the board "hall":
//   tablo/status             retained "online"/"offline" (the service's will)
//   tablo/hall/set           readable text: written as the API's PUT of a program
//   tablo/hall/urgent        {"text": "...", "seconds": N}: an urgent program
//   tablo/hall/message       Home Assistant's text entity: plain text, via the template
//   tablo/hall/select        Home Assistant's select: one of the options (program names)
//   tablo/hall/back          Home Assistant's button: "PRESS" gives the board back
//   tablo/hall/state         retained JSON (state_json)
//   tablo/hall/availability  retained "online"/"offline": whether the board answers
//   tablo/hall/error         not retained: {"error": "...", "line": L, "column": C}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/config_file.h"
#include "service/doors.h"

namespace service::mqtt {

inline constexpr std::string_view online = "online", offline = "offline";
inline constexpr std::string_view press = "PRESS";  // the button's payload
inline constexpr size_t most_message_chars = 255;   // Home Assistant's longest text

struct topics {
  std::string status, set, urgent, message, select, back, state, availability, error;
};
topics topics_of(const std::string& prefix, const std::string& slug);
std::string status_topic(const std::string& prefix);

// The topic filters the service subscribes to: prefix/+/set, /urgent,
// /message, /select and /back.
std::vector<std::string> command_filters(const std::string& prefix);

enum class command { set = 0, urgent, message, select, back };
// Which board and which command a topic is; false for a topic none of ours
// (another prefix, another level, a slug that is no board's name).
bool parse_topic(const std::string& prefix, std::string_view topic, std::string& slug, command& c);

// An urgent command, {"text": "...", "seconds": N}: seconds from 1 to 7
// days, the text a readable text. False, with why in English.
bool parse_urgent(std::string_view payload, std::string& text, int64_t& seconds, std::string& why);

// The Message entity's plain text (its first 255 characters) put into the
// template in place of {=message}, as characters: escaped into the readable
// notation, so that it can hold no command, byte or field; control
// characters become spaces.
std::string message_text(std::string_view templ, std::string_view plain);

// The retained state of a board:
//   {"reachable": true, "result": "ok"|"no_connection"|"data_error"|"verify_mismatch"|"",
//    "words": how the last exchange ended ("" when ok), "when": ISO-8601 UTC of its end
//    ("" for never), "shows": "urgent"|"hold"|"schedule"|"default"|"none",
//    "text": the readable text of the program confirmed on it ("" when none is known),
//    "length": its bytes, "known": whether one is known,
//    "message": the last Message text, "program": the select's option now or ""}
std::string state_json(const board_view& v, const std::optional<bytes>& confirmed,
                       const std::string& last_message, const std::string& selected);

// The answer on …/error to a payload that does not build: line and column
// where it went wrong (0 for none).
std::string error_json(const std::string& words, int line = 0, int column = 0);

// The select's options: the programs the board's plan names (its default and
// its entries), by file name without directory, in the plan's order, each once.
std::vector<std::string> select_options(const lnk::board_plan& plan);
// The program of the plan whose option is option; "" for none.
std::string program_of_option(const lnk::board_plan& plan, std::string_view option);

// Home Assistant's discovery: one retained config message per entity of a
// board. A payload "" clears the entity.
struct discovery_message {
  std::string topic;
  std::string payload;
};
// The config messages of a board, on DISCOVERY_PREFIX/PLATFORM/tablo_SLUG/
// OBJECT/config: its text "Message", select "Program" (only when options
// name some), button "Back to the schedule", sensor "Result" and binary
// sensor "Reachable". The device is tablo_SLUG, its via_device service_id
// (the client id). The three commands are available while the service and
// the board are both online; Result and Reachable while the service is, so
// that they can show a board that does not answer. None when
// discovery_prefix is "".
std::vector<discovery_message> discovery(const std::string& discovery_prefix,
                                         const std::string& prefix, const std::string& slug,
                                         const std::vector<std::string>& options,
                                         const std::string& service_id);
// The topics of a board's config messages, in the order discovery gives them.
std::vector<std::string> discovery_topics(const std::string& discovery_prefix,
                                          const std::string& slug);
// The messages that clear a board's entities (empty retained payloads).
std::vector<discovery_message> discovery_clear(const std::string& discovery_prefix,
                                               const std::string& slug);

// Of the config topics kept published (the state file's), those that now
// publishes nothing on: each is cleared with an empty retained payload, for a
// board gone from the settings, or an entity a board no longer has.
std::vector<std::string> stale_topics(const std::vector<std::string>& kept,
                                      const std::vector<discovery_message>& now);

}  // namespace service::mqtt
