/*
 * Reads the TOML settings file into settings and a list of notes, each an error or a warning with
 * its line and column. read_config loads the bytes and passes them, with the file's directory, to
 * parse_config, which parses them and lets one reader walk the tables. A value in error gets a
 * note and is left out, while the reading goes on, so one run tells of many mistakes. Keys that
 * would hold the access code are refused at every level the reader walks. The parsers of listen
 * addresses and broker URLs fill their result only when the whole text is good.
 */
#include "link/config_file.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "host/calendar.h"
#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"

// Debian's toml++ as its shared library: declarations only here, the parser
// in libtomlplusplus (built with exceptions, which stay inside this file).
#include <toml++/toml.h>

namespace lnk {

namespace {

bool slug_char(char ch) {
  // The cast keeps bytes from 0x80 up from reaching isalnum as negative numbers, for which its
  // behaviour is undefined.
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

// Only marked for translation here; each place that meets such a key passes it through l10n::tr.
constexpr const char* code_refused = l10n::mark(
    "the access code is never kept in the settings file: set TABLO_ACCESS_CODE, or give tablo "
    "send a code file of your own (--code-file FILE, chmod 600)");

// How a line of the file holds a word of the access code's keys: as its
// first key, somewhere, or not at all.
enum class code_on_line { none = 0, first_key, somewhere };

// Works on the raw line, because it is asked when the parse has failed and there are no keys to
// look at. Words are whole runs of slug characters: "code = 12x4" gives first_key, "port = 1, code
// = 2" gives somewhere, and "codes = 1" gives none.
code_on_line code_word(std::string_view line) {
  size_t at = line.find_first_not_of(" \t");
  // An opening quote is stepped over, so that a quoted "code" at the start of the line still
  // counts as its first key.
  if (at != std::string_view::npos && (line[at] == '"' || line[at] == '\'')) ++at;
  bool first = true;
  for (size_t i = at == std::string_view::npos ? line.size() : at; i < line.size();) {
    if (!slug_char(line[i])) {
      ++i;
      // Any other character ends the chance of a first key: "[code]" is somewhere, not first_key.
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
  // A line number past the end of the text gives an empty view.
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
    // With fewer than n lines the answer is the end of the text, so cutting there keeps all of it.
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  return start;
}

// ----- the words of a schedule -----

// Cyrillic capitals of UTF-8 made small, ASCII letters too: "Пн" reads as "пн".
std::string small_letters(std::string_view w) {
  std::string s(w);
  // Both cases take two bytes, so the length stays the same. П (D0 9F) becomes п (D0 BF) by adding
  // 0x20 to the second byte; С (D0 A1) becomes с (D1 81), because the small letters from р on
  // stand under the lead byte D1.
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      s[i] = static_cast<char>(std::tolower(b));
    } else if (b == 0xD0 && i + 1 < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + 1]);
      if (c >= 0x90 && c <= 0x9F) {  // А .. П
        s[i + 1] = static_cast<char>(c + 0x20);
      } else if (c >= 0xA0 && c <= 0xAF) {  // Р .. Я
        s[i] = static_cast<char>(0xD1);
        s[i + 1] = static_cast<char>(c - 0x20);
      }
      ++i;
    }
  }
  return s;
}

std::string_view trimmed(std::string_view w) {
  // Lets a list such as "mon, fri" have blanks around its names.
  const size_t a = w.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return w.substr(a, w.find_last_not_of(" \t") - a + 1);
}

// The day of the week a name names, 0 Monday .. 6 Sunday; -1 for none.
int day_named(std::string_view w) {
  static constexpr std::string_view names[2][7] = {
      {"mon", "tue", "wed", "thu", "fri", "sat", "sun"},
      {"пн", "вт", "ср", "чт", "пт", "сб", "вс"},
  };
  const std::string s = small_letters(trimmed(w));
  // Both languages are tried whatever the operator's own, so one settings file reads the same
  // everywhere.
  for (const auto& language : names)
    for (int d = 0; d < 7; ++d)
      if (s == language[d]) return d;
  return -1;
}

// The days a word names, as bits (bit 0 Monday): "all", a day, a range of
// days "mon-fri" (one such as "fri-mon" runs over the weekend), or a list of
// those "mon,wed,fri"; 0 when it names none.
uint8_t days_of(std::string_view word) {
  // "all" counts only as the whole word; in a list, as in "mon,all", it is no day's name and the
  // result is 0.
  if (small_letters(trimmed(word)) == "all") return 0x7F;
  uint8_t bits = 0;
  while (true) {
    const size_t comma = word.find(',');
    // Without a comma this takes all that is left. An empty part, as after the comma of "mon,",
    // names no day and makes the whole word fail.
    const std::string_view part = word.substr(0, comma);
    const size_t dash = part.find('-');
    const int a = day_named(part.substr(0, dash));
    const int b = dash == std::string_view::npos ? a : day_named(part.substr(dash + 1));
    if (a < 0 || b < 0) return 0;
    // Counts round the week until it meets b: "fri-mon" goes through 4, 5, 6 and 0, which gives
    // 0x71. A single day has a == b and sets one bit.
    for (int d = a;; d = (d + 1) % 7) {
      bits = static_cast<uint8_t>(bits | 1 << d);
      if (d == b) break;
    }
    if (comma == std::string_view::npos) return bits;
    word.remove_prefix(comma + 1);
  }
}

// The minute of the day of "HH:MM" (or "H:MM"), 0 .. 24 * 60; -1 when it
// is none.
int minute_of(std::string_view w) {
  const size_t colon = w.find(':');
  // One or two characters before the colon and exactly two after it: "7:05" has its colon at 1 and
  // a size of 4. The size must be right before the iterators below are formed.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || w.size() != colon + 3) return -1;
  const auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
  if (!std::all_of(w.begin(), w.begin() + colon, digit) ||
      !std::all_of(w.begin() + colon + 1, w.end(), digit))
    return -1;
  // At most two characters, all of them digits, so stoi cannot throw.
  const int h = std::stoi(std::string(w.substr(0, colon)));
  const int m = std::stoi(std::string(w.substr(colon + 1)));
  // "24:00" passes and gives 1440, the end of the day; "24:01" does not.
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return -1;
  return h * 60 + m;
}

// The day of "YYYY-MM-DD", a day of the calendar; nothing when it is none.
std::optional<civil_date> date_of(std::string_view w) {
  if (w.size() != 10 || w[4] != '-' || w[7] != '-') return std::nullopt;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(w[i]))) return std::nullopt;
  civil_date d{std::stoi(std::string(w.substr(0, 4))), std::stoi(std::string(w.substr(5, 2))),
               std::stoi(std::string(w.substr(8, 2)))};
  // The month is checked before the day, so days_in_month is asked only about months 1 to 12.
  // 2026-02-29 fails here.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > host::days_in_month(d.year, d.month))
    return std::nullopt;
  return d;
}

