/*
 * Fills the fields of a readable program with values from the clock, the environment and files,
 * and loads programs in either form. build gives files::from_text a callback, fill, which splits a
 * field into kind, argument and width and calls the kind's function from the kinds table. That
 * function returns UTF-8, which to_board turns into CP866 before fit pads or cuts it. The value
 * functions also record in the shared uses what they drew on and when the result next changes.
 * load reads a file and load_bytes decides whether it goes through build or is taken as program
 * bytes.
 */
#include "fields/fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "files/core/program_io.h"
#include "host/calendar.h"
#include "host/cp866.h"
#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "host/wall_clock.h"

namespace fields {

namespace {

constexpr int64_t minute_ms = 60 * 1000;
constexpr size_t most_width = 16;            // one board line
constexpr size_t most_file = 64 * 1024;      // the most bytes a field reads of a file
constexpr size_t most_source = 1024 * 1024;  // the most bytes of a readable text

// ----- the calendar -----

// The milliseconds of wall_ms within its local minute.
int64_t into_minute(int64_t wall_ms, const host::local_time& l) {
  // The remainder of a negative time is negative, so it is lifted back: -1 gives 999. A leap
  // second counts as second 59, which keeps the result below 60000.
  int64_t ms = wall_ms % 1000;
  if (ms < 0) ms += 1000;
  return (l.second >= 60 ? 59 : l.second) * 1000 + ms;
}

// The result is later than wall_ms by 1 to 60000 ms: at 30.250 s into a minute it is 29750 ms
// ahead, and exactly on a minute it is the following one.
int64_t next_minute(int64_t wall_ms) {
  return wall_ms - into_minute(wall_ms, host::to_local(wall_ms)) + minute_ms;
}

// Goes by the calendar instead of adding 24 hours, as a day on which the clocks change has another
// length. The day number carries the step over the ends of months and years.
int64_t next_midnight(int64_t wall_ms) {
  const host::local_time l = host::to_local(wall_ms);
  const host::civil_day c = host::civil_of(host::day_number(l.year, l.month, l.day) + 1);
  return host::wall_of_local(c.year, c.month, c.day, 0, 0);
}

// ----- names -----

// The names of the months and days, the board's own, in UTF-8: lower case,
// as Russian writes them inside a line.
struct month_names {
  // The short forms differ only for May, "май" and "мая"; the other months repeat one
  // abbreviation.
  const char* nominative;
  const char* genitive;
  const char* short_nominative;
  const char* short_genitive;
};
constexpr month_names months[] = {
    {"январь", "января", "янв", "янв"},     {"февраль", "февраля", "фев", "фев"},
    {"март", "марта", "мар", "мар"},        {"апрель", "апреля", "апр", "апр"},
    {"май", "мая", "май", "мая"},           {"июнь", "июня", "июн", "июн"},
    {"июль", "июля", "июл", "июл"},         {"август", "августа", "авг", "авг"},
    {"сентябрь", "сентября", "сен", "сен"}, {"октябрь", "октября", "окт", "окт"},
    {"ноябрь", "ноября", "ноя", "ноя"},     {"декабрь", "декабря", "дек", "дек"},
};
struct day_names {
  const char* full;
  const char* brief;
};
// Indexed by the local time's weekday, in which Monday is 0.
constexpr day_names days[] = {
    // Monday first
    {"понедельник", "пн"}, {"вторник", "вт"}, {"среда", "ср"},       {"четверг", "чт"},
    {"пятница", "пт"},     {"суббота", "сб"}, {"воскресенье", "вс"},
};

// The capital of a lower-case Cyrillic or Latin letter; others as they are.
char32_t capital(char32_t cp) {
  // Both alphabets keep capitals 0x20 below the small letters in Unicode. The letter ё lies
  // outside the run from а to я and needs its own line.
  if ((cp >= U'а' && cp <= U'я') || (cp >= U'a' && cp <= U'z')) return cp - 0x20;
  if (cp == U'ё') return U'Ё';
  return cp;
}

// s with its first letter, or all of it, in capitals.
std::string capitals(std::string_view s, bool all) {
  std::string out;
  bool first = true;
  while (!s.empty()) {
    // next_code_point takes the character off the front of s, which is what ends the loop.
    const char32_t cp = cp866::next_code_point(s);
    cp866::put_utf8(out, first || all ? capital(cp) : cp);
    first = false;
  }
  return out;
}

// ----- patterns -----

// How often a value of a pattern may read otherwise.
enum class level {
  // The order matters: format_date keeps the largest level it meets, so a finer one must have a
  // greater value.
  none = 0,  // never: only text
  day,       // at midnight
  minute,    // at every minute
};

struct pattern_error {
  std::string why;
  size_t at = 0;  // in the pattern
};

// Pads on the left and never shortens: 5 at width 2 gives "05", or "5" when unpadded, and a number
// wider than width stays whole.
std::string number(int64_t v, int width, char pad, bool unpadded) {
  std::string s = std::to_string(v);
  if (!unpadded && static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), pad);
  return s;
}

// These letters are refused anyway; the list only selects the message that explains why.
constexpr std::string_view finer = "STcsrXNkl";  // seconds, or a form that shows them
// A conversion that shows seconds: what is wrong with it.
std::string finer_why(char c) {
  return l10n::fill(l10n::tr("fields are no finer than a minute (%{1})"), {std::string(1, c)});
}

// One conversion of a pattern, at the position after the '%', with its
// flags read.
struct conversion {
  bool unpadded = false;  // '-'
  bool capitals = false;  // '^'
  bool other = false;     // 'O': the other form of a name
  char c = 0;
  size_t at = 0;  // its '%' in the pattern
};

// Reads a conversion at pattern[i] (just after the '%'); false with e at the
// end of the pattern.
bool read_conversion(std::string_view pattern, size_t& i, conversion& v, pattern_error& e) {
  // Flags may come in any order and number, but before the 'O': "%-^OB" is read, while in "%O^B"
  // the '^' is taken as the conversion itself. On success i stands after the letter, where the
  // caller goes on.
  v = {};
  v.at = i - 1;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '-')
      v.unpadded = true;
    else if (pattern[i] == '^')
      v.capitals = true;
    else
      break;
  }
  if (i < pattern.size() && pattern[i] == 'O') {
    v.other = true;
    ++i;
  }
  if (i >= pattern.size()) {
    // xgettext:no-c-format
    e = {l10n::tr("a '%' at the end of the pattern (write %% for a percent sign)"), v.at};
    return false;
  }
  v.c = pattern[i++];
  return true;
}

