// What the service says and hears on an MQTT broker, without a broker: the
// topics and their commands, the urgent JSON, the Message made into readable
// text that holds characters only, the state and error JSON, the select's
// options, and Home Assistant's discovery messages checked against the keys
// Home Assistant documents for each platform.
#include "service/mqtt_payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/core/program_text.h"
#include "host/cp866.h"

namespace {

using json = nlohmann::json;
namespace mqtt = service::mqtt;
using keys = std::set<std::string>;

// ----- the keys Home Assistant documents for MQTT discovery -----

// The configuration variables of each platform's page; every page also
// lists the common ones below. Required: those the page marks Required,
// and command_topic of the button, without which it does nothing.
struct platform_keys {
  // Compared with the platform level of a discovery topic, so it is spelled as Home Assistant
  // spells it there.
  const char* platform;
  // Not fetched by the test: it goes into the failure trace, so that a rejected key can be looked
  // up.
  const char* page;
  // A payload may use own and common together. Each required key stands in own as well, otherwise
  // a payload would be told to have a key and refused for having it.
  keys own, required;
};
// Allowed for each platform. Being listed here does not make a combination valid:
// availability_topic is documented, yet the discovery test refuses it beside availability.
const keys common = {
    // availability, device and the entity's own, on every platform's page
    "availability", "availability_mode", "availability_template", "availability_topic",
    "default_entity_id", "device", "enabled_by_default", "encoding", "entity_category",
    "entity_picture", "icon", "json_attributes_template", "json_attributes_topic", "name",
    "object_id", "payload_available", "payload_not_available", "platform", "qos", "unique_id",
    // the discovery payload's origin (https://www.home-assistant.io/integrations/mqtt/)
    "origin"};
// Searched by name, so the order of rows is free. A platform that discovery starts to use needs a
// row here first, or the discovery test stops at it.
const platform_keys documented[] = {
    {"text",
     "https://www.home-assistant.io/integrations/text.mqtt/",
     {"command_template", "command_topic", "max", "min", "mode", "pattern", "retain", "state_topic",
      "value_template"},
     {"command_topic"}},
    {"select",
     "https://www.home-assistant.io/integrations/select.mqtt/",
     {"command_template", "command_topic", "optimistic", "options", "retain", "state_topic",
      "value_template"},
     {"command_topic", "options"}},
    {"button",
     "https://www.home-assistant.io/integrations/button.mqtt/",
     {"command_template", "command_topic", "device_class", "payload_press", "retain"},
     {"command_topic"}},
    {"sensor",
     "https://www.home-assistant.io/integrations/sensor.mqtt/",
     {"device_class", "expire_after", "force_update", "last_reset_value_template", "options",
      "state_class", "state_topic", "suggested_display_precision", "unit_of_measurement",
      "value_template"},
     {"state_topic"}},
    {"binary_sensor",
     "https://www.home-assistant.io/integrations/binary_sensor.mqtt/",
     {"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on",
      "state_topic", "value_template"},
     {"state_topic"}},
};
// The keys of an item of availability, of device and of origin, as the
// same pages give them.
const keys availability_keys = {"topic", "payload_available", "payload_not_available",
                                "value_template"};
const keys device_keys = {"configuration_url", "connections",    "hw_version", "identifiers",
                          "manufacturer",      "model",          "model_id",   "name",
                          "serial_number",     "suggested_area", "sw_version", "via_device"};
const keys origin_keys = {"name", "sw_version", "support_url"};

// The pointer is into the static table and so stays good for the whole run; null means the
// platform has no row, which the caller has to check before using it.
const platform_keys* platform_of(const std::string& p) {
  for (const platform_keys& k : documented)
    if (p == k.platform) return &k;
  return nullptr;
}

// The keys of j that are not in any of the sets.
std::vector<std::string> undocumented(const json& j, std::initializer_list<const keys*> sets) {
  // Empty means all keys are known. The keys themselves are returned, not a yes or no, so that a
  // failed comparison prints the offenders. The sets come as pointers because an initializer_list
  // of sets would copy them.
  std::vector<std::string> out;
  for (const auto& item : j.items()) {
    const std::string& k = item.key();
    // One set that knows the key is enough, which is how common and a platform's own keys add up.
    if (std::none_of(sets.begin(), sets.end(), [&](const keys* s) { return s->count(k) != 0; }))
      out.push_back(k);
  }
  return out;
}

// The names of the attributes a json_attributes_template makes: the quoted
// keys of its dictionary.
std::set<std::string> attribute_names(const std::string& templ) {
  std::set<std::string> names;
  // The colon after the closing quote tells a key from a quoted value: in {'when': 'x'} only when
  // is taken. Names with digits or capitals do not match.
  const std::regex key("'([a-z_]+)'\\s*:");
  // The iterator keeps a pointer to the regex and positions in templ, so both have to outlive the
  // loop; a regex written in place here would not.
  for (auto it = std::sregex_iterator(templ.begin(), templ.end(), key);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// Each message is checked by itself first (topic, keys, availability, device, command and state
// topics), then the five together, then the values that belong to one platform. The second case
// has prefixes of two levels and a slug with a hyphen, an underscore and a capital, so code that
// counts levels or changes the slug fails.
TEST(mqtt_payloads, discovery_gives_each_board_the_five_entities_with_documented_keys_only) {
  struct case_ {
    const char *discovery_prefix, *prefix, *slug;
  } cases[] = {
      {"homeassistant", "tablo", "hall"},
      {"site/ha", "building/tablo", "gate-2_B"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.slug);
    const std::vector<std::string> options = {"open.txt", "closed.txt"};
    const auto messages =
        mqtt::discovery(c.discovery_prefix, c.prefix, c.slug, options, "tablo-pc");
    // The expected topics come from topics_of, so this test ties discovery to the topics the
    // service uses; their literal spelling is pinned in the topic test further down.
    const mqtt::topics t = mqtt::topics_of(c.prefix, c.slug);
    // The id starts with a fixed tablo_, whatever the prefix: with building/tablo and gate-2_B it
    // is tablo_gate-2_B.
    const std::string id = std::string("tablo_") + c.slug;
    ASSERT_EQ(messages.size(), 5u);
    std::vector<std::string> topics;
    std::set<std::string> unique_ids;
    // Keyed by platform, which works because the five entities are of five different platforms; a
    // second one of the same platform would replace the first.
    std::map<std::string, json> by_platform;
    for (const mqtt::discovery_message& m : messages) {
      SCOPED_TRACE(m.topic);
      topics.push_back(m.topic);
      // DISCOVERY_PREFIX/PLATFORM/tablo_SLUG/OBJECT/config
      const std::string head = std::string(c.discovery_prefix) + "/";
      // An assertion that stops the test, since the next lines cut the topic by length and would
      // take the wrong pieces after another prefix.
      ASSERT_TRUE(m.topic.starts_with(head));
      const std::string rest = m.topic.substr(head.size());
      const std::string platform = rest.substr(0, rest.find('/'));
      // The 9 is two slashes and the seven characters of /config. For
      // text/tablo_hall/message/config, 30 characters, the object starts at 4+1+10+1 = 16 and is
      // 30-4-10-9 = 7 long: message.
      const std::string object = rest.substr(platform.size() + 1 + id.size() + 1,
                                             rest.size() - platform.size() - id.size() - 9);
      // The cut above went by lengths alone; building the topic again from its pieces proves that
      // the id and the ending are really there.
      EXPECT_EQ(rest, platform + "/" + id + "/" + object + "/config");
      const platform_keys* k = platform_of(platform);
      // Has to stop the test: k is dereferenced from here on.
      ASSERT_NE(k, nullptr) << platform;
      SCOPED_TRACE(k->page);

      // A payload that is not JSON throws here, which fails the test.
      const json j = json::parse(m.payload);
      EXPECT_EQ(undocumented(j, {&common, &k->own}), std::vector<std::string>{}) << m.payload;
      for (const std::string& r : k->required) EXPECT_TRUE(j.contains(r)) << r;
      // The unique id repeats the topic's last two names, as in tablo_hall_message, so boards and
      // entities stay apart as long as their topics do.
      EXPECT_EQ(j.value("unique_id", ""), id + "_" + object);
      unique_ids.insert(j.value("unique_id", ""));
      EXPECT_TRUE(j.contains("name"));

      // Availability: the service's status, and for the commands the board's own too.
      const bool command = platform == "text" || platform == "select" || platform == "button";
      // With "all" an entity is available only while each listed topic says so; a stopped service
      // or an unreachable board is then enough to disable a command.
      EXPECT_EQ(j.value("availability_mode", ""), "all");
      ASSERT_TRUE(j["availability"].is_array());
      std::vector<std::string> avail;
      for (const json& a : j["availability"]) {
        EXPECT_EQ(undocumented(a, {&availability_keys}), std::vector<std::string>{});
        // An item without a topic adds an empty string, so it shows up in the comparison below
        // instead of being passed over.
        avail.push_back(a.value("topic", ""));
      }
      // The order counts, as vectors are compared. The sensors list the service's status alone:
      // tied to the board's availability too, Reachable and Result would become unavailable just
      // when they have a failure to show.
      const std::vector<std::string> want = command
                                                ? std::vector<std::string>{t.status, t.availability}
                                                : std::vector<std::string>{t.status};
      EXPECT_EQ(avail, want);
      EXPECT_FALSE(j.contains("availability_topic"));  // the docs forbid both together

      // One device per board, through the service.
      const json& d = j["device"];
      EXPECT_EQ(undocumented(d, {&device_keys}), std::vector<std::string>{});
      // The same identifier in all five messages is what makes Home Assistant put them under one
      // device.
      EXPECT_EQ(d["identifiers"], json::array({id}));
      EXPECT_EQ(d.value("name", ""), c.slug);
      // The last argument given to discovery, the service's own id.
      EXPECT_EQ(d.value("via_device", ""), "tablo-pc");
      EXPECT_EQ(undocumented(j["origin"], {&origin_keys}), std::vector<std::string>{});
      EXPECT_EQ(j["origin"].value("name", ""), "tablo");

      // Every command topic is one the service hears, every state topic the board's state.
      if (j.contains("command_topic")) {
        std::string slug;
        mqtt::command cmd{};
        // The topic is read back by the parser of incoming messages, so a topic offered to Home
        // Assistant but not understood by the service fails here.
        EXPECT_TRUE(mqtt::parse_topic(c.prefix, j.value("command_topic", ""), slug, cmd));
        EXPECT_EQ(slug, c.slug);
        // The default of 0 makes a missing qos fail too.
        EXPECT_EQ(j.value("qos", 0), 1);
      }
      if (j.contains("state_topic")) {
        EXPECT_EQ(j.value("state_topic", ""), t.state);
      }
      if (j.contains("json_attributes_topic")) {
        // State and attributes come from the same retained JSON, each picked out by its own
        // template.
        EXPECT_EQ(j.value("json_attributes_topic", ""), t.state);
      }
      by_platform[platform] = j;
    }
    // Compares order as well as content. discovery_topics is what clearing relies on, so a topic
    // published but not listed there would stay on the broker after its board is gone.
    EXPECT_EQ(topics, mqtt::discovery_topics(c.discovery_prefix, c.slug));
    EXPECT_EQ(unique_ids.size(), 5u);

    const json& text = by_platform["text"];
    EXPECT_EQ(text.value("name", ""), "Message");
    EXPECT_EQ(text.value("max", 0), 255);  // Home Assistant's longest text
    EXPECT_EQ(text.value("command_topic", ""), t.message);
    // Reads the key message of the JSON that state_json makes; renaming it there means renaming it
    // here.
    EXPECT_EQ(text.value("value_template", ""), "{{ value_json.message }}");
    const json& select = by_platform["select"];
    EXPECT_EQ(select.value("name", ""), "Program");
    EXPECT_EQ(select["options"], json(options));
    EXPECT_EQ(select.value("command_topic", ""), t.select);
    const json& button = by_platform["button"];
    EXPECT_EQ(button.value("name", ""), "Back to the schedule");
    EXPECT_EQ(button.value("command_topic", ""), t.back);
    EXPECT_EQ(button.value("payload_press", ""), "PRESS");
    const json& sensor = by_platform["sensor"];
    EXPECT_EQ(sensor.value("name", ""), "Result");
    EXPECT_EQ(sensor["options"],
              json::array({"ok", "no_connection", "data_error", "verify_mismatch"}));
    // Only short attributes: the length, the first 255 characters, when.
    const std::string attrs = sensor.value("json_attributes_template", "");
    EXPECT_EQ(attribute_names(attrs), (std::set<std::string>{"length", "text", "when"})) << attrs;
    // The cut is made in the template, on Home Assistant's side, while the state topic itself
    // carries the whole text.
    EXPECT_NE(attrs.find("value_json.text[:255]"), std::string::npos) << attrs;
    const json& reachable = by_platform["binary_sensor"];
    EXPECT_EQ(reachable.value("name", ""), "Reachable");
    EXPECT_EQ(reachable.value("device_class", ""), "connectivity");
    EXPECT_EQ(reachable.value("payload_on", ""), "ON");
    EXPECT_EQ(reachable.value("payload_off", ""), "OFF");
  }
}

TEST(mqtt_payloads, discovery_off_a_board_without_programs_and_the_clearing_of_what_was_kept) {
  // An empty discovery prefix means discovery is off: there is nothing to publish and no topics to
  // keep track of.
  EXPECT_TRUE(mqtt::discovery("", "tablo", "hall", {"a.txt"}, "id").empty());
  EXPECT_TRUE(mqtt::discovery_topics("", "hall").empty());

  // Nothing to choose: no select, the other four all the same.
  const auto four = mqtt::discovery("homeassistant", "tablo", "hall", {}, "id");
  ASSERT_EQ(four.size(), 4u);
  for (const auto& m : four) EXPECT_EQ(m.topic.find("/select/"), std::string::npos) << m.topic;

  // Clearing is an empty payload on every topic discovery may use.
  const auto cleared = mqtt::discovery_clear("homeassistant", "hall");
  // Five, with no regard to whether the board has programs: clearing is not told the options, so
  // it also covers a select left from when there were some.
  ASSERT_EQ(cleared.size(), 5u);
  // A retained message with an empty payload makes the broker drop the one it kept on that topic.
  for (const auto& m : cleared) EXPECT_EQ(m.payload, "");
  std::vector<std::string> topics;
  for (const auto& m : cleared) topics.push_back(m.topic);
  EXPECT_EQ(topics, mqtt::discovery_topics("homeassistant", "hall"));
  // One topic spelled out, since the comparison above only shows that two functions agree with
  // each other.
  EXPECT_EQ(topics.front(), "homeassistant/text/tablo_hall/message/config");

  // Of the topics kept, those nothing is published on now: the board gone,
  // and the hall's select now that it has no programs.
  const auto gone = mqtt::discovery_topics("homeassistant", "old");
  // Eleven topics are kept: five of hall, five of old and one of old again. Four of hall's are
  // still published, the doubled one counts once, and six remain to be cleared.
  std::vector<std::string> kept = mqtt::discovery_topics("homeassistant", "hall");
  kept.insert(kept.end(), gone.begin(), gone.end());
  kept.push_back(gone.front());  // twice in the file: cleared once
  // The result follows the order of the kept list, so hall's select comes before the topics of
  // old.
  std::vector<std::string> want = {"homeassistant/select/tablo_hall/program/config"};
  want.insert(want.end(), gone.begin(), gone.end());
  EXPECT_EQ(mqtt::stale_topics(kept, four), want);
  // With one program the select is published again, all five topics are in use and none is stale.
  EXPECT_TRUE(mqtt::stale_topics(mqtt::discovery_topics("homeassistant", "hall"),
                                 mqtt::discovery("homeassistant", "tablo", "hall", {"a"}, "id"))
                  .empty());
}

// ----- topics -----

TEST(mqtt_payloads, a_topic_is_a_command_of_a_board_only_under_the_prefix_with_a_boards_name) {
  // Spelled out literally, because other tests take topics_of as the measure. The status has no
  // board level: it is the service's, shared by its boards.
  const mqtt::topics t = mqtt::topics_of("tablo", "hall");
  EXPECT_EQ(t.status, "tablo/status");
  EXPECT_EQ(t.set, "tablo/hall/set");
  EXPECT_EQ(t.urgent, "tablo/hall/urgent");
  EXPECT_EQ(t.message, "tablo/hall/message");
  EXPECT_EQ(t.select, "tablo/hall/select");
  EXPECT_EQ(t.back, "tablo/hall/back");
  EXPECT_EQ(t.state, "tablo/hall/state");
  EXPECT_EQ(t.availability, "tablo/hall/availability");
  EXPECT_EQ(t.error, "tablo/hall/error");
  EXPECT_EQ(
      mqtt::command_filters("site/tablo"),
      (std::vector<std::string>{"site/tablo/+/set", "site/tablo/+/urgent", "site/tablo/+/message",
                                "site/tablo/+/select", "site/tablo/+/back"}));

  using mqtt::command;
  // slug and c matter only where ours is true; in the refused rows they are fillers.
  struct case_ {
    const char *prefix, *topic;
    bool ours;
    const char* slug;
    command c;
  } cases[] = {
      {"tablo", "tablo/hall/set", true, "hall", command::set},
      {"tablo", "tablo/gate-2_B/urgent", true, "gate-2_B", command::urgent},
      {"tablo", "tablo/hall/message", true, "hall", command::message},
      {"tablo", "tablo/hall/select", true, "hall", command::select},
      {"tablo", "tablo/hall/back", true, "hall", command::back},
      {"site/tablo", "site/tablo/hall/set", true, "hall", command::set},
      {"tablo", "tablo/hall/state", false, "", {}},  // ours, but no command
      {"tablo", "tablo/hall/error", false, "", {}},
      {"tablo", "tablo/status", false, "", {}},
      {"tablo", "tablox/hall/set", false, "", {}},  // another prefix
      {"tablo", "other/hall/set", false, "", {}},
      {"site/tablo", "site/hall/set", false, "", {}},
      {"tablo", "tablo/hall/set/more", false, "", {}},  // a level too many
      {"tablo", "tablo//set", false, "", {}},           // no name
      {"tablo", "tablo/ha ll/set", false, "", {}},      // no board may be named so
      {"tablo", "tablo/COM1/set", false, "", {}},
      {"tablo", "tablo/+/set", false, "", {}},
      {"tablo", "tablo/hall/SET", false, "", {}},
      {"tablo", "tablo/hall/", false, "", {}},
      {"tablo", "tablo/", false, "", {}},
      {"tablo", "", false, "", {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.topic);
    // A value no row expects, so an accepted topic has to have filled it in.
    std::string slug = "untouched";
    command got = command::back;
    EXPECT_EQ(mqtt::parse_topic(c.prefix, c.topic, slug, got), c.ours);
    // Nothing is checked about slug and got after a refusal, so callers should look at the result
    // before using them.
    if (!c.ours) continue;
    EXPECT_EQ(slug, c.slug);
    EXPECT_EQ(got, c.c);
  }
}

// ----- the commands' payloads -----

TEST(mqtt_payloads, an_urgent_message_is_an_object_of_a_text_and_a_duration_in_seconds) {
  // The rows take both ends of the range and the value just outside each: 1 and 604800 pass, 0 and
  // 604801 do not. 604800 seconds are 7 days of 86400. An empty text is allowed, an unknown key is
  // refused by name, and the order of keys is free.
  struct case_ {
    const char* payload;
    bool ok;
    const char* text;
    int64_t seconds;
    const char* why;  // a piece of the reason
  } cases[] = {
      {R"({"text": "{CLEAR}FIRE", "seconds": 60})", true, "{CLEAR}FIRE", 60, ""},
      {R"({"seconds": 604800, "text": "Пожар"})", true, "Пожар", 604800, ""},
      {R"({"text": "", "seconds": 1})", true, "", 1, ""},
      {R"({"text": "x", "seconds": 0})", false, "", 0, "1 to 604800"},
      {R"({"text": "x", "seconds": 604801})", false, "", 0, "1 to 604800"},
      {R"({"text": "x", "seconds": -5})", false, "", 0, "\"seconds\""},
      {R"({"text": "x", "seconds": 1.5})", false, "", 0, "whole number"},
      {R"({"text": "x", "seconds": "60"})", false, "", 0, "\"seconds\""},
      {R"({"text": "x"})", false, "", 0, "\"seconds\""},
      {R"({"seconds": 60})", false, "", 0, "\"text\""},
      {R"({"text": 5, "seconds": 60})", false, "", 0, "\"text\""},
      {R"({"text": "x", "seconds": 60, "second": 1})", false, "", 0, "not \"second\""},
      {R"(["x", 60])", false, "", 0, "JSON object"},
      {R"({"text": "x", "seconds": 60)", false, "", 0, "JSON object"},
      {"FIRE", false, "", 0, "JSON object"},
      {"", false, "", 0, "JSON object"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string text, why;
    int64_t seconds = 0;
    EXPECT_EQ(mqtt::parse_urgent(c.payload, text, seconds, why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(seconds, c.seconds);
    } else {
      // Only a piece of the reason is looked for, so the wording may change as long as it still
      // names the key, the range or the expected form.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// Each row is checked twice: the readable text that message_text makes, and the bytes that text
// builds into. The second shows that the escapes are undone by the builder, for example "{CLEAR}"
// goes in as "{{CLEAR}" and reaches the board as seven plain characters, not as byte 01.
TEST(mqtt_payloads, a_message_goes_into_its_template_as_characters_and_never_as_a_command) {
  // What the board gets: the template's own bytes around the message's
  // characters in CP866, whatever the message holds.
  struct case_ {
    // plain is what someone sent, as UTF-8. In text its "{" is doubled and a leading ";" becomes
    // {3B}, which would otherwise start a comment; a lone "}" needs nothing. Line breaks, tabs and
    // 7F become one space each, so "\r\t" gives two.
    const char *templ, *plain, *text;  // text: the readable text made
    // Empty stands for a text that must not build.
    std::string program;               // the bytes it builds into
  } cases[] = {
      {"{=message}", "Открыто", "Открыто", cp866::from_utf8("Открыто")},
      {"{CLEAR}{=message}", "Hi", "{CLEAR}Hi", std::string("\x01") + "Hi"},
      {"{=message} до 18:00", "{CLEAR}", "{{CLEAR} до 18:00", cp866::from_utf8("{CLEAR} до 18:00")},
      {"{=message}", "{01}{=date %H:%M}{END}", "{{01}{{=date %H:%M}{{END}",
       "{01}{=date %H:%M}{END}"},
      {"{=message}", "; not a comment", "{3B} not a comment", "; not a comment"},
      {"{=message}", "two\nlines\r\tand\x7F", "two lines  and ", "two lines  and "},
      {"{=message}", "}{", "}{{", "}{"},
      {"{{=message} {=message}", "x", "{{=message} x", "{=message} x"},  // "{{" is '{'
      {"{=messages}{=message}", "x", "{=messages}x", ""},  // not the field: left to the build
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " / " + c.plain);
    const std::string text = mqtt::message_text(c.templ, c.plain);
    EXPECT_EQ(text, c.text);
    // The made text goes through the builder for readable texts, so message and template meet the
    // same rules as a program file.
    const files::text_build b = files::from_text(text, 5901);
    // The row of {=messages}: the name only begins like the field, so message_text leaves it as it
    // is and the builder reports it.
    if (c.program.empty()) {
      EXPECT_FALSE(b.error.empty());
      continue;
    }
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.bytes, c.program);
  }

  // At most Home Assistant's 255 characters, counted as characters.
  std::string long_text;
  // 300 characters in 450 bytes: "a" takes one byte and "я" two, so a limit counted in bytes would
  // cut at another place, perhaps inside a letter.
  for (int i = 0; i < 300; ++i) long_text += i % 2 ? "я" : "a";
  const std::string cut = mqtt::message_text("{=message}", long_text);
  // The first 255 characters begin and end with "a": 128 of one byte and 127 of two, 382 bytes in
  // all.
  EXPECT_EQ(cut, long_text.substr(0, 128 * 1 + 127 * 2));
  // CP866 has one byte per character, so the size here is the count of characters.
  EXPECT_EQ(cp866::from_utf8(cut).size(), 255u);
}

// ----- what the service tells -----

TEST(mqtt_payloads, the_state_tells_the_board_its_last_result_and_what_it_holds_as_text) {
  service::board_view v;
  v.name = "hall";
  v.reachable = false;
  v.last_result = "no_connection";
  v.last_words = "no answer from \"hall\"";
  // The 5 milliseconds show that the fraction is padded to three digits: .005, not .5.
  v.last_wall_ms = int64_t{1735732800} * 1000 + 5;  // 2025-01-01T12:00:00.005Z
  v.shows = "hold";
  // Four bytes, which is the length expected below: it counts the program's bytes, not the longer
  // readable text in which 01 is written as a command.
  const service::bytes program = {0x01, 'H', 'i', 0x91};  // {CLEAR}, "Hi", 'С'
  const json j = json::parse(mqtt::state_json(v, program, "Hi", "open.txt"));
  EXPECT_EQ(j, json::parse(R"({
    "reachable": false, "result": "no_connection", "words": "no answer from \"hall\"",
    "when": "2025-01-01T12:00:00.005Z", "shows": "hold", "known": true,
    "text": )" + json(files::to_text("\x01Hi\x91")).dump() +
                           R"(,
    "length": 4, "message": "Hi", "program": "open.txt"})"));
  // The expected text above comes from to_text as well, so this checks separately that the command
  // byte is written in braces.
  EXPECT_NE(j.value("text", "").find("{"), std::string::npos);  // the readable text, commands named

  // Nothing known, never exchanged.
  service::board_view fresh;
  fresh.shows = "default";
  // No program gives known false with an empty text and length 0; known is what tells this from a
  // board that holds an empty program. A time never set becomes null, not a date in 1970.
  const json n = json::parse(mqtt::state_json(fresh, std::nullopt, "", ""));
  EXPECT_EQ(n, json::parse(R"({"reachable": true, "result": "", "words": "", "when": null,
    "shows": "default", "known": false, "text": "", "length": 0, "message": "",
    "program": ""})"));

  // A malformed byte in what the doors hand on does not break the JSON.
  const std::string odd = mqtt::state_json(fresh, std::nullopt, "a\xFF", "");
  // FF cannot occur in UTF-8, and the JSON library by default throws when asked to write such a
  // string. Parsing without exceptions gives a discarded value on failure, which is what is
  // tested.
  EXPECT_FALSE(json::parse(odd, nullptr, false).is_discarded()) << odd;

  // Line and column are passed through as given; left out, as in the next call, both are 0, for
  // errors that have no place in a text.
  EXPECT_EQ(json::parse(mqtt::error_json("unknown name {Foo}", 2, 7)),
            json::parse(R"({"error": "unknown name {Foo}", "line": 2, "column": 7})"));
  EXPECT_EQ(json::parse(mqtt::error_json("the board does not answer")),
            json::parse(R"({"error": "the board does not answer", "line": 0, "column": 0})"));
}

TEST(mqtt_payloads, the_select_offers_the_plans_programs_by_file_name_in_order_once_each) {
  // Sets the program alone, the one field of an entry these rows vary.
  auto entry = [](const char* program) {
    lnk::schedule_entry e;
    e.program = program;
    return e;
  };
  struct case_ {
    const char* what;
    // The default program comes first and the entries last in these braces; an empty default adds
    // no option.
    lnk::board_plan plan;
    std::vector<std::string> options;
  } cases[] = {
      {"no plan", {}, {}},
      {"the default alone", {"/srv/tablo/open.txt", false, {}}, {"open.txt"}},
      {"default then entries",
       {"/srv/tablo/open.txt",
        false,
        {entry("/srv/tablo/closed.txt"), entry("/srv/tablo/open.txt"),
         entry("/srv/other/sale.$$$")}},
       {"open.txt", "closed.txt", "sale.$$$"}},
      {"entries without a default", {"", false, {entry("/a/x.txt"), entry("/b/x.txt")}}, {"x.txt"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Only file names are offered, the default's first, and a repeated name keeps its first place:
    // open.txt, closed.txt, open.txt, sale.$$$ gives three options.
    EXPECT_EQ(mqtt::select_options(c.plan), c.options);
    // Each option offered has to lead back to a program, or choosing it in Home Assistant would do
    // nothing.
    for (const std::string& o : c.options) EXPECT_NE(mqtt::program_of_option(c.plan, o), "") << o;
  }
  // The option names the first program of that file name.
  const lnk::board_plan p = cases[3].plan;
  // Taken by index, so this row has to stay the fourth. /a/x.txt and /b/x.txt share the name
  // x.txt; the first one wins and the second cannot be chosen through the select.
  EXPECT_EQ(mqtt::program_of_option(p, "x.txt"), "/a/x.txt");
  // An unknown name gives an empty path, as does the empty option below, so the caller can tell
  // that there is nothing to show.
  EXPECT_EQ(mqtt::program_of_option(p, "y.txt"), "");
  EXPECT_EQ(mqtt::program_of_option(p, ""), "");
}

}  // namespace