std::string shown_date(const civil_date& d) {
  // Room for any three ints: 11 characters each at the most, two dashes and the closing zero make
  // 36.
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  return b;
}

constexpr const char* days_rule = l10n::mark(
    "days must be \"all\", day names mon tue wed thu fri sat sun (or пн вт ср чт пт сб вс), a "
    "range such as \"mon-fri\" or a list such as \"mon,wed,fri\", in quotes, or an array of "
    "those such as [\"sat\", \"sun\"]");

// The port of a text of one to five digits, 1 .. 65535; -1 for none.
int port_number(std::string_view port) {
  // Five digits hold n to 99999 at the most, so it cannot overflow; 0 and 70000 then fail the
  // range check.
  if (port.empty() || port.size() > 5) return -1;
  int n = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535 ? n : -1;
}

// Whether a message template holds the field {=message} exactly once, read
// as the notation reads it: "{{" is a character, not the field's brace.
bool has_message_field(std::string_view t) {
  // "{{=message}" counts none, because the first two braces are passed over as a pair. A template
  // with two fields fails just as one with none does.
  int n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') continue;
    if (t.substr(i, 2) == "{{") {
      ++i;
    } else if (t.substr(i, default_message.size()) == default_message) {
      ++n;
      // Together with the loop's own step this lands just behind the field.
      i += default_message.size() - 1;
    }
  }
  return n == 1;
}

// "tablo-" and the host's name, cut to the 64 characters of a client id.
std::string default_client_id() {
  char name[256] = {};
  // The last byte is kept out of the call's reach and stays zero, so a name cut short still ends.
  // A failed call or an empty name gives plain "tablo".
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "tablo";
  std::string id = "tablo-";
  // Blanks, control characters and bytes beyond ASCII become '_', so the result meets the same
  // rule as a client_id given in the file.
  for (const char* c = name; *c && id.size() < 64; ++c) id += *c > ' ' && *c < 0x7F ? *c : '_';
  return id;
}

// Carries the values of a parsed document into a config_read. It holds references only, so the two
// strings and the result must outlive it. The methods that fill an "into" write it only when the
// value is good; otherwise they add a note and leave it as it was.
class reader {
 public:
  reader(const std::string& shown, const std::string& dir, config_read& into)
      : shown_(shown), dir_(dir), r_(into) {}