using local = host::local_time;

// One conversion of a date pattern: what it writes at a local time (after a
// day number with only spaces between, or not), and how often that may
// change.
struct date_conversion {
  char c;
  level lv;
  // Carried to the next conversion through after_day in format_date, so "%d %B" can pick the
  // month's case.
  bool day_number;  // a day number: a month's name after it is the genitive
  std::string (*write)(const local& l, const conversion& v, bool after_day);
};

const month_names& month_of(const local& l) { return months[l.month - 1]; }

// The lambdas capture nothing and so convert to plain function pointers. The level of a row
// decides when a field is due again, so a new row that shows hours or minutes must say minute.
// Weekdays count from Monday as 0: %u gives 1 to 7, and %w turns Sunday's 6 into 0.
constexpr date_conversion date_conversions[] = {
    {'Y', level::day, false,
     [](const local& l, const conversion&, bool) { return std::to_string(l.year); }},
    {'y', level::day, false,
     [](const local& l, const conversion& v, bool) {
       return number(l.year % 100, 2, '0', v.unpadded);
     }},
    {'m', level::day, false,
     [](const local& l, const conversion& v, bool) { return number(l.month, 2, '0', v.unpadded); }},
    {'d', level::day, true,
     [](const local& l, const conversion& v, bool) { return number(l.day, 2, '0', v.unpadded); }},
    {'e', level::day, true,
     [](const local& l, const conversion& v, bool) { return number(l.day, 2, ' ', v.unpadded); }},
    {'j', level::day, false,
     [](const local& l, const conversion& v, bool) {
       // yearday counts from 0, so 1 January is written 001.
       return number(l.yearday + 1, 3, '0', v.unpadded);
     }},
    {'u', level::day, false,
     [](const local& l, const conversion&, bool) { return std::to_string(l.weekday + 1); }},
    {'w', level::day, false,
     [](const local& l, const conversion&, bool) { return std::to_string((l.weekday + 1) % 7); }},
    {'F', level::day, false,
     [](const local& l, const conversion&, bool) {
       // The parts of %F have a fixed width, so the '-' flag has no effect here; %R does the same.
       return std::to_string(l.year) + "-" + number(l.month, 2, '0', false) + "-" +
              number(l.day, 2, '0', false);
     }},
    {'H', level::minute, false,
     [](const local& l, const conversion& v, bool) { return number(l.hour, 2, '0', v.unpadded); }},
    {'I', level::minute, false,
     [](const local& l, const conversion& v, bool) {
       // The shift by 11 maps 0 and 12 to 12, and 13 to 1.
       return number((l.hour + 11) % 12 + 1, 2, '0', v.unpadded);
     }},
    {'M', level::minute, false,
     [](const local& l, const conversion& v, bool) {
       return number(l.minute, 2, '0', v.unpadded);
     }},
    {'R', level::minute, false,
     [](const local& l, const conversion&, bool) {
       return number(l.hour, 2, '0', false) + ":" + number(l.minute, 2, '0', false);
     }},
    {'B', level::day, false,
     [](const local& l, const conversion& v, bool after_day) {
       // Three forms for May: "мая" after a day number, "Май" with a capital when it stands alone,
       // and "май" for %OB wherever it stands.
       const month_names& n = month_of(l);
       if (v.other) return std::string(n.nominative);
       return after_day ? std::string(n.genitive) : capitals(n.nominative, false);
     }},
    {'b', level::day, false,
     [](const local& l, const conversion& v, bool after_day) {
       const month_names& n = month_of(l);
       // Unlike %B, the short name standing alone gets no capital.
       return std::string(v.other || !after_day ? n.short_nominative : n.short_genitive);
     }},
    {'A', level::day, false,
     [](const local& l, const conversion&, bool) { return std::string(days[l.weekday].full); }},
    {'a', level::day, false,
     [](const local& l, const conversion&, bool) { return std::string(days[l.weekday].brief); }},
    {'%', level::none, false,
     [](const local&, const conversion&, bool) { return std::string("%"); }},
};

