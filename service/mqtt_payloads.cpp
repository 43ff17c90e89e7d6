#include "service/mqtt_payloads.h"

namespace service::mqtt {

topics topics_of(const std::string& prefix, const std::string& slug) {
  const std::string b = prefix + "/" + slug + "/";
  return {status_topic(prefix), b + "set",   b + "urgent",       b + "message", b + "select",
          b + "back",           b + "state", b + "availability", b + "error"};
}

std::string status_topic(const std::string& prefix) { return prefix + "/status"; }

std::vector<std::string> command_filters(const std::string&) { return {}; }
bool parse_topic(const std::string&, std::string_view, std::string&, command&) { return false; }
bool parse_urgent(std::string_view, std::string&, int64_t&, std::string&) { return false; }
std::string message_text(std::string_view, std::string_view) { return {}; }
std::string state_json(const board_view&, const std::optional<bytes>&, const std::string&,
                       const std::string&) {
  return {};
}
std::string error_json(const std::string&, int, int) { return {}; }
std::vector<std::string> select_options(const lnk::board_plan&) { return {}; }
std::string program_of_option(const lnk::board_plan&, std::string_view) { return {}; }
std::vector<discovery_message> discovery(const std::string&, const std::string&,
                                         const std::string&, const std::vector<std::string>&,
                                         const std::string&) {
  return {};
}
std::vector<std::string> discovery_topics(const std::string&, const std::string&) { return {}; }
std::vector<discovery_message> discovery_clear(const std::string&, const std::string&) {
  return {};
}

}  // namespace service::mqtt