  void note(const toml::source_region& at, bool error, const std::string& text) {
    note(static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), error, text);
  }
  void note(int line, int column, bool error, const std::string& text) {
    // Gives "file:3:7: text", a place that editors and terminals can follow. An error's text is
    // expected to be translated already; a warning also gets the word for it here.
    const std::string at = shown_ + ":" + std::to_string(line) + ":" + std::to_string(column);
    r_.notes.push_back(
        {line, column, error,
         error ? at + ": " + text : l10n::fill(l10n::tr("{1}: warning: {2}"), {at, text})});
  }

  // A device setting: a string with a '/' (a path, or an address).
  void device(const toml::key& k, const toml::node& v, std::optional<std::string>& into) {
    // value_exact converts nothing: a number or a boolean gives no string here and is refused.
    const std::optional<std::string> s = v.value_exact<std::string>();
    if (!s || s->find('/') == std::string::npos) {
      note(v.source(), true,
           l10n::fill(l10n::tr("{1} must be a device such as \"/dev/ttyUSB0\" or an address such "
                               "as \"tcp://HOST:PORT\", in quotes"),
                      {k.str()}));
      return;
    }
    into = *s;
  }

  // Reads one [boards.NAME] table. The port may come after the other keys in the walk, so the plan
  // and the message are gathered first and stored at the end. A board without a good port is left
  // out with its plan and message.
  void board(const toml::key& key, const toml::node& v) {
    const std::string name(key.str());
    // choose_port takes COM1 and COM2 as ports before it looks at the boards' names, so a board
    // called that could not be reached.
    if (!board_slug(name)) {
      note(key.source(), true,
           l10n::fill(l10n::tr("a board's name is made of letters a-z, A-Z, digits, '_' and '-', "
                               "and is not COM1 or COM2, not '{1}'"),
                      {host::shown_name(name)}));
      return;
    }
    const toml::table* t = v.as_table();
    if (!t) {
      note(v.source(), true,
           l10n::fill(l10n::tr("boards.{1} must be a table: [boards.{1}]"), {name}));
      return;
    }
    std::optional<std::string> port;
    std::optional<std::string> message;
    // Tells a port already reported as wrong from one that is not there, so that one mistake does
    // not give two notes.
    bool bad = false;
    board_plan plan;
    for (auto&& [k, w] : *t) {
      if (code_key(k.str())) {
        note(k.source(), true, l10n::tr(code_refused));
      } else if (k.str() == "program") {
        file_name(k, w, plan.program);
      } else if (k.str() == "text") {
        flag(k, w, plan.text);
      } else if (k.str() == "schedule") {
        schedule(name, w, plan.entries);
      } else if (k.str() == "message") {
        const std::optional<std::string> m = w.value_exact<std::string>();
        if (!m || !has_message_field(*m))
          note(w.source(), true,
               l10n::tr("message must be a readable text in quotes that holds {=message} once, "
                        "where Home Assistant's message goes, such as \"{=message}\""));
        else
          message = *m;
      } else if (k.str() == "port") {
        const std::optional<std::string> s = w.value_exact<std::string>();
        if (!s || !port_word(*s)) {
          note(w.source(), true,
               l10n::tr("port must be \"COM1\", \"COM2\", a device such as \"/dev/ttyUSB0\" or an "
                        "address such as \"tcp://HOST:PORT\", in quotes"));
          bad = true;
        } else {
          port = *s;
        }
      } else {
        note(k.source(), false,
             l10n::fill(l10n::tr("unknown key '{1}' of board {2} ignored"),
                        {host::shown_name(k.str()), name}));
      }
    }
    if (!port && !bad)
      note(key.source(), true,
           l10n::fill(l10n::tr("board {1} names no port: port = \"...\""), {name}));
    if (!port) return;
    r_.settings.boards[name] = *port;
    // A plan needs a program or at least one good schedule entry; text on its own is not kept.
    if (!plan.program.empty() || !plan.entries.empty()) r_.settings.plans[name] = std::move(plan);
    if (message) r_.settings.messages[name] = std::move(*message);
  }

  // A file's name, made absolute against the settings file's directory.
  bool file_name(const toml::key& k, const toml::node& v, std::string& into) {
    const std::optional<std::string> s = v.value_exact<std::string>();
    // A TOML string can hold a zero character, at which the system's file calls would end the
    // name.
    if (!s || s->empty() || s->find('\0') != std::string::npos) {
      note(v.source(), true, l10n::fill(l10n::tr("{1} must name a file, in quotes"), {k.str()}));
      return false;
    }
    namespace fs = std::filesystem;
    const fs::path p(*s);
    if (p.is_absolute()) {
      into = *s;
    } else if (!dir_.empty()) {
      // With the settings in /etc/tablo, "shows/../hall" becomes /etc/tablo/hall. This works on
      // the text alone: no link is followed and the file need not exist.
      into = (fs::path(dir_) / p).lexically_normal().string();
    } else {
      // With no directory known, the current one is the base; if even that fails, the name stays
      // as it was written.
      std::error_code ec;
      const fs::path a = fs::absolute(p, ec);
      into = ec ? *s : a.lexically_normal().string();
    }
    return true;
  }

  bool flag(const toml::key& k, const toml::node& v, bool& into) {
    const std::optional<bool> b = v.value_exact<bool>();
    if (!b) {
      note(v.source(), true, l10n::fill(l10n::tr("{1} must be true or false"), {k.str()}));
      return false;
    }
    into = *b;
    return true;
  }

  // Takes one text or an array of texts, each of which may itself be a range or a list. One bad
  // element refuses the whole array, as a schedule on fewer days than meant would go unnoticed.
  bool days(const toml::node& v, uint8_t& into) {
    uint8_t bits = 0;
    bool ok = true;
    if (const auto s = v.value_exact<std::string>()) {
      bits = days_of(*s);
    } else if (const toml::array* a = v.as_array(); a && !a->empty()) {
      for (const toml::node& d : *a) {
        const auto w = d.value_exact<std::string>();
        const uint8_t b = w ? days_of(*w) : 0;
        ok = ok && b != 0;
        bits = static_cast<uint8_t>(bits | b);
      }
    }
    if (!ok || bits == 0) {
      note(v.source(), true, l10n::tr(days_rule));
      return false;
    }
    into = bits;
    return true;
  }

  // A time of the day, "HH:MM" (or a TOML time on the minute); until it
  // may be 24:00, the end of the day.
  bool minute(const toml::key& k, const toml::node& v, bool until, int& into) {
    // -1 stands for every way to be wrong: another type, a malformed text, or a TOML time off the
    // minute. 07:30:00 without quotes gives 450; 07:30:15 is refused.
    int m = -1;
    if (const auto s = v.value_exact<std::string>()) {
      m = minute_of(*s);
    } else if (const auto t = v.value_exact<toml::time>();
               t && t->second == 0 && t->nanosecond == 0) {
      m = t->hour * 60 + t->minute;
    }
    if (m < 0 || (!until && m == 24 * 60)) {
      note(v.source(), true,
           l10n::fill(l10n::tr("{1} must be a time of the day \"HH:MM\" from 00:00 to {2}, in "
                               "quotes"),
                      {k.str(), until ? "24:00" : "23:59"}));
      return false;
    }
    into = m;
    return true;
  }

  bool date(const toml::key& k, const toml::node& v, std::optional<civil_date>& into) {
    std::optional<civil_date> d;
    // A quoted date is checked by date_of; a bare one is a TOML date, which the parser has checked
    // already.
    if (const auto s = v.value_exact<std::string>())
      d = date_of(*s);
    else if (const auto t = v.value_exact<toml::date>())
      d = civil_date{t->year, t->month, t->day};
    if (!d) {
      note(v.source(), true,
           l10n::fill(l10n::tr("{1} must be a day of the calendar such as 2026-12-24"), {k.str()}));
      return false;
    }
    into = d;
    return true;
  }

  // [[boards.NAME.schedule]]: its entries in the order of the file; an
  // entry in error is left out, the others count.
  void schedule(const std::string& board, const toml::node& v, std::vector<schedule_entry>& into) {
    const toml::array* a = v.as_array();
    if (!a || !a->is_array_of_tables()) {
      note(v.source(), true,
           l10n::fill(l10n::tr("boards.{1}.schedule must be entries, each [[boards.{1}.schedule]]"),
                      {board}));
      return;
    }
    // The check above found every element to be a table, so as_table gives no null here.
    for (const toml::node& n : *a) entry(board, *n.as_table(), into);
  }

  // Reads one entry of a schedule. After a mistake the loop goes on, so that all mistakes of the
  // entry are noted in one run, but the entry is added only if ok is still true at the end.
  void entry(const std::string& board, const toml::table& t, std::vector<schedule_entry>& into) {
    schedule_entry e;
    e.line = static_cast<int>(t.source().begin.line);
    bool ok = true, named = false;
    const toml::node* last = nullptr;
    for (auto&& [k, w] : t) {
      const std::string_view key = k.str();
      if (code_key(key)) {
        note(k.source(), true, l10n::tr(code_refused));
        ok = false;
      } else if (key == "program") {
        named = file_name(k, w, e.program);
        ok = ok && named;
      } else if (key == "text") {
        // The call stands before "&& ok" here and below; the other way round, an earlier mistake
        // would skip the check and its note.
        ok = flag(k, w, e.text) && ok;
      } else if (key == "days") {
        ok = days(w, e.days) && ok;
      } else if (key == "from") {
        ok = minute(k, w, false, e.from_min) && ok;
      } else if (key == "to") {
        ok = minute(k, w, true, e.to_min) && ok;
      } else if (key == "first_day") {
        ok = date(k, w, e.first_day) && ok;
      } else if (key == "last_day") {
        ok = date(k, w, e.last_day) && ok;
        // Kept for the note on the order of the days: that is known only after the loop, when w is
        // gone.
        last = &w;
      } else if (key == "priority") {
        const std::optional<int64_t> p = w.value_exact<int64_t>();
        // Checked as 64 bits before the cast, so that a huge number cannot turn into a small one.
        if (!p || *p < -1000000 || *p > 1000000) {
          note(w.source(), true, "priority must be a whole number from -1000000 to 1000000");
          ok = false;
        } else {
          e.priority = static_cast<int>(*p);
        }
      } else {
        note(k.source(), false,
             l10n::fill(l10n::tr("unknown key '{1}' of an entry of board {2}'s schedule ignored"),
                        {host::shown_name(key), board}));
      }
    }
    // named is false for a program in error too. contains tells the two apart, so a program
    // already reported is not also called missing.
    if (!named && !t.contains("program")) {
      note(t.source(), true,
           l10n::fill(l10n::tr("an entry of board {1}'s schedule names no program: program = "
                               "\"...\""),
                      {board}));
      ok = false;
    }
    // Equal days pass: such an entry holds for that one day.
    if (ok && e.first_day && e.last_day && *e.last_day < *e.first_day) {
      note(last->source(), true,
           l10n::fill(l10n::tr("last_day {1} comes before first_day {2}"),
                      {shown_date(*e.last_day), shown_date(*e.first_day)}));
      ok = false;
    }
    if (ok) into.push_back(std::move(e));
  }

  // [serve]: the service's own settings.
  void serve(const toml::node& v) {
    const toml::table* t = v.as_table();
    if (!t) {
      note(v.source(), true, l10n::tr("serve must be a table: [serve]"));
      return;
    }
    // Built apart and stored whole at the end. A key in error keeps its default there, and its
    // note tells of the mistake.
    serve_settings s;
    for (auto&& [k, w] : *t) {
      const std::string_view key = k.str();
      if (code_key(key)) {
        note(k.source(), true, l10n::tr(code_refused));
      } else if (key == "code_file") {
        file_name(k, w, s.code_file);
      } else if (key == "state_file") {
        file_name(k, w, s.state_file);
      } else if (key == "least_interval") {
        const std::optional<int64_t> n = w.value_exact<int64_t>();
        if (!n || *n < 1 || *n > 24 * 3600)
          note(w.source(), true,
               l10n::tr("least_interval must be a number of seconds from 1 to 86400 (a write "
                        "with its read-back holds the line for up to about 24 s)"));
        else
          s.least_interval_s = static_cast<int>(*n);
      } else if (key == "listen") {
        const std::optional<std::string> a = w.value_exact<std::string>();
        // Parsed only to check the text and to get a reason; the setting keeps the text itself.
        listen_address parsed;
        std::string why;
        if (!a)
          note(w.source(), true,
               l10n::tr("listen must be an address and port in quotes, as \"127.0.0.1:8411\""));
        else if (!parse_listen(*a, parsed, why))
          note(w.source(), true, "listen: " + why);
        else
          s.listen = *a;
      } else if (key == "token_file") {
        file_name(k, w, s.token_file);
      } else if (key == "tls_cert") {
        file_name(k, w, s.tls_cert);
      } else if (key == "tls_key") {
        file_name(k, w, s.tls_key);
      } else if (key == "insecure") {
        flag(k, w, s.insecure);
      } else {
        note(k.source(), false,
             l10n::fill(l10n::tr("unknown key '{1}' of serve ignored"), {host::shown_name(key)}));
      }
    }
    r_.settings.serve = std::move(s);
  }

  // A string of the [mqtt] table; false when it is none.
  bool text(const toml::key& k, const toml::node& v, std::string& into, const char* rule) {
    const std::optional<std::string> s = v.value_exact<std::string>();
    if (!s) {
      // rule fills the middle of this sentence, so it must be a noun phrase, marked for
      // translation by the caller.
      note(v.source(), true,
           l10n::fill(l10n::tr("{1} must be {2}, in quotes"), {k.str(), l10n::tr(rule)}));
      return false;
    }
    into = *s;
    return true;
  }

  // [mqtt]: the MQTT client's settings.
  void mqtt(const toml::node& v) {
    const toml::table* t = v.as_table();
    if (!t) {
      note(v.source(), true, l10n::tr("mqtt must be a table: [mqtt]"));
      return;
    }
    mqtt_settings s;
    // These two are set only by good values, and are compared after the loop because the keys may
    // come in any order.
    const toml::node* user_at = nullptr;
    const toml::node* password_at = nullptr;
    // Tells a user already reported as wrong from one not given, so that password_file does not
    // bring a second note for the same mistake.
    bool bad_user = false;
    for (auto&& [k, w] : *t) {
      const std::string_view key = k.str();
      std::string got;
      if (code_key(key)) {
        note(k.source(), true, l10n::tr(code_refused));
      } else if (key == "url") {
        std::string why;
        if (!text(k, w, got,
                  l10n::mark("an URL such as \"mqtt://127.0.0.1:1883\" or \"mqtts://HOST\"")))
          continue;
        // Writes straight into s. As a refused URL leaves s untouched, the broker's fields then
        // keep their defaults.
        if (!parse_mqtt_url(got, s, why)) note(w.source(), true, "url: " + why);
      } else if (key == "client_id") {
        if (!text(k, w, got, l10n::mark("a client id of 1 to 64 printable ASCII characters")))
          continue;
        if (got.empty() || got.size() > 64 ||
            !std::all_of(got.begin(), got.end(), [](char c) { return c > ' ' && c < 0x7F; }))
          note(w.source(), true,
               l10n::tr("client_id must be 1 to 64 printable ASCII characters without spaces"));
        else
          s.client_id = got;
      } else if (key == "user") {
        if (!text(k, w, got, l10n::mark("the broker's user name"))) {
          bad_user = true;
          continue;
        }
        // The cast lets the bytes of UTF-8 letters through; as negative chars they would pass for
        // control characters.
        if (got.empty() || got.size() > 256 || std::any_of(got.begin(), got.end(), [](char c) {
              return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) {
          note(w.source(), true,
               l10n::tr("user must be the broker's user name: 1 to 256 characters, no control "
                        "characters"));
          bad_user = true;
        } else {
          s.user = got;
          user_at = &w;
        }
      } else if (key == "password_file") {
        if (file_name(k, w, s.password_file)) password_at = &w;
      } else if (key == "ca_file") {
        file_name(k, w, s.ca_file);
      } else if (key == "prefix" || key == "discovery_prefix") {
        const bool discovery = key == "discovery_prefix";
        if (!text(k, w, got, l10n::mark("topic levels such as \"tablo\" or \"site/tablo\"")))
          continue;
        // topic_prefix refuses an empty text. That is right for prefix, but for discovery_prefix
        // an empty text is the way to turn discovery off, so it goes round the check.
        if (!(discovery && got.empty()) && !topic_prefix(got))
          note(w.source(), true,
               discovery ? l10n::fill(l10n::tr("{1} must be topic levels of letters a-z and A-Z, "
                                               "digits, '_' and '-', joined by '/', without '+', "
                                               "'#' or a '/' at either end (\"\" turns the "
                                               "discovery off)"),
                                      {key})
                         : l10n::fill(l10n::tr("{1} must be topic levels of letters a-z and A-Z, "
                                               "digits, '_' and '-', joined by '/', without '+', "
                                               "'#' or a '/' at either end"),
                                      {key}));
        else
          (discovery ? s.discovery_prefix : s.prefix) = got;
      } else if (key == "insecure") {
        flag(k, w, s.insecure);
      } else {
        note(k.source(), false,
             l10n::fill(l10n::tr("unknown key '{1}' of mqtt ignored"), {host::shown_name(key)}));
      }
    }
    // The broker takes a password only with a user name.
    if (password_at && !user_at) {
      if (!bad_user)
        note(password_at->source(), true,
             l10n::tr("password_file needs the user it is the password of: user = \"...\""));
      // Cleared in both cases, so that mqtt_safe does not count a password that has no user to go
      // with it.
      s.password_file.clear();
    }
    // After the loop, so that it serves for a client_id in error as well as for none.
    if (s.client_id.empty()) s.client_id = default_client_id();
    r_.settings.mqtt = std::move(s);
  }

  // Goes through the top level once and hands each table to its own method. These note their
  // mistakes and return, so one bad table does not keep the next from being read. An unknown key
  // is only a warning.
  void walk(const toml::table& top) {
    for (auto&& [k, v] : top) {
      if (code_key(k.str())) {
        note(k.source(), true, l10n::tr(code_refused));
      } else if (k.str() == "com1") {
        device(k, v, r_.settings.com1);
      } else if (k.str() == "com2") {
        device(k, v, r_.settings.com2);
      } else if (k.str() == "serve") {
        serve(v);
      } else if (k.str() == "mqtt") {
        mqtt(v);
      } else if (k.str() == "boards") {
        const toml::table* t = v.as_table();
        if (!t) {
          note(v.source(), true, l10n::tr("boards must be a table of boards, each [boards.NAME]"));
          continue;
        }
        for (auto&& [name, b] : *t) {
          // "code" would pass as a board's name, so it is caught here before board sees it.
          if (code_key(name.str()))
            note(name.source(), true, l10n::tr(code_refused));
          else
            board(name, b);
        }
      } else {
        note(k.source(), false,
             l10n::fill(l10n::tr("unknown key '{1}' ignored"), {host::shown_name(k.str())}));
      }
    }
  }

 private:
  const std::string& shown_;
  const std::string& dir_;
  config_read& r_;
};

}  // namespace

