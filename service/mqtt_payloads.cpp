/*
 * Turns broker topics and payloads into commands and text, and boards' states into the JSON
 * published for them, keeping no state between calls. Inward, parse_topic first tells the board
 * and the command; the payload then goes through parse_urgent, message_text or program_of_option,
 * according to that command. Outward, state_json and error_json write what a board tells, and
 * discovery describes its entities to Home Assistant. Two tables hold this together: command_words
 * serves both the subscriptions and the parsing, and entities both the config messages and the
 * list of topics to clear. The value templates in discovery read the keys state_json writes, so
 * the two change together.
 */
#include "service/mqtt_payloads.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/core/program_text.h"
#include "service/state_file.h"

namespace service::mqtt {

namespace {

using json = nlohmann::json;

// 7 * 86400 = 604800 seconds. parse_urgent accepts this value itself, refuses 604801, and puts the
// number into its words of refusal.
constexpr int64_t most_urgent_s = 7 * 86400;

// A command's last level of topic, by command.
constexpr std::pair<command, std::string_view> command_words[] = {
    {command::set, "set"},       {command::urgent, "urgent"}, {command::message, "message"},
    {command::select, "select"}, {command::back, "back"},
};

// The entities of a board: the platform, the last level of its config
// topic (and of its unique_id), and its name.
struct entity {
  // The platform also picks the branch in discovery. The object is part of the entity's identity:
  // changed, it gives another topic and another unique_id, and the config retained on the old
  // topic has to be cleared. The name is only shown.
  std::string_view platform, object, name;
};
// The order here is the order of the messages and topics built below. An entity of a further
// platform needs a branch of its own in discovery: the last else there takes whatever is not text,
// select, button or sensor, and would describe it as a connectivity sensor.
constexpr entity entities[] = {
    {"text", "message", "Message"},
    {"select", "program", "Program"},
    {"button", "back", "Back to the schedule"},
    {"sensor", "result", "Result"},
    {"binary_sensor", "reachable", "Reachable"},
};

// The result words the Result sensor may show.
constexpr std::string_view result_words[] = {"ok", "no_connection", "data_error",
                                             "verify_mismatch"};

// Where the first n characters of UTF-8 text end (a character is a byte that
// is no continuation byte, and those after it).
size_t first_chars(std::string_view s, size_t n) {
  // The characters begun before byte i. For "aéb" (61 C3 A9 62) and n = 2, 61 and C3 are counted,
  // A9 is passed over, and at 62 the count is already 2, so the result is 3: the é stays whole.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes are those of the form 10xxxxxx; the mask keeps the two top bits. No cut
    // can fall on one of them.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Compared before counting, so that the end is where character n + 1 begins and not where
    // character n does.
    if (chars == n) return i;
    ++chars;
  }
  // Reached when s holds n characters or fewer: all of it is taken.
  return s.size();
}

// Plain text as characters of the readable notation: '{' doubled, ';' as
// its byte (a line beginning so would be a comment), a control character a
// space (the notation would take it for nothing, or as a byte that may be a
// command).
std::string as_characters(std::string_view plain) {
  // "a{b;c" and a newline become "a{{b{3B}c" and a space. A closing brace stays as it is, since no
  // opening one is left for it to end.
  std::string out;
  out.reserve(plain.size() + 8);
  for (const char c : plain) {
    // Where char is signed, the bytes of UTF-8 from 0x80 up would be negative, pass the test for
    // less than 0x20 and turn into spaces.
    const auto b = static_cast<unsigned char>(c);
    if (c == '{')
      out += "{{";
    else if (c == ';')
      out += "{3B}";
    else if (b < 0x20 || b == 0x7F)
      out += ' ';
    else
      out += c;
  }
  return out;
}

// With the prefix "ha", the Message entity of the board "hall" gets
// "ha/text/tablo_hall/message/config". Both discovery and discovery_topics build their topics
// here, so that a topic to be cleared is spelled exactly as it was published.
std::string config_topic(const std::string& discovery_prefix, const entity& e,
                         const std::string& slug) {
  return discovery_prefix + "/" + std::string(e.platform) + "/tablo_" + slug + "/" +
         std::string(e.object) + "/config";
}

}  // namespace

// The fields are filled by position, in the order the struct declares them. They are all strings,
// so a field moved or added in one place alone would still compile and send commands or states to
// the wrong topic.
topics topics_of(const std::string& prefix, const std::string& slug) {
  const std::string b = prefix + "/" + slug + "/";
  return {status_topic(prefix), b + "set",   b + "urgent",       b + "message", b + "select",
          b + "back",           b + "state", b + "availability", b + "error"};
}

