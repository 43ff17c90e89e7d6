// The settings file. Whatever the text, reading it ends (no exception gets
// out), its notes stand in the order of their places, each beginning with
// the file's name and its place; what it sets keeps the rules (a board's
// name a slug, its port COM1, COM2 or a word with a '/', a device a word
// with a '/'; a plan's names absolute, its days some, its times of the day
// and its dates in order; the MQTT prefixes topic levels, a password only
// with a user; a message template only of a board), and those settings, written out again as TOML,
// read back as the same settings with nothing to tell.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common.h"
#include "link/config_file.h"

namespace {

using fuzz::check;

// text as a TOML basic string.
std::string toml_string(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string q = "\"";
  for (const char ch : text) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative, pass for a
    // control character and index hex below its start. As unsigned, the bytes of UTF-8 go through
    // unchanged.
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      q += '\\';
      q += ch;
    } else if (b < 0x20 || b == 0x7F) {
      q += "\\u00";
      q += hex[b >> 4];
      q += hex[b & 15];
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

// A key in TOML belongs to the last table header above it, so com1 and com2 have to come before
// [serve], and a board's own keys before its schedule entries. Most optional strings are left out
// when empty, and insecure when false; the reader must then give the same empty or false value
// back.
std::string written(const lnk::config& c) {
  std::string t;
  if (c.com1) t += "com1 = " + toml_string(*c.com1) + "\n";
  if (c.com2) t += "com2 = " + toml_string(*c.com2) + "\n";
  if (c.serve) {
    t += "[serve]\nleast_interval = " + std::to_string(c.serve->least_interval_s) + "\n";
    if (!c.serve->code_file.empty()) t += "code_file = " + toml_string(c.serve->code_file) + "\n";
    if (!c.serve->state_file.empty())
      t += "state_file = " + toml_string(c.serve->state_file) + "\n";
    if (!c.serve->listen.empty()) t += "listen = " + toml_string(c.serve->listen) + "\n";
    if (!c.serve->token_file.empty())
      t += "token_file = " + toml_string(c.serve->token_file) + "\n";
    if (!c.serve->tls_cert.empty()) t += "tls_cert = " + toml_string(c.serve->tls_cert) + "\n";
    if (!c.serve->tls_key.empty()) t += "tls_key = " + toml_string(c.serve->tls_key) + "\n";
    if (c.serve->insecure) t += "insecure = true\n";
  }
  if (c.mqtt) {
    const lnk::mqtt_settings& m = *c.mqtt;
    // The prefixes are written even when empty, as an empty discovery prefix is a value the rules
    // allow. The host and the port are not written, only the url.
    t += "[mqtt]\nurl = " + toml_string(m.url) + "\nclient_id = " + toml_string(m.client_id) +
         "\nprefix = " + toml_string(m.prefix) +
         "\ndiscovery_prefix = " + toml_string(m.discovery_prefix) + "\n";
    if (!m.user.empty()) t += "user = " + toml_string(m.user) + "\n";
    if (!m.password_file.empty()) t += "password_file = " + toml_string(m.password_file) + "\n";
    if (!m.ca_file.empty()) t += "ca_file = " + toml_string(m.ca_file) + "\n";
    if (m.insecure) t += "insecure = true\n";
  }
  static constexpr const char* days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  // Minutes since midnight as a quoted string: 1439 gives "23:59", and 1440, which an end may be,
  // gives "24:00".
  auto time = [](int m) {
    char b[48];
    std::snprintf(b, sizeof b, "\"%02d:%02d\"", m / 60, m % 60);
    return std::string(b);
  };
  // Without quotes, unlike the times: this is TOML's own local date.
  auto date = [](const lnk::civil_date& d) {
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return std::string(b);
  };
  for (const auto& [name, port] : c.boards) {
    // The name stands bare in the header, where a dot would open a nested table; keeps_the_rules
    // has put it through board_slug before.
    t += "[boards." + name + "]\nport = " + toml_string(port) + "\n";
    // Written before the plan is looked up, since a board may have a message and no plan.
    if (const auto m = c.messages.find(name); m != c.messages.end())
      t += "message = " + toml_string(m->second) + "\n";
    const auto p = c.plans.find(name);
    if (p == c.plans.end()) continue;
    if (!p->second.program.empty()) t += "program = " + toml_string(p->second.program) + "\n";
    t += std::string("text = ") + (p->second.text ? "true" : "false") + "\n";
    for (const lnk::schedule_entry& e : p->second.entries) {
      // Double brackets append one element to the board's schedule, so the entries read back in
      // the order of the vector.
      t += "[[boards." + name + ".schedule]]\nprogram = " + toml_string(e.program) + "\n";
      t += std::string("text = ") + (e.text ? "true" : "false") + "\ndays = [";
      // Bit 0 is Monday and bit 6 Sunday: days = 5 gives ["mon","wed",]. TOML allows the comma
      // after the last element.
      for (int d = 0; d < 7; ++d)
        if (e.days >> d & 1) t += std::string("\"") + days[d] + "\",";
      t += "]\nfrom = " + time(e.from_min) + "\nto = " + time(e.to_min) + "\n";
      if (e.first_day) t += "first_day = " + date(*e.first_day) + "\n";
      if (e.last_day) t += "last_day = " + date(*e.last_day) + "\n";
      t += "priority = " + std::to_string(e.priority) + "\n";
    }
  }
  return t;
}

// The plans with the lines of their entries left out, which a text written
// out again places elsewhere.
lnk::plan_table without_lines(lnk::plan_table plans) {
  // The plans came by value, so the caller's settings keep their lines; with 0 on both sides of
  // the comparison the lines no longer count.
  for (auto& [name, p] : plans)
    for (lnk::schedule_entry& e : p.entries) e.line = 0;
  return plans;
}

void keeps_the_rules(const lnk::config_read& r, const std::string& shown) {
  int line = 0, column = 0;
  // The order is by line, then by column, and two notes may share a place: 2:9 before 3:1 passes,
  // 3:1 before 2:9 does not.
  for (const lnk::config_note& n : r.notes) {
    check(n.line > line || (n.line == line && n.column >= column),
          "the notes are not in the order of their places");
    line = n.line;
    column = n.column;
    check(n.line >= 1 && n.column >= 1, "a note of the text at no place in it");
    const std::string place =
        shown + ":" + std::to_string(n.line) + ":" + std::to_string(n.column) + ": ";
    check(n.text.starts_with(place), "a note does not begin with the file and its place");
    check(n.text.find('\n') == std::string::npos, "a note of more than one line");
  }
  check(!r.missing, "a text taken for a missing file");
  for (const auto& [name, port] : r.settings.boards) {
    check(lnk::board_slug(name), "a board's name that is no slug");
    check(lnk::port_word(port), "a board's port that names no port");
  }
  for (const auto& [name, p] : r.settings.plans) {
    // written walks the boards and looks plans up by name, so a plan without its board would be
    // lost from the text without a word.
    check(r.settings.boards.count(name) == 1, "a plan of a board without a port");
    check(!p.program.empty() || !p.entries.empty(), "a plan of nothing");
    check(p.program.empty() || p.program.front() == '/', "a default program not made absolute");
    for (const lnk::schedule_entry& e : p.entries) {
      check(!e.program.empty() && e.program.front() == '/', "an entry's program not absolute");
      // Seven days fill the bits up to 0x7F; written looks at no bit above them.
      check(e.days != 0 && e.days <= 0x7F, "an entry on no day");
      // Only an end may be 24:00. The two are not compared with each other, so 22:00 to 06:00
      // (1320 to 360) passes.
      check(e.from_min >= 0 && e.from_min < 24 * 60 && e.to_min >= 0 && e.to_min <= 24 * 60,
            "a time of the day out of the day");
      // A missing date sets no bound, and one day may be both first and last.
      check(!e.first_day || !e.last_day || !(*e.last_day < *e.first_day),
            "a last day before the first");
      check(e.line >= 1, "an entry at no line");
    }
  }
  if (r.settings.serve) {
    const lnk::serve_settings& s = *r.settings.serve;
    check(s.least_interval_s >= 1, "a least interval under a second");
    check(s.code_file.empty() || s.code_file.front() == '/', "a code file not made absolute");
  }
  if (r.settings.mqtt) {
    const lnk::mqtt_settings& m = *r.settings.mqtt;
    check(lnk::topic_prefix(m.prefix), "an MQTT prefix that is no topic levels");
    check(m.discovery_prefix.empty() || lnk::topic_prefix(m.discovery_prefix),
          "a discovery prefix that is no topic levels");
    check(m.port >= 1 && m.port <= 65535 && !m.host.empty(), "a broker at no address");
    check(!m.client_id.empty() && m.client_id.size() <= 64, "a client id empty or too long");
    check(m.password_file.empty() || (!m.user.empty() && m.password_file.front() == '/'),
          "a password file without a user, or not made absolute");
    check(m.ca_file.empty() || m.ca_file.front() == '/', "a CA file not made absolute");
  }
  for (const auto& [name, m] : r.settings.messages) {
    check(r.settings.boards.count(name) == 1, "a message template of a board without a port");
    check(m.find(lnk::default_message) != std::string::npos,
          "a message template without the message");
  }
  // Each device is optional: one not set passes, one set needs the slash.
  for (const auto& d : {r.settings.com1, r.settings.com2})
    check(!d || d->find('/') != std::string::npos, "a device without a '/'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string shown = "tablo.toml";
  lnk::config_read r;
  try {
    r = lnk::parse_config(input, shown);
  } catch (...) {
    fuzz::fail("reading a settings file let an exception out");
  }
  // This comes before written, which relies on the rules checked here. Notes do not end the run:
  // the settings kept beside them are checked and written too.
  keeps_the_rules(r, shown);

  const std::string again = written(r.settings);
  const lnk::config_read back = lnk::parse_config(again, shown);
  // The first reading may have left notes, but what it kept must now read without one.
  check(back.notes.empty(), "the settings written out again read back with a note");
  // Only the plans go through without_lines, as their entries carry line numbers that the new text
  // shifts; the rest is compared as it stands.
  check(back.settings.com1 == r.settings.com1 && back.settings.com2 == r.settings.com2 &&
            back.settings.boards == r.settings.boards &&
            without_lines(back.settings.plans) == without_lines(r.settings.plans) &&
            back.settings.serve == r.settings.serve && back.settings.mqtt == r.settings.mqtt &&
            back.settings.messages == r.settings.messages,
        "the settings written out again read back as others");
  return 0;
}