// The first in the order of notes, which parse_config has sorted by place in the file. Null when
// there are only warnings. The pointer leads into notes and is good only while they are not
// changed.
const config_note* config_read::first_error() const {
  for (const config_note& n : notes)
    if (n.error) return &n;
  return nullptr;
}

bool board_slug(std::string_view name) {
  // "hall_2" passes; "hall 2", "com1" and an empty name do not.
  return !name.empty() && std::all_of(name.begin(), name.end(), slug_char) &&
         !same_letters(name, "COM1") && !same_letters(name, "COM2");
}

bool port_word(std::string_view word) {
  // A board's name is not accepted here. As boards take their port through this check, a board
  // cannot lead to another board, and choose_port, which calls itself for a board's port, ends
  // after one step.
  return same_letters(word, "COM1") || same_letters(word, "COM2") ||
         word.find('/') != std::string_view::npos;
}

config_read parse_config(std::string_view text, const std::string& shown, const std::string& dir) {
  config_read r;
  reader rd(shown, dir, r);
  try {
    // A syntax error throws before walk begins, so nothing has been stored when the handler runs.
    rd.walk(toml::parse(text, std::string_view(shown)));
  } catch (const toml::parse_error& e) {
    // Held at 1 or more, because line_of and line_start count lines from 1.
    const int line = std::max(1, static_cast<int>(e.source().begin.line));
    const int column = std::max(1, static_cast<int>(e.source().begin.column));
    // A line that may hold the access code is never quoted: toml++ tells the
    // character it stumbled on, which may be one of the code's digits.
    const code_on_line code = code_word(line_of(text, line));
    if (code == code_on_line::first_key)
      rd.note(line, 1, true, l10n::tr(code_refused));
    else if (code == code_on_line::somewhere)
      rd.note(line, column, true, l10n::tr("this line is not TOML"));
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
  // The note of a syntax error is added before those of the lines above it, and the walk need not
  // follow the order of the file. The stable sort keeps notes on the same place in the order they
  // were made.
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
    // Only a file that is not there counts as missing, and only when it need not exist. One that
    // cannot be opened for another reason, such as its permissions, is an error in either case.
    if (f.failed == host::file_step::open && (f.err == ENOENT || f.err == ENOTDIR) && !must_exist) {
      r.missing = true;
      return r;
    }
    const std::string shown = host::shown_name(path);
    r.notes.push_back(
        {0, 0, true,
         f.failed == host::file_step::too_large
             ? l10n::fill(l10n::tr("Cannot read settings file {1}: {2} (a settings file holds at "
                                   "most 64 KiB)."),
                          {shown, host::reason(f)})
             : l10n::fill(l10n::tr("Cannot read settings file {1}: {2}."),
                          {shown, host::reason(f)})});
    return r;
  }
  std::error_code ec;
  // If no absolute path can be made, parse_config gets an empty directory, and file_name then
  // falls back on the current one.
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  return parse_config(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      host::shown_name(path),
                      ec ? std::string() : whole.lexically_normal().parent_path().string());
}