// One topic for the whole service, with no board in it. parse_topic refuses it, as no second slash
// follows the prefix.
std::string status_topic(const std::string& prefix) { return prefix + "/status"; }

// The + stands for exactly one level, the board's name, so that five filters serve however many
// boards there are: "tablo/+/set" and so on. The state, availability and error topics match none
// of them, so the service does not hear its own messages through these. A word added to
// command_words is subscribed to here and recognised by parse_topic.
std::vector<std::string> command_filters(const std::string& prefix) {
  std::vector<std::string> f;
  for (const auto& [c, word] : command_words) f.push_back(prefix + "/+/" + std::string(word));
  return f;
}

// slug and c are written only when the result is true; after a false they hold what they held
// before.
bool parse_topic(const std::string& prefix, std::string_view topic, std::string& slug, command& c) {
  // The length is tested first: it makes the look at topic[prefix.size()] valid and asks for at
  // least one character after the slash. For the prefix "tablo", "tablo/" is too short, and
  // "tablox/hall/set" fails for having an x where the slash belongs.
  if (topic.size() <= prefix.size() + 1 || !topic.starts_with(prefix) ||
      topic[prefix.size()] != '/')
    return false;
  const std::string_view rest = topic.substr(prefix.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  // Split at the first slash only, so that a further level stays in word: "hall/set/x" gives
  // "set/x", which equals no command's word and is refused.
  const std::string_view name = rest.substr(0, slash), word = rest.substr(slash + 1);
  if (!lnk::board_slug(name)) return false;
  for (const auto& [cmd, w] : command_words) {
    if (w != word) continue;
    // A copy, as name is only a view into the caller's topic.
    slug = std::string(name);
    c = cmd;
    return true;
  }
  return false;
}

// text and seconds are written only once both have passed, and why only on a refusal. Whether the
// text builds as a program is not looked at here: an empty string passes too.
bool parse_urgent(std::string_view payload, std::string& text, int64_t& seconds, std::string& why) {
  // The false turns exceptions off: a payload that is no JSON, an empty one included, comes back
  // as a discarded value and is answered in words by the next test.
  const json j = json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "an urgent message is a JSON object: {\"text\": \"...\", \"seconds\": N}";
    return false;
  }
  // Unknown keys are looked for before missing ones, so that a misspelt key is named: {"text":
  // "a", "secs": 5} is told of "secs" and not that "seconds" is missing.
  for (const auto& [key, value] : j.items()) {
    if (key != "text" && key != "seconds") {
      why = "an urgent message holds only \"text\" and \"seconds\", not \"" + key + "\"";
      return false;
    }
  }
  const auto t = j.find("text");
  if (t == j.end() || !t->is_string()) {
    why = "\"text\" must be the urgent program as readable text, a JSON string";
    return false;
  }
  const auto s = j.find("seconds");
  // The type is tested before the value is taken, as get would throw on a string. 5.0 is no
  // integer and is refused. A number too large for int64_t does not slip through:
  // 18446744073709551615 is held unsigned, converts to -1 and fails the lower bound.
  if (s == j.end() || !s->is_number_integer() || s->get<int64_t>() < 1 ||
      s->get<int64_t>() > most_urgent_s) {
    why = "\"seconds\" must be how long the urgent program shows, a whole number from 1 to " +
          std::to_string(most_urgent_s);
    return false;
  }
  text = t->get<std::string>();
  seconds = s->get<int64_t>();
  return true;
}

// Goes through the template once, from left to right. What is put in is not scanned again, so a
// message that itself spells the placeholder shows as those characters. Each placeholder is
// replaced; a template without one comes back unchanged. The template "> {=message} <" with the
// message "a{b" gives "> a{{b <".
std::string message_text(std::string_view templ, std::string_view plain) {
  // Cut first and escaped afterwards: the limit counts the characters the user typed, and no
  // escape is cut in half. 255 opening braces thus become 510 bytes.
  const std::string chars = as_characters(plain.substr(0, first_chars(plain, most_message_chars)));
  std::string out;
  out.reserve(templ.size() + chars.size());
  for (size_t i = 0; i < templ.size(); ++i) {
    // A doubled brace is a literal one and has to be taken as a pair before the placeholder is
    // looked for. Otherwise, in "{{=message}", the second brace would be read as the start of a
    // placeholder.
    if (templ.substr(i, 2) == "{{") {
      out += "{{";
      ++i;
    } else if (templ.substr(i, lnk::default_message.size()) == lnk::default_message) {
      out += chars;
      // One less than the placeholder's length, as the loop's own ++i adds the last step. substr
      // stops at the template's end, so a placeholder cut short there is copied as ordinary
      // characters.
      i += lnk::default_message.size() - 1;
    } else {
      out += templ[i];
    }
  }
  return out;
}

