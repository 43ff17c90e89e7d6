#include "link/config_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include "host/file_io.h"
#include "host/shown.h"

// Debian's toml++ as its shared library: declarations only here, the parser
// in libtomlplusplus (built with exceptions, which stay inside this file).
#include <toml++/toml.h>

namespace lnk {

namespace {

bool slug_char(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A key that would hold the access code, in any case.
bool code_key(std::string_view k) {
  return same_letters(k, "code") || same_letters(k, "access_code");
}

constexpr const char* code_refused =
    "the access code is never kept in the settings file: set TABLO_ACCESS_CODE, or give tablo "
    "send a code file of your own (--code-file FILE, chmod 600)";

// How a line of the file holds a word of the access code's keys: as its
// first key, somewhere, or not at all.
enum class code_on_line { none = 0, first_key, somewhere };

code_on_line code_word(std::string_view line) {
  size_t at = line.find_first_not_of(" \t");
  if (at != std::string_view::npos && (line[at] == '"' || line[at] == '\'')) ++at;
  bool first = true;
  for (size_t i = at == std::string_view::npos ? line.size() : at; i < line.size();) {
    if (!slug_char(line[i])) {
      ++i;
      first = false;
      continue;
    }
    size_t end = i;
    while (end < line.size() && slug_char(line[end])) ++end;
    if (code_key(line.substr(i, end - i)))
      return first ? code_on_line::first_key : code_on_line::somewhere;
    first = false;
    i = end;
  }
  return code_on_line::none;
}

// The text of line n (from 1), without its line end.
std::string_view line_of(std::string_view text, int n) {
  size_t start = 0;
  for (int k = 1; k < n && start < text.size(); ++k) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  const size_t nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

// Where line n (from 1) begins.
size_t line_start(std::string_view text, int n) {
  size_t start = 0;
  for (int k = 1; k < n; ++k) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  return start;
}

class reader {
 public:
  reader(const std::string& shown, config_read& into) : shown_(shown), r_(into) {}

  void note(const toml::source_region& at, bool error, const std::string& text) {
    note(static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), error, text);
  }
  void note(int line, int column, bool error, const std::string& text) {
    r_.notes.push_back({line, column, error,
                        shown_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                            (error ? "" : "warning: ") + text});
  }

  // A device setting: a string with a '/' (a path, or an address).
  void device(const toml::key& k, const toml::node& v, std::optional<std::string>& into) {
    const std::optional<std::string> s = v.value_exact<std::string>();
    if (!s || s->find('/') == std::string::npos) {
      note(v.source(), true,
           std::string(k.str()) +
               " must be a device such as \"/dev/ttyUSB0\" or an address such as "
               "\"tcp://HOST:PORT\", in quotes");
      return;
    }
    into = *s;
  }

  void board(const toml::key& key, const toml::node& v) {
    const std::string name(key.str());
    if (!board_slug(name)) {
      note(key.source(), true,
           "a board's name is made of letters a-z, A-Z, digits, '_' and '-', and is not COM1 or "
           "COM2, not '" +
               host::shown_name(name) + "'");
      return;
    }
    const toml::table* t = v.as_table();
    if (!t) {
      note(v.source(), true, "boards." + name + " must be a table: [boards." + name + "]");
      return;
    }
    std::optional<std::string> port;
    bool bad = false;
    for (auto&& [k, w] : *t) {
      if (code_key(k.str())) {
        note(k.source(), true, code_refused);
      } else if (k.str() == "port") {
        const std::optional<std::string> s = w.value_exact<std::string>();
        if (!s || !port_word(*s)) {
          note(w.source(), true,
               "port must be \"COM1\", \"COM2\", a device such as \"/dev/ttyUSB0\" or an address "
               "such as \"tcp://HOST:PORT\", in quotes");
          bad = true;
        } else {
          port = *s;
        }
      } else {
        note(k.source(), false,
             "unknown key '" + host::shown_name(k.str()) + "' of board " + name + " ignored");
      }
    }
    if (!port && !bad) note(key.source(), true, "board " + name + " names no port: port = \"...\"");
    if (port) r_.settings.boards[name] = *port;
  }

  void walk(const toml::table& top) {
    for (auto&& [k, v] : top) {
      if (code_key(k.str())) {
        note(k.source(), true, code_refused);
      } else if (k.str() == "com1") {
        device(k, v, r_.settings.com1);
      } else if (k.str() == "com2") {
        device(k, v, r_.settings.com2);
      } else if (k.str() == "boards") {
        const toml::table* t = v.as_table();
        if (!t) {
          note(v.source(), true, "boards must be a table of boards, each [boards.NAME]");
          continue;
        }
        for (auto&& [name, b] : *t) {
          if (code_key(name.str()))
            note(name.source(), true, code_refused);
          else
            board(name, b);
        }
      } else {
        note(k.source(), false, "unknown key '" + host::shown_name(k.str()) + "' ignored");
      }
    }
  }

 private:
  const std::string& shown_;
  config_read& r_;
};

}  // namespace

const config_note* config_read::first_error() const {
  for (const config_note& n : notes)
    if (n.error) return &n;
  return nullptr;
}

bool board_slug(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), slug_char) &&
         !same_letters(name, "COM1") && !same_letters(name, "COM2");
}

bool port_word(std::string_view word) {
  return same_letters(word, "COM1") || same_letters(word, "COM2") ||
         word.find('/') != std::string_view::npos;
}

config_read parse_config(std::string_view text, const std::string& shown) {
  config_read r;
  reader rd(shown, r);
  try {
    rd.walk(toml::parse(text, std::string_view(shown)));
  } catch (const toml::parse_error& e) {
    const int line = std::max(1, static_cast<int>(e.source().begin.line));
    const int column = std::max(1, static_cast<int>(e.source().begin.column));
    // A line that may hold the access code is never quoted: toml++ tells the
    // character it stumbled on, which may be one of the code's digits.
    const code_on_line code = code_word(line_of(text, line));
    if (code == code_on_line::first_key)
      rd.note(line, 1, true, code_refused);
    else if (code == code_on_line::somewhere)
      rd.note(line, column, true, "this line is not TOML");
    else
      rd.note(line, column, true, host::shown_name(e.description()));
    // What stands before the faulty line is read all the same, so that the
    // window starts with those settings; should that part fail too (a
    // string over several lines), nothing of the file counts.
    try {
      const toml::table before =
          toml::parse(text.substr(0, line_start(text, line)), std::string_view(shown));
      rd.walk(before);
    } catch (const toml::parse_error&) {
    }
  }
  std::stable_sort(r.notes.begin(), r.notes.end(), [](const config_note& a, const config_note& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return r;
}

config_read read_config(const std::string& path, bool must_exist) {
  std::vector<uint8_t> bytes;
  const host::file_result f = host::read_file(path, bytes, most_config_bytes);
  if (!f) {
    config_read r;
    if (f.failed == host::file_step::open && (f.err == ENOENT || f.err == ENOTDIR) && !must_exist) {
      r.missing = true;
      return r;
    }
    std::string why = host::reason(f);
    if (f.failed == host::file_step::too_large) why += " (a settings file holds at most 64 KiB)";
    r.notes.push_back(
        {0, 0, true, "Cannot read settings file " + host::shown_name(path) + ": " + why + "."});
    return r;
  }
  return parse_config(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      host::shown_name(path));
}

}  // namespace lnk