bool parse_listen(std::string_view text, listen_address& into, std::string& why) {
  // The last colon is the one before the port, since an IPv6 address has its own: "[::1]:8411"
  // splits into "[::1]" and "8411".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    why = l10n::tr("a port must follow the address and a colon, as 127.0.0.1:8411");
    return false;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  listen_address a;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    a.v6 = true;
  }
  a.host = std::string(host);
  unsigned char raw[16];
  // Only literal addresses pass; a name such as "localhost" is refused, as nothing is looked up
  // here.
  if (a.v6 ? inet_pton(AF_INET6, a.host.c_str(), raw) != 1
           : inet_pton(AF_INET, a.host.c_str(), raw) != 1) {
    why = l10n::fill(l10n::tr("'{1}' is not an IPv4 address or an IPv6 address in brackets, as "
                              "[::1]"),
                     {host::shown_name(host)});
    return false;
  }
  // inet_pton writes the bytes in network order, so raw[0] is the first number of an IPv4 address,
  // and all of 127.x.x.x is loopback.
  a.loopback = a.v6 ? IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr*>(raw)) : raw[0] == 127;
  a.any = a.v6 ? IN6_IS_ADDR_UNSPECIFIED(reinterpret_cast<const in6_addr*>(raw))
               : (raw[0] | raw[1] | raw[2] | raw[3]) == 0;
  const int n = port_number(port);
  if (n < 0) {
    why = l10n::fill(l10n::tr("the port must be a number from 1 to 65535, not '{1}'"),
                     {host::shown_name(port)});
    return false;
  }
  a.port = n;
  // Reached only when address and port are both good; until then the caller's value is untouched.
  into = std::move(a);
  return true;
}