// The keys come out sorted, whatever the order here, so that equal states give equal strings and
// can be compared as text. Bytes that are not valid UTF-8 become the replacement character; by
// default, dump would throw on them.
std::string state_json(const board_view& v, const std::optional<bytes>& confirmed,
                       const std::string& last_message, const std::string& selected) {
  // Stays empty when no program is confirmed. "known" is what tells that case from a confirmed
  // program of no bytes, as "length" is 0 in both.
  std::string text;
  if (confirmed)
    text = files::to_text(
        std::string_view(reinterpret_cast<const char*>(confirmed->data()), confirmed->size()));
  // A last_wall_ms of 0 stands for no exchange yet and gives null rather than a time in 1970.
  return json{{"reachable", v.reachable},
              {"result", v.last_result},
              {"words", v.last_words},
              {"when", v.last_wall_ms == 0 ? json(nullptr) : json(iso_time(v.last_wall_ms))},
              {"shows", v.shows},
              {"known", confirmed.has_value()},
              {"text", text},
              {"length", confirmed ? confirmed->size() : 0},
              {"message", last_message},
              {"program", selected}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

// A line or column of 0 is sent as 0 and not left out, so a reader finds the same three keys in
// each answer.
std::string error_json(const std::string& words, int line, int column) {
  return json{{"error", words}, {"line", line}, {"column", column}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// The default program comes first and the entries follow, the same order program_of_option
// searches in. Programs of the same file name in different directories share one option:
// "a/news.txt" and "b/news.txt" give "news.txt" once, and choosing it finds whichever the plan
// names first.
std::vector<std::string> select_options(const lnk::board_plan& plan) {
  std::vector<std::string> options;
  auto add = [&](const std::string& program) {
    if (program.empty()) return;
    const std::string name = std::filesystem::path(program).filename().string();
    // A path ending in a slash has no file name and gives no option.
    if (!name.empty() && std::find(options.begin(), options.end(), name) == options.end())
      options.push_back(name);
  };
  add(plan.program);
  for (const lnk::schedule_entry& e : plan.entries) add(e.program);
  return options;
}

// The way back from select_options: the option "news.txt" gives the path as the plan writes it,
// such as "shows/news.txt". An option the plan no longer names, perhaps chosen from an older list,
// gives "".
std::string program_of_option(const lnk::board_plan& plan, std::string_view option) {
  // Without this, an empty option would equal the empty file name of a path such as "shows/" and
  // choose it.
  if (option.empty()) return {};
  auto named = [&](const std::string& program) {
    return !program.empty() && std::filesystem::path(program).filename().string() == option;
  };
  if (named(plan.program)) return plan.program;
  for (const lnk::schedule_entry& e : plan.entries)
    if (named(e.program)) return e.program;
  return {};
}

// Goes through the entities table and fills one config for each. What they share (device, origin,
// availability) is built once, before the loop; the branches add what belongs to a platform.
std::vector<discovery_message> discovery(const std::string& discovery_prefix,
                                         const std::string& prefix, const std::string& slug,
                                         const std::vector<std::string>& options,
                                         const std::string& service_id) {
  std::vector<discovery_message> out;
  if (discovery_prefix.empty()) return out;
  const topics t = topics_of(prefix, slug);
  // Identical in all of a board's configs: by the identifiers Home Assistant gathers the entities
  // under one device.
  const json device{{"identifiers", json::array({"tablo_" + slug})},
                    {"name", slug},
                    {"manufacturer", "tablo"},
                    {"model", "Running-text board"},
                    {"via_device", service_id}};
  const json origin{{"name", "tablo"}};
  // The commands need the service and the board; the diagnostics tell of the
  // board while the service runs, unreachable or not.
  const json both = json::array({{{"topic", t.status}}, {{"topic", t.availability}}});
  // A list even for a single topic, so that "availability" has the same shape for each entity.
  const json service_only = json::array({{{"topic", t.status}}});
  for (const entity& e : entities) {
    // For the board "hall" the Message entity's unique_id is "tablo_hall_message". It is made of
    // the slug and the object and not of the name, so the name can be reworded without Home
    // Assistant taking it for a new entity.
    json c{{"name", e.name},
           {"unique_id", "tablo_" + slug + "_" + std::string(e.object)},
           {"device", device},
           {"origin", origin}};
    const std::string_view p = e.platform;
    if (p == "text") {
      c["command_topic"] = t.message;
      c["state_topic"] = t.state;
      c["value_template"] = "{{ value_json.message }}";
      // The same limit message_text cuts at, so that a text Home Assistant lets through arrives
      // whole; a longer one from another client is cut.
      c["max"] = most_message_chars;
      c["qos"] = 1;
    } else if (p == "select") {
      // discovery_topics still names this topic. When a board loses its plan, stale_topics
      // therefore finds the kept topic with nothing published on it, and it can be cleared.
      if (options.empty()) continue;  // a board without a plan has nothing to choose
      c["command_topic"] = t.select;
      c["state_topic"] = t.state;
      // state_json gives "" when no option is selected, and "" is not among the options; "None"
      // makes Home Assistant show the state as unknown.
      c["value_template"] = "{{ value_json.program if value_json.program else 'None' }}";
      c["options"] = options;
      c["qos"] = 1;
    } else if (p == "button") {
      c["command_topic"] = t.back;
      c["payload_press"] = press;
      c["qos"] = 1;
    } else if (p == "sensor") {
      c["state_topic"] = t.state;
      c["value_template"] = "{{ value_json.result if value_json.result else 'None' }}";
      c["device_class"] = "enum";
      // An enum sensor takes only the words listed, so a new result word has to be added to
      // result_words too. The "" of a board with no exchange yet is not among them, hence the
      // "None" in the template above.
      c["options"] = result_words;
      c["json_attributes_topic"] = t.state;
      // The attributes come from the same state message as the result. Only the first 255
      // characters of the program's text go in, while "length" still tells the program's full size
      // in bytes.
      c["json_attributes_template"] =
          "{{ {'length': value_json.length, 'text': value_json.text[:255], "
          "'when': value_json.when} | tojson }}";
      c["entity_category"] = "diagnostic";
    } else {
      c["state_topic"] = t.state;
      // Must give exactly the words of payload_on and payload_off below; "reachable" is a JSON
      // boolean, and the template turns it into them.
      c["value_template"] = "{{ 'ON' if value_json.reachable else 'OFF' }}";
      c["payload_on"] = "ON";
      c["payload_off"] = "OFF";
      c["device_class"] = "connectivity";
      c["entity_category"] = "diagnostic";
    }
    const bool command = p == "text" || p == "select" || p == "button";
    // With the service online and the board offline, Message, Program and the button show as
    // unavailable, while Result and Reachable go on telling why.
    c["availability"] = command ? both : service_only;
    // Matters for the entities with two topics: by default the latest message on either would
    // decide, and the service coming online would make a silent board's commands available.
    c["availability_mode"] = "all";
    out.push_back({config_topic(discovery_prefix, e, slug),
                   c.dump(-1, ' ', false, json::error_handler_t::replace)});
  }
  return out;
}

// Gives the topics of all the entities, the select's included, whether or not the board has
// options; discovery may give one fewer.
std::vector<std::string> discovery_topics(const std::string& discovery_prefix,
                                          const std::string& slug) {
  std::vector<std::string> out;
  if (discovery_prefix.empty()) return out;
  for (const entity& e : entities) out.push_back(config_topic(discovery_prefix, e, slug));
  return out;
}

// An empty retained payload makes the broker drop the config it holds, and Home Assistant remove
// the entity. Covers the select even when it was not published, so the board's plan need not be
// known any more.
std::vector<discovery_message> discovery_clear(const std::string& discovery_prefix,
                                               const std::string& slug) {
  std::vector<discovery_message> out;
  for (std::string& topic : discovery_topics(discovery_prefix, slug))
    out.push_back({std::move(topic), ""});
  return out;
}

// The result keeps the order of kept and names each topic once. With kept holding A, B and B, and
// now publishing a config on A alone, it is just B.
std::vector<std::string> stale_topics(const std::vector<std::string>& kept,
                                      const std::vector<discovery_message>& now) {
  std::vector<std::string> out;
  for (const std::string& topic : kept) {
    const bool published = std::any_of(now.begin(), now.end(), [&](const discovery_message& m) {
      // A message with an empty payload is a clearing and does not count as publishing, so its
      // topic is still given as stale.
      return m.topic == topic && !m.payload.empty();
    });
    if (!published && std::find(out.begin(), out.end(), topic) == out.end()) out.push_back(topic);
  }
  return out;
}

}  // namespace service::mqtt
