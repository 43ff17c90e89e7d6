// The settings file. Whatever the text, reading it ends (no exception gets
// out), its notes stand in the order of their places, each beginning with
// the file's name and its place; what it sets keeps the rules (a board's
// name a slug, its port COM1, COM2 or a word with a '/', a device a word
// with a '/'), and those settings, written out again as TOML, read back as
// the same settings with nothing to tell.
#include <cstdint>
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

std::string written(const lnk::config& c) {
  std::string t;
  if (c.com1) t += "com1 = " + toml_string(*c.com1) + "\n";
  if (c.com2) t += "com2 = " + toml_string(*c.com2) + "\n";
  for (const auto& [name, port] : c.boards)
    t += "[boards." + name + "]\nport = " + toml_string(port) + "\n";
  return t;
}

void keeps_the_rules(const lnk::config_read& r, const std::string& shown) {
  int line = 0, column = 0;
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
  keeps_the_rules(r, shown);

  const std::string again = written(r.settings);
  const lnk::config_read back = lnk::parse_config(again, shown);
  check(back.notes.empty(), "the settings written out again read back with a note");
  check(back.settings.com1 == r.settings.com1 && back.settings.com2 == r.settings.com2 &&
            back.settings.boards == r.settings.boards,
        "the settings written out again read back as others");
  return 0;
}