bool topic_prefix(std::string_view text) {
  if (text.empty()) return false;
  size_t level = 0;  // the length of the level being read
  for (const char c : text) {
    if (c == '/') {
      // An empty level: the '/' at the start of "/tablo" or the second one in "site//tablo".
      if (level == 0) return false;
      level = 0;
    } else if (slug_char(c)) {
      ++level;
    } else {
      return false;
    }
  }
  // Zero here means that the text ended in '/'.
  return level != 0;
}

bool parse_mqtt_url(std::string_view text, mqtt_settings& into, std::string& why) {
  bool tls = false;
  std::string_view rest;
  if (text.starts_with("mqtt://")) {
    rest = text.substr(7);
  } else if (text.starts_with("mqtts://")) {
    rest = text.substr(8);
    tls = true;
  } else {
    why = l10n::tr(
        "the URL must begin with mqtt:// (plain) or mqtts:// (TLS), as mqtt://127.0.0.1:1883");
    return false;
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Comes before any message that quotes part of the URL, so a password written in front of an '@'
  // is not repeated in a note.
  if (rest.find('@') != std::string_view::npos) {
    why = l10n::tr("the user goes in user and the password in password_file, never in the URL");
    return false;
  }
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    why = l10n::tr("the URL names the broker alone: mqtt://HOST:PORT, no path");
    return false;
  }
  std::string_view host = rest, port;
  bool v6 = false;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      why = l10n::tr("an IPv6 address in brackets lacks its ']'");
      return false;
    }
    host = rest.substr(1, close - 1);
    v6 = true;
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      why = l10n::tr("a colon and a port may follow the host, nothing else");
      return false;
    }
    if (!after.empty()) port = after.substr(1);
    // An empty port means that none was given and takes the default. A colon with nothing behind
    // it must be an error instead, so port becomes ":", which port_number refuses.
    if (after == ":") port = ":";
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets is also cut at its last colon; the colons left in the host
    // then fail as a host name.
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) port = ":";
  }
  unsigned char raw[16];
  // inet_pton needs a text that ends in a zero, which a view does not promise.
  const std::string h(host);
  bool loopback = false;
  if (v6) {
    if (inet_pton(AF_INET6, h.c_str(), raw) != 1) {
      why = l10n::fill(l10n::tr("'{1}' is not an IPv6 address"), {host::shown_name(host)});
      return false;
    }
    loopback = IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr*>(raw));
  } else if (inet_pton(AF_INET, h.c_str(), raw) == 1) {
    loopback = raw[0] == 127;
  } else {
    // A host name: letters, digits, '-' and '.' (no empty label).
    bool ok =
        !h.empty() && h.size() <= 253 && h.front() != '.' && h.find("..") == std::string::npos;
    for (const char c : h)
      ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.');
    if (!ok) {
      why = l10n::fill(l10n::tr("'{1}' is not a host name, an IPv4 address or an IPv6 address in "
                                "brackets"),
                       {host::shown_name(host)});
      return false;
    }
    // The name is not looked up: any name but localhost counts as another machine, even if it
    // leads to 127.0.0.1.
    loopback = same_letters(h, "localhost") || same_letters(h, "localhost.");
  }
  // The usual MQTT ports, 8883 with TLS and 1883 without.
  int n = tls ? 8883 : 1883;
  if (!port.empty()) {
    n = port_number(port);
    if (n < 0) {
      why = l10n::fill(l10n::tr("the port must be a number from 1 to 65535, not '{1}'"),
                       {host::shown_name(port)});
      return false;
    }
  }
  // All checks are passed, so the fields change together. url keeps the text as given, with a
  // closing slash if it had one.
  into.url = std::string(text);
  into.host = h;
  into.port = n;
  into.tls = tls;
  into.loopback = loopback;
  return true;
}

bool mqtt_safe(const mqtt_settings& s, std::string& why) {
  // A broker on this machine, or insecure = true, needs no more. Any other must have both TLS and
  // a password file; TLS is asked for first, so settings that lack both are told of one at a time.
  if (s.loopback || s.insecure) return true;
  if (!s.tls) {
    why = l10n::fill(l10n::tr("the broker {1} is not on this machine: use mqtts:// (TLS), or set "
                              "insecure = true in [mqtt] to send the boards' programs and the "
                              "password in the clear"),
                     {s.host});
    return false;
  }
  if (s.password_file.empty()) {
    why = l10n::fill(l10n::tr("the broker {1} is not on this machine: give user and password_file "
                              "in [mqtt], or set insecure = true to connect without a password"),
                     {s.host});
    return false;
  }
  return true;
}

}  // namespace lnk