// The value of a date pattern at the local time l, and how often it may
// change.
bool format_date(std::string_view pattern, const local& l, std::string& out, level& lv,
                 pattern_error& e) {
  lv = level::none;
  bool after_day = false;  // only spaces since a day number
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      // Spaces keep the mark of a day number and other text clears it: "%d %B" gives the genitive,
      // "%d.%B" the nominative. With nothing between the two it is the genitive as well.
      after_day = after_day && pattern[i] == ' ';
      out += pattern[i++];
      continue;
    }
    conversion v;
    ++i;
    if (!read_conversion(pattern, i, v, e)) return false;
    const date_conversion* d = nullptr;
    for (const date_conversion& c : date_conversions)
      if (c.c == v.c) d = &c;
    // Only the month names have another form. An unknown letter after 'O' has no table row and
    // falls to the messages below.
    if (d && v.other && v.c != 'B' && v.c != 'b') {
      e = {l10n::fill(l10n::tr("no conversion %O{1} (%OB and %Ob are the names' nominative)"),
                      {std::string(1, v.c)}),
           v.at};
      return false;
    }
    if (!d) {
      if (finer.find(v.c) != std::string_view::npos)
        e = {finer_why(v.c), v.at};
      else if (v.c == 'p' || v.c == 'P')
        e = {l10n::fill(l10n::tr("no conversion %{1}: the board's names are Russian, which has no "
                                 "AM and PM (%H is the hour of 24)"),
                        {std::string(1, v.c)}),
             v.at};
      else
        e = {l10n::fill(l10n::tr("no conversion %{1} (a date field takes %Y %y %m %d %e %j %u %w "
                                 "%F %H %I %M %R %B %OB %b %Ob %A %a %%)"),
                        {std::string(v.other ? "O" : "") + v.c}),
             v.at};
      return false;
    }
    // write must see after_day as the text before it left it, so the mark is renewed only
    // afterwards.
    std::string s = d->write(l, v, after_day);
    after_day = d->day_number;
    if (v.capitals) s = capitals(s, true);
    out += s;
    // One conversion at minute level makes the whole pattern change every minute, whatever else it
    // holds.
    lv = std::max(lv, d->lv);
  }
  return true;
}

// The value of a countdown's pattern with left_min whole minutes left.
bool format_countdown(std::string_view pattern, int64_t left_min, std::string& out,
                      pattern_error& e) {
  // Days, hours and minutes split one count: 1500 minutes give %d 1, %H 01 and %M 00. Hours are
  // those beyond the whole days, whether or not the pattern shows %d. The 'O' form is refused for
  // each letter.
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      out += pattern[i++];
      continue;
    }
    conversion v;
    ++i;
    if (!read_conversion(pattern, i, v, e)) return false;
    if (v.c == 'd' && !v.other)
      out += std::to_string(left_min / 1440);
    else if (v.c == 'H' && !v.other)
      out += number(left_min / 60 % 24, 2, '0', v.unpadded);
    else if (v.c == 'M' && !v.other)
      out += number(left_min % 60, 2, '0', v.unpadded);
    else if (v.c == '%' && !v.other)
      out += '%';
    else if (finer.find(v.c) != std::string_view::npos)
      e = {finer_why(v.c), v.at};
    else
      e = {l10n::fill(l10n::tr("no conversion %{1} in a countdown (it takes %d days, %H hours, "
                               "%M minutes and %%)"),
                      {std::string(v.other ? "O" : "") + v.c}),
           v.at};
    // Only the two error branches fill e.why, so this one test serves both; the caller must pass e
    // empty.
    if (!e.why.empty()) return false;
  }
  return true;
}

// ----- values -----

// A value read as UTF-8 into CP866 characters; false with why when the board
// cannot show it.
bool to_board(std::string_view utf8, std::string& out, std::string& why) {
  while (!utf8.empty()) {
    const size_t before = utf8.size();
    const char32_t cp = cp866::next_code_point(utf8);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    // A replacement character that used up a single byte stands for a byte that could not be
    // decoded. A real U+FFFD takes three bytes in UTF-8 and goes on to the code page test.
    if (cp == 0xFFFD && before - utf8.size() == 1) {
      why = l10n::tr("the field's value is not UTF-8");
      return false;
    }
    if (cp < 0x20 || cp == 0x7F) {
      why = l10n::fill(l10n::tr("the field's value holds a control character ({1})"), {code});
      return false;
    }
    // Control characters are already turned away, so 0 can only mean that the code page has no
    // such character.
    const uint8_t b = cp866::from_unicode(cp);
    if (b == 0) {
      why = l10n::fill(l10n::tr("the field's value holds a character code page 866 lacks ({1})"),
                       {code});
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

enum class align : uint8_t { none = 0, left, right, centre };

struct width {
  // none means the field gave no width, and fit then leaves the value as it is.
  align a = align::none;
  size_t n = 0;
  bool refuse = false;  // '!': a longer value is an error, not cut
};

// The width after a field's '|': <N, >N or ^N, N 1..16, then an optional '!'.
bool read_width(std::string_view s, width& w) {
  // The shortest width is an alignment sign and one digit.
  if (s.size() < 2) return false;
  w.a = s[0] == '<'   ? align::left
        : s[0] == '>' ? align::right
        : s[0] == '^' ? align::centre
                      : align::none;
  if (w.a == align::none) return false;
  s.remove_prefix(1);
  if (s.ends_with('!')) {
    w.refuse = true;
    s.remove_suffix(1);
  }
  // At most two digits reach stoi, so it can neither throw nor overflow. A leading zero is
  // refused, and so is "<!", which leaves nothing to read.
  if (s.empty() || s.size() > 2 || s[0] == '0' ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  w.n = static_cast<size_t>(std::stoi(std::string(s)));
  return w.n >= 1 && w.n <= most_width;
}

// value fitted to w: padded with spaces, or cut to its first w.n characters.
bool fit(std::string& value, const width& w, std::string& why) {
  if (w.a == align::none) return true;
  // Counts bytes as characters, which holds only for CP866, so to_board has to run first.
  if (value.size() > w.n) {
    if (w.refuse) {
      why = l10n::fill(
          l10n::tr_n("the field's value is {1} character, more than its {2}",
                     "the field's value is {1} characters, more than its {2}", value.size()),
          {std::to_string(value.size()), std::to_string(w.n)});
      return false;
    }
    value.resize(w.n);
    return true;
  }
  const size_t room = w.n - value.size();
  // When centring leaves an odd number of spaces, the extra one goes to the right: 3 characters in
  // ^8 get 2 before and 3 after.
  const size_t before = w.a == align::left ? 0 : w.a == align::right ? room : room / 2;
  value = std::string(before, ' ') + value + std::string(room - before, ' ');
  return true;
}

// ----- the kinds -----

// What a field's filling works with.
struct filling {
  // Both are references to objects build holds for the whole run, so the fields of one text add to
  // the same uses.
  const moment& m;
  uses& u;
};

struct value_of {
  std::string utf8;
  std::string why;  // empty when filled
  size_t at = 0;    // in the argument
};

value_of date_value(std::string_view arg, filling& f) {
  value_of v;
  // Set before the pattern is checked, so it holds for a pattern with an error or without
  // conversions too.
  f.u.time = true;
  const host::local_time l = host::to_local(f.m.wall_ms);
  level lv = level::none;
  pattern_error e;
  if (!format_date(arg, l, v.utf8, lv, e)) return {"", e.why, e.at};
  // The minimum keeps the earliest change among the fields of the text. A pattern of plain text
  // sets none.
  if (lv == level::minute)
    f.u.changes_at_ms = std::min(f.u.changes_at_ms, next_minute(f.m.wall_ms));
  else if (lv == level::day)
    f.u.changes_at_ms = std::min(f.u.changes_at_ms, next_midnight(f.m.wall_ms));
  return v;
}

// n digits at s[i] as a number; -1 when they are not.
int digits(std::string_view s, size_t i, size_t n) {
  // The bounds test lets countdown_value ask for fixed places in an argument of any length; one
  // that is too short gives -1.
  if (i + n > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

value_of countdown_value(std::string_view arg, filling& f) {
  f.u.time = true;
  // YYYY-MM-DD HH:MM PATTERN
  const int y = digits(arg, 0, 4), mo = digits(arg, 5, 2), d = digits(arg, 8, 2);
  const int h = digits(arg, 11, 2), mi = digits(arg, 14, 2);
  // The size is tested first, so the separators are indexed only when they exist. In "2025-12-31
  // 23:59 %d" they stand at 4, 7, 10 and 13, the space at 16, and the pattern starts at 17.
  const bool shape = arg.size() >= 16 && arg[4] == '-' && arg[7] == '-' && arg[10] == ' ' &&
                     arg[13] == ':' && y >= 0 && mo >= 0 && d >= 0 && h >= 0 && mi >= 0;
  if (!shape)
    return {"",
            // xgettext:no-c-format
            l10n::tr("a countdown takes the local date and time it counts to, then its pattern: "
                     "{=countdown 2025-12-31 23:59 %d days}"),
            0};
  // The month is checked before days_in_month is asked about it, so that call gets only 1 to 12.
  if (mo < 1 || mo > 12 || d < 1 || d > host::days_in_month(y, mo) || h > 23 || mi > 59)
    return {"", l10n::fill(l10n::tr("no such date and time: {1}"), {arg.substr(0, 16)}), 0};
  if (arg.size() < 18 || arg[16] != ' ')
    return {"",
            l10n::tr("a countdown needs a pattern after its date and time (%d days, %H hours, "
                     "%M minutes)"),
            std::min<size_t>(arg.size(), 16)};
  const std::string_view pattern = arg.substr(17);
  const int64_t target = host::wall_of_local(y, mo, d, h, mi);
  // A moment already past counts as nothing left, so the pattern writes zeros and no negative
  // numbers.
  const int64_t left_ms = std::max<int64_t>(0, target - f.m.wall_ms);
  value_of v;
  pattern_error e;
  // Part minutes are dropped: 90000 ms count as 1 minute. Adding 17 turns a place in the pattern
  // into a place in the argument.
  if (!format_countdown(pattern, left_ms / minute_ms, v.utf8, e)) return {"", e.why, 17 + e.at};
  // The count drops by one each time a whole minute more has passed; it
  // stays at zero once the time is past.
  if (left_ms > 0) {
    const int64_t part = left_ms % minute_ms;
    // With no part minute, adding part would name the present moment as the next change, so a
    // whole minute is added instead.
    f.u.changes_at_ms = std::min(f.u.changes_at_ms, f.m.wall_ms + (part == 0 ? minute_ms : part));
  }
  return v;
}

// Keeps each name once, in the order of first use.
void note(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

value_of env_value(std::string_view name, filling& f) {
  // The ranges are spelled out so that only ASCII letters and digits pass, whatever the locale.
  const bool named = !name.empty() && (name[0] < '0' || name[0] > '9') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z');
                     });
  if (!named)
    return {"", l10n::tr("a variable's name is letters, digits and '_', not a digit first"), 0};
  const std::string n(name);
  // Noted before the lookup, so a variable that is not set is listed as well.
  note(f.u.env, n);
  const char* v = std::getenv(n.c_str());
  if (!v) return {"", l10n::fill(l10n::tr("the variable {1} is not set"), {n}), 0};
  // A variable set to nothing is a filled, empty value, unlike an empty file, which is an error.
  return {v, "", 0};
}

// The bytes of the file a field names, read from the moment's directory
// when the name is relative; false with why when there are none.
bool file_bytes(std::string_view name, filling& f, std::string& bytes, std::string& why) {
  if (name.empty()) {
    why = l10n::tr("a file field needs the file's name");
    return false;
  }
  namespace fs = std::filesystem;
  fs::path p(name);
  if (p.is_relative() && !f.m.base_dir.empty()) p = fs::path(f.m.base_dir) / p;
  std::error_code ec;
  // With an error code the call does not throw for a file system error; if it fails, the path is
  // noted as it was built.
  fs::path whole = fs::absolute(p, ec);
  // Noted before reading, so a file that is missing or too large is listed too. The normal form
  // drops "." and ".." parts, so two spellings such as a/../b and b count once.
  note(f.u.files, (ec ? p : whole).lexically_normal().string());
  std::vector<uint8_t> raw;
  const host::file_result r = host::read_file(p.string(), raw, most_file);
  const std::string shown = host::shown_name(name);
  if (!r) {
    why = r.failed == host::file_step::too_large
              ? l10n::fill(l10n::tr("cannot read {1}: {2} (a field reads at most 64 KiB)"),
                           {shown, host::reason(r)})
              : l10n::fill(l10n::tr("cannot read {1}: {2}"), {shown, host::reason(r)});
    return false;
  }
  bytes.assign(raw.begin(), raw.end());
  // A mark of UTF-8 at the start, as some editors write, is no character.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  // Tested after the mark is removed, so a file holding nothing but the mark counts as empty.
  if (bytes.empty()) {
    why = l10n::fill(l10n::tr("{1} is empty"), {shown});
    return false;
  }
  return true;
}

value_of line_value(std::string_view name, filling& f) {
  std::string bytes, why;
  if (!file_bytes(name, f, bytes, why)) return {"", why, 0};
  // Without a line end, find gives npos and the whole file is the line.
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty())
    return {"", l10n::fill(l10n::tr("the first line of {1} is empty"), {host::shown_name(name)}),
            0};
  return {line, "", 0};
}

value_of text_value(std::string_view name, filling& f) {
  std::string bytes, why;
  if (!file_bytes(name, f, bytes, why)) return {"", why, 0};
  // Each run of line ends (blank lines too) is one space; none at the ends.
  std::string out;
  // A line end is only remembered here, and its space is written when another character follows.
  // So "A\r\n\r\nB\n" becomes "A B".
  bool end_pending = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // A carriage return with no line feed after it is kept as a character, and to_board then
    // refuses it as a control character.
    if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
      end_pending = true;
      continue;
    }
    if (end_pending && !out.empty()) out += ' ';
    end_pending = false;
    out += c;
  }
  if (out.empty())
    return {"", l10n::fill(l10n::tr("{1} holds only line ends"), {host::shown_name(name)}), 0};
  return {out, "", 0};
}

struct kind {
  std::string_view name;
  value_of (*value)(std::string_view arg, filling& f);
  const char* example;  // the field as it is written
  bool machine;         // it reads the machine (its environment, its files)
};
constexpr kind kinds[] = {
    {"date", date_value, "{=date %d %B}", false},
    {"countdown", countdown_value, "{=countdown 2025-12-31 23:59 %d days}", false},
    {"env", env_value, "{=env NAME}", true},
    {"line", line_value, "{=line FILE}", true},
    {"text", text_value, "{=text FILE}", true},
};

// One field, "{=KIND ARGUMENT|WIDTH}", as its value in CP866.
files::field_value fill(std::string_view field, filling& f) {
  files::field_value out;
  // at counts from the field's opening brace, so each caller adds the offset of the part at fault;
  // 0 means the field as a whole.
  auto fail = [&](std::string why, size_t at) {
    out.bytes.clear();
    out.error = std::move(why);
    out.at = at;
    return out;
  };
  constexpr size_t body_at = 2;  // after "{="
  // Takes off "{=" and the closing brace, so field must hold all three characters.
  std::string_view body = field.substr(body_at, field.size() - body_at - 1);
  width w;
  // The last bar starts the width. An argument may hold a bar of its own only if a width follows,
  // since whatever comes after the last one must read as a width.
  if (const size_t bar = body.rfind('|'); bar != std::string_view::npos) {
    if (!read_width(body.substr(bar + 1), w))
      return fail(l10n::tr("a field's width is |<N, |>N or |^N, N from 1 to 16, with ! after it "
                           "to refuse a longer value"),
                  body_at + bar);
    body = body.substr(0, bar);
  }
  const size_t space = body.find(' ');
  const std::string_view name = body.substr(0, space);
  const kind* k = nullptr;
  for (const kind& c : kinds)
    if (c.name == name) k = &c;
  if (!k)
    return fail(l10n::fill(l10n::tr("no kind of field is named {={1}} (the kinds are date, "
                                    "countdown, env, line and text)"),
                           {host::shown_name(name)}),
                body_at);
  // Tested before the kind's function runs, so a refused field reads no variable or file and adds
  // nothing to uses.
  if (k->machine && !f.m.machine_fields)
    return fail(l10n::fill(l10n::tr("a field {1} reads the machine the service runs on, which "
                                    "only the programs of its settings file may do; a text sent "
                                    "to the service may use only date and countdown fields"),
                           {k->name}),
                0);
  // Something must follow the first space; the later spaces belong to the argument.
  if (space == std::string_view::npos || space + 1 == body.size())
    return fail(l10n::fill(l10n::tr("a field {1} needs its argument: {2}"), {k->name, k->example}),
                body_at);
  // For "{=date %d}" this is 2 + 4 + 1 = 7, the place of the '%', so errors within the argument
  // point into the field.
  const size_t arg_at = body_at + space + 1;
  const value_of v = k->value(body.substr(space + 1), f);
  if (!v.why.empty()) return fail(v.why, arg_at + v.at);
  std::string why;
  // Width is applied to the converted value, where one byte is one character; the other order
  // could cut a UTF-8 letter in half.
  if (!to_board(v.utf8, out.bytes, why) || !fit(out.bytes, w, why)) return fail(why, 0);
  return out;
}

std::string with_commas(size_t n) {
  std::string s = std::to_string(n);
  // Works from the right, so earlier places stay valid: 1048576 becomes 1048,576 and then
  // 1,048,576. Stopping at 3 avoids a leading comma.
  for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

}  // namespace

files::text_build build(std::string_view utf8, size_t max_bytes, const moment& m, uses* u) {
  uses own;
  uses& used = u ? *u : own;
  // Cleared at the start, so what the caller's uses held from an earlier build is lost. A null u
  // is allowed, and the record then ends with this call.
  used = {};
  filling f{m, used};
  return files::from_text(utf8, max_bytes, [&f](std::string_view field) { return fill(field, f); });
}

loaded load_bytes(std::span<const uint8_t> raw, const std::string& source, bool as_text,
                  const moment& m, size_t max_bytes) {
  loaded l;
  const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (as_text || files::has_text_header(s)) {
    l.text = true;
    const files::text_build b = build(s, max_bytes, m, &l.used);
    if (b.line != 0) {
      l.error =
          source + ":" + std::to_string(b.line) + ":" + std::to_string(b.column) + ": " + b.error;
      return l;
    }
    l.program.assign(b.bytes.begin(), b.bytes.end());
    return l;
  }
  // The limit applies to the bytes as read, before zeros are dropped; a text has its limit checked
  // through build instead.
  if (raw.size() > max_bytes) {
    l.error = source == stdin_name
                  ? l10n::fill(l10n::tr("Cannot read program file from standard input: is too "
                                        "large (a program holds at most {1} bytes)."),
                               {with_commas(max_bytes)})
                  : l10n::fill(l10n::tr("Cannot read program file {1}: is too large (a program "
                                        "holds at most {2} bytes)."),
                               {source, with_commas(max_bytes)});
    return l;
  }
  l.program.assign(raw.begin(), raw.end());
  // A zero ends a program when it is played, so one left in the middle would hide the rest.
  std::erase(l.program, 0);
  return l;
}

loaded load(const std::string& path, bool as_text, const moment& m, size_t max_bytes) {
  std::vector<uint8_t> raw;
  // The limit is the larger of the two because a text may be much longer than the program it
  // builds; load_bytes then holds program bytes to max_bytes.
  const host::file_result r = host::read_file(path, raw, std::max(most_source, max_bytes));
  if (!r) {
    loaded l;
    l.error =
        l10n::fill(l10n::tr("Cannot read {1}: {2}."), {host::shown_name(path), host::reason(r)});
    return l;
  }
  return load_bytes(raw, host::shown_name(path), as_text, m, max_bytes);
}

}  // namespace fields
