// Fields of the readable text: each kind filled as of a moment in a zone
// with summer time, widths, the board's own Russian names, the errors at
// their line and column, and what a filling tells its owner about when to
// fill again and what it read.
#include "fields/fields.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "board/commands.h"
#include "files.h"
#include "fixture.h"
#include "host/cp866.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";

// Milliseconds since the epoch of a UTC date and time.
int64_t utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(::timegm(&t)) * 1000 + ms;
}

// Friday 26 December 2025, 14:05:30.250 in central Europe (winter time).
const int64_t friday = utc(2025, 12, 26, 13, 5, 30, 250);

std::string cp(const std::string& utf8) { return cp866::from_utf8(utf8); }

class Fields : public test::InTempDir {
 protected:
  test::env_var zone{"TZ", central_europe};

  files::text_build fill(const std::string& text, int64_t at = friday, fields::uses* u = nullptr,
                         size_t max_bytes = 5900) {
    fields::moment m;
    m.wall_ms = at;
    return fields::build(text, max_bytes, m, u);
  }
};

const std::string curtain(1, static_cast<char>(board::CMD_CURTAIN));

TEST_F(Fields, each_kind_is_filled_with_its_width_and_alignment) {
  test::env_var city("TABLO_TEST_CITY", "Москва");
  test::env_var empty("TABLO_TEST_EMPTY", "");
  write("menu.txt", "Борщ 120\r\nКаша 80\n");
  write("news.txt", "Первая строка\n\n\nвторая  строка\r\nтретья\n\n");
  write("bom.txt", "\xEF\xBB\xBFЧай");
  struct case_ {
    std::string text, want;  // want in UTF-8
  } cases[] = {
      {"{=date %d.%m.%Y %H:%M}", "26.12.2025 14:05"},
      {"{=date %F %R}", "2025-12-26 14:05"},
      {"{=date %y %j %u %w %I %%}", "25 360 5 5 02 %"},
      {"{=env TABLO_TEST_CITY}", "Москва"},
      {"[{=env TABLO_TEST_EMPTY}]", "[]"},
      {"{=line menu.txt}", "Борщ 120"},
      {"{=line bom.txt}", "Чай"},
      {"{=text menu.txt}", "Борщ 120 Каша 80"},
      {"{=text news.txt}", "Первая строка вторая  строка третья"},
      // Widths: padded on the side the sign points away from; the odd space
      // of a centred value goes right; a longer value is cut to its start.
      {"[{=date %R|<8}]", "[14:05   ]"},
      {"[{=date %R|>8}]", "[   14:05]"},
      {"[{=date %R|^8}]", "[ 14:05  ]"},
      {"[{=env TABLO_TEST_CITY|^16}]", "[     Москва     ]"},
      {"[{=env TABLO_TEST_CITY|<3}]", "[Мос]"},
      {"[{=env TABLO_TEST_CITY|>3}]", "[Мос]"},
      {"[{=env TABLO_TEST_CITY|<6!}]", "[Москва]"},
      {"[{=env TABLO_TEST_EMPTY|>2}]", "[  ]"},
      // The last '|' starts the width: one before it is the pattern's.
      {"{=date %H|%M|<6}", "14|05 "},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    const files::text_build b = fill(c.text);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.bytes, cp(c.want));
  }
}

// A value goes in as characters: a brace or a ';' in it is that character,
// never notation; in an operand it counts towards the 16 bytes and is
// padded with them, and {END} after it cuts the padding.
TEST_F(Fields, a_value_is_characters_in_a_line_or_an_operand) {
  test::env_var odd("TABLO_TEST_ODD", "{Шторка};x{{");
  test::env_var city("TABLO_TEST_CITY", "Москва");
  struct case_ {
    std::string text, want;
  } cases[] = {
      {"{=env TABLO_TEST_ODD}", cp("{Шторка};x{{")},
      {"{=env TABLO_TEST_ODD}\n", cp("{Шторка};x{{")},
      {"{Шторка}{=env TABLO_TEST_CITY}", curtain + cp("Москва") + std::string(10, ' ')},
      {"{Шторка}г. {=env TABLO_TEST_CITY}{END}", curtain + cp("г. Москва")},
      {"{Шторка}{=env TABLO_TEST_ODD}", curtain + cp("{Шторка};x{{") + std::string(4, ' ')},
      {"{Шторка}{=date %R|>16}", curtain + std::string(11, ' ') + "14:05"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    const files::text_build b = fill(c.text);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.bytes, c.want);
  }
}

// The months and days by the board's own names: %B after a day number is
// the genitive in lower case, alone the nominative with a capital.
TEST_F(Fields, the_names_of_months_and_days_are_russian_in_their_case) {
  const int64_t may_day = utc(2025, 5, 1, 8, 0);  // Thursday 1 May, 10:00 summer time
  struct case_ {
    std::string pattern;
    int64_t at;
    std::string want;
  } cases[] = {
      {"%d %B %Y", friday, "26 декабря 2025"},
      {"%-d %B", may_day, "1 мая"},
      {"%e  %B", may_day, " 1  мая"},
      {"%d %m %B", friday, "26 12 Декабрь"},  // a number between: no longer after a day
      {"%d-%B", friday, "26-Декабрь"},        // only spaces count
      {"%B %Y", friday, "Декабрь 2025"},
      {"%OB", friday, "декабрь"},
      {"%d %OB", friday, "26 декабрь"},
      {"%b", may_day, "май"},
      {"%-d %b", may_day, "1 мая"},
      {"%d %Ob", may_day, "01 май"},
      {"%d %b", friday, "26 дек"},
      {"%A, %a", friday, "пятница, пт"},
      {"%A", may_day, "четверг"},
      {"%^A %^B %^a", friday, "ПЯТНИЦА ДЕКАБРЬ ПТ"},
      {"%-d.%-m %-H:%M", may_day, "1.5 10:00"},
      {"%d.%m %H", may_day, "01.05 10"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.pattern);
    const files::text_build b = fill("{=date " + c.pattern + "}", c.at);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.bytes, cp(c.want));
  }
}

// Whole days, hours and minutes left, zero at the time and after it; a time
// in the hour summer time skips is the first instant after it, one in the
// hour told twice its first occurrence.
TEST_F(Fields, a_countdown_counts_whole_minutes_down_to_zero) {
  const std::string new_year = "{=countdown 2026-01-01 00:00 %d %H:%M}";
  const int64_t midnight = utc(2025, 12, 31, 23, 0);
  struct case_ {
    std::string text;
    int64_t at;
    std::string want;
    int64_t changes_at;
  } cases[] = {
      {new_year, friday, "5 09:54", utc(2025, 12, 26, 13, 6)},
      {new_year, midnight - 60000, "0 00:01", midnight},
      {new_year, midnight - 59999, "0 00:00", midnight},
      {new_year, midnight, "0 00:00", INT64_MAX},
      {new_year, midnight + 86400000, "0 00:00", INT64_MAX},
      {"{=countdown 2025-12-27 14:05 %d days %-H h %-M min %%}", friday, "0 days 23 h 59 min %",
       utc(2025, 12, 26, 13, 6)},
      {"{=countdown 2025-03-30 02:30 %H:%M}", utc(2025, 3, 29, 23, 0), "02:00",
       utc(2025, 3, 29, 23, 1)},
      {"{=countdown 2025-10-26 02:30 %H:%M}", utc(2025, 10, 25, 22, 0), "02:30",
       utc(2025, 10, 25, 22, 1)},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.at));
    fields::uses u;
    const files::text_build b = fill(c.text, c.at, &u);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.bytes, cp(c.want));
    EXPECT_TRUE(u.time);
    EXPECT_EQ(u.changes_at_ms, c.changes_at);
  }
}

// The next time a filling may read otherwise: the next local minute for a
// time of day, the next local midnight for a date, in the zone's own days
// (23 hours on the day summer time begins, 25 on the day it ends).
TEST_F(Fields, the_next_change_is_the_next_minute_or_the_next_local_midnight) {
  struct case_ {
    std::string text;
    int64_t at;
    int64_t changes_at;
  } cases[] = {
      {"{=date %H:%M}", friday, utc(2025, 12, 26, 13, 6)},
      {"{=date %H:%M}", utc(2025, 12, 26, 13, 6), utc(2025, 12, 26, 13, 7)},
      {"{=date %d %B}", friday, utc(2025, 12, 26, 23, 0)},
      {"{=date %d}{=date %M}", friday, utc(2025, 12, 26, 13, 6)},
      {"{=date %A}", utc(2025, 12, 31, 22, 59, 59, 999), utc(2025, 12, 31, 23, 0)},
      // Summer time begins on 30 March 2025 at 02:00, which is 03:00 then.
      {"{=date %d}", utc(2025, 3, 29, 11, 0), utc(2025, 3, 29, 23, 0)},
      {"{=date %d}", utc(2025, 3, 30, 10, 0), utc(2025, 3, 30, 22, 0)},
      {"{=date %R}", utc(2025, 3, 30, 0, 59, 30), utc(2025, 3, 30, 1, 0)},
      // It ends on 26 October 2025 at 03:00, which is 02:00 again.
      {"{=date %d}", utc(2025, 10, 25, 10, 0), utc(2025, 10, 25, 22, 0)},
      {"{=date %d}", utc(2025, 10, 26, 10, 0), utc(2025, 10, 26, 23, 0)},
      {"{=date Сегодня}", friday, INT64_MAX},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.at));
    fields::uses u;
    const files::text_build b = fill(c.text, c.at, &u);
    EXPECT_EQ(b.error, "");
    EXPECT_TRUE(u.time);
    EXPECT_EQ(u.changes_at_ms, c.changes_at);
  }
  // The hours of the night summer time ends: 02:30 comes twice.
  const files::text_build first = fill("{=date %R}", utc(2025, 10, 26, 0, 30));
  const files::text_build again = fill("{=date %R}", utc(2025, 10, 26, 1, 30));
  EXPECT_EQ(first.bytes, "02:30");
  EXPECT_EQ(again.bytes, "02:30");
}

TEST_F(Fields, what_a_filling_read_is_told_to_its_owner) {
  test::env_var a("TABLO_TEST_A", "a");
  fs::create_directory("d");
  write("d/menu.txt", "Борщ");
  write("top.txt", "верх");
  fields::moment m;
  m.wall_ms = friday;
  m.base_dir = "d";
  fields::uses u;
  const files::text_build b = fields::build(
      "{=line menu.txt}{=env TABLO_TEST_A}{=text menu.txt}{=line ../top.txt}{=env TABLO_TEST_A}",
      5900, m, &u);
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.bytes, cp("БорщaБорщверхa"));
  EXPECT_FALSE(u.time);
  EXPECT_EQ(u.changes_at_ms, INT64_MAX);
  const fs::path here = fs::current_path();
  const std::vector<std::string> files = {(here / "d/menu.txt").string(),
                                          (here / "top.txt").string()};
  EXPECT_EQ(u.files, files);
  EXPECT_EQ(u.env, std::vector<std::string>{"TABLO_TEST_A"});

  // A file that cannot be read is told too, so that its owner can watch for it.
  fields::uses missing;
  const files::text_build gone = fields::build("{=line none.txt}", 5900, m, &missing);
  EXPECT_EQ(gone.line, 1);
  EXPECT_EQ(missing.files, std::vector<std::string>{(here / "d/none.txt").string()});
}

TEST_F(Fields, a_field_that_cannot_be_filled_is_told_at_its_line_and_column) {
  test::env_var euro("TABLO_TEST_EURO", "5 €");
  test::env_var tab("TABLO_TEST_TAB", "a\tb");
  test::env_var city("TABLO_TEST_CITY", "Москва");
  test::env_var long_one("TABLO_TEST_LONG", "0123456789abcdef");
  test::env_var unset("TABLO_TEST_UNSET", nullptr);
  write("empty.txt", "");
  write("first_empty.txt", "\nsecond");
  write("only_ends.txt", "\r\n\n");
  write("big.txt", std::string(64 * 1024 + 1, 'a'));
  fs::create_directory("dir");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  struct case_ {
    std::string text;
    int line, column;
    std::string error;
  } cases[] = {
      {"A{=nope x}", 1, 4,
       "no kind of field is named {=nope} (the kinds are date, countdown, env, line and text)"},
      {"A{=date %d", 1, 2, "a field without its '}'"},
      {"{=date}", 1, 3, "a field date needs its argument: {=date %d %B}"},
      {"{=line }", 1, 3, "a field line needs its argument: {=line FILE}"},
      {"ab\n  {=date %H:%S}", 2, 13, "fields are no finer than a minute (%S)"},
      {"{=date %T}", 1, 8, "fields are no finer than a minute (%T)"},
      {"{=date %c}", 1, 8, "fields are no finer than a minute (%c)"},
      {"{=date %s}", 1, 8, "fields are no finer than a minute (%s)"},
      {"{=date %r}", 1, 8, "fields are no finer than a minute (%r)"},
      {"{=date %Q}", 1, 8,
       "no conversion %Q (a date field takes %Y %y %m %d %e %j %u %w %F %H %I %M %R %B %OB %b %Ob "
       "%A %a %%)"},
      {"{=date %H %p}", 1, 11,
       "no conversion %p: the board's names are Russian, which has no AM and PM (%H is the hour "
       "of 24)"},
      {"{=date %OH}", 1, 8, "no conversion %OH (%OB and %Ob are the names' nominative)"},
      {"{=date 100%}", 1, 11, "a '%' at the end of the pattern (write %% for a percent sign)"},
      {"{=date %d|<17}", 1, 10,
       "a field's width is |<N, |>N or |^N, N from 1 to 16, with ! after it to refuse a longer "
       "value"},
      {"{=date %d|<0}", 1, 10,
       "a field's width is |<N, |>N or |^N, N from 1 to 16, with ! after it to refuse a longer "
       "value"},
      {"{=date %d|=5}", 1, 10,
       "a field's width is |<N, |>N or |^N, N from 1 to 16, with ! after it to refuse a longer "
       "value"},
      {"{=date %d|<5!!}", 1, 10,
       "a field's width is |<N, |>N or |^N, N from 1 to 16, with ! after it to refuse a longer "
       "value"},
      {"{=countdown 2025-13-01 00:00 %d}", 1, 13, "no such date and time: 2025-13-01 00:00"},
      {"{=countdown 2025-02-29 00:00 %d}", 1, 13, "no such date and time: 2025-02-29 00:00"},
      {"{=countdown 31.12.2025 %d}", 1, 13,
       "a countdown takes the local date and time it counts to, then its pattern: {=countdown "
       "2025-12-31 23:59 %d days}"},
      {"{=countdown 2025-12-31 00:00}", 1, 29,
       "a countdown needs a pattern after its date and time (%d days, %H hours, %M minutes)"},
      {"{=countdown 2025-12-31 00:00 %d %Y}", 1, 33,
       "no conversion %Y in a countdown (it takes %d days, %H hours, %M minutes and %%)"},
      {"{=countdown 2025-12-31 00:00 %S}", 1, 30, "fields are no finer than a minute (%S)"},
      {"{=env TABLO_TEST_UNSET}", 1, 7, "the variable TABLO_TEST_UNSET is not set"},
      {"{=env 1X}", 1, 7, "a variable's name is letters, digits and '_', not a digit first"},
      {"{=env A-B}", 1, 7, "a variable's name is letters, digits and '_', not a digit first"},
      {"Цена {=env TABLO_TEST_EURO}", 1, 6,
       "the field's value holds a character code page 866 lacks (U+20AC)"},
      {"{=env TABLO_TEST_TAB}", 1, 1, "the field's value holds a control character (U+0009)"},
      {"x{=env TABLO_TEST_CITY|<5!}", 1, 2, "the field's value is 6 characters, more than its 5"},
      {"{=line none.txt}", 1, 8, "cannot read none.txt: No such file or directory"},
      {"{=line empty.txt}", 1, 8, "empty.txt is empty"},
      {"{=text empty.txt}", 1, 8, "empty.txt is empty"},
      {"{=line first_empty.txt}", 1, 8, "the first line of first_empty.txt is empty"},
      {"{=text only_ends.txt}", 1, 8, "only_ends.txt holds only line ends"},
      {"{=line dir}", 1, 8, "cannot read dir: Is a directory"},
      {"{=line fifo}", 1, 8, "cannot read fifo: is not a regular file"},
      {"{=text big.txt}", 1, 8, "cannot read big.txt: is too large (a field reads at most 64 KiB)"},
      // In an operand, and with {END}.
      {"{Шторка}{=env TABLO_TEST_LONG}!", 1, 9,
       "an operand of 17 bytes once its fields are filled; one board line holds 16"},
      {"{Шторка}ab {=env TABLO_TEST_UNSET}{END}", 1, 18,
       "the variable TABLO_TEST_UNSET is not set"},
      {"{Шторка}ab{END}{=env TABLO_TEST_CITY}", 1, 16, "text after {END}, which ends the program"},
      {"{Шторка}ab{END}\n{=env TABLO_TEST_CITY}", 2, 1, "text after {END}, which ends the program"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    const files::text_build b = fill(c.text);
    EXPECT_EQ(b.error, c.error);
    EXPECT_EQ(b.line, c.line);
    EXPECT_EQ(b.column, c.column);
    EXPECT_EQ(b.bytes, "");
  }
  // A value that makes the program too long is told where it grows past.
  const files::text_build over = fill("AB\n{=env TABLO_TEST_CITY}", friday, nullptr, 5);
  EXPECT_EQ(over.line, 2);
  EXPECT_EQ(over.column, 1);
  EXPECT_EQ(over.error, "a program of 8 bytes; a program file holds at most 5");
}

// Where no program is made to be sent, rendered or built (the editor's
// paste, tools/mkdemo), a field is an error and the rest reads as before.
TEST_F(Fields, outside_filling_a_field_is_an_error) {
  const files::text_build b = files::from_text("ok\nA {=date %d}", 5900);
  EXPECT_EQ(b.line, 2);
  EXPECT_EQ(b.column, 3);
  EXPECT_EQ(b.error,
            "a field, which is filled only where a program is made from its text to be sent, "
            "rendered or built");
  const files::text_build escaped = files::from_text("{{=date %d}", 5900);
  EXPECT_EQ(escaped.error, "");
  EXPECT_EQ(escaped.bytes, "{=date %d}");
}

TEST_F(Fields, load_takes_a_text_by_its_header_or_as_told_and_else_a_program_file) {
  test::env_var city("TABLO_TEST_CITY", "Москва");
  write("t.txt", "; tablo program text\n{=env TABLO_TEST_CITY}\n");
  write("bare.txt", "{=env TABLO_TEST_CITY}\n");
  write("p.$$$", std::string("AB\0C", 4));
  write("bad.txt", "; tablo program text\nok\n  {=env NOPE-}\n");
  write("big.$$$", std::string(5901, 'A'));
  fields::moment m;
  m.wall_ms = friday;
  struct case_ {
    std::string path;
    bool as_text;
    bool text;
    std::string program, error;
  } cases[] = {
      {"t.txt", false, true, cp("Москва"), ""},
      {"bare.txt", true, true, cp("Москва"), ""},
      {"bare.txt", false, false, "{=env TABLO_TEST_CITY}\n", ""},
      {"p.$$$", false, false, "ABC", ""},
      {"bad.txt", false, true, "",
       "bad.txt:3:9: a variable's name is letters, digits and '_', not a digit first"},
      {"big.$$$", false, false, "",
       "Cannot read program file big.$$$: is too large (a program holds at most 5,900 bytes)."},
      {"none.txt", true, false, "", "Cannot read none.txt: No such file or directory."},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.path);
    const fields::loaded l = fields::load(c.path, c.as_text, m, 5900);
    EXPECT_EQ(l.error, c.error);
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(std::string(l.program.begin(), l.program.end()), c.program);
  }
  const fields::loaded l = fields::load("t.txt", false, m, 5900);
  EXPECT_EQ(l.used.env, std::vector<std::string>{"TABLO_TEST_CITY"});
}

}  // namespace

TEST_F(Fields, a_text_from_outside_may_use_only_date_and_countdown_fields) {
  fields::moment m;
  m.wall_ms = friday;
  m.machine_fields = false;
  test::env_var home("HOME", "/home/secret");
  struct row {
    const char* text;
    int line, column;  // 0 when it builds
  } rows[] = {
      {"{=date %Y}", 0, 0},
      {"{=countdown 2030-01-01 00:00 %d}", 0, 0},
      {"ab {=env HOME}", 1, 4},
      {"x\n  {=line /etc/hostname}", 2, 3},
      {"{=text /etc/hostname|<4}", 1, 1},
  };
  for (const row& w : rows) {
    const files::text_build b = fields::build(w.text, 5900, m);
    EXPECT_EQ(b.line, w.line) << w.text << ": " << b.error;
    EXPECT_EQ(b.column, w.column) << w.text;
    if (w.line) {
      EXPECT_NE(b.error.find("only date and countdown"), std::string::npos) << b.error;
    }
    EXPECT_EQ(b.bytes.find("secret"), std::string::npos);
  }
  // The programs of the settings file and the command line still may.
  m.machine_fields = true;
  EXPECT_EQ(fields::build("{=env HOME}", 5900, m).bytes, "/home/secret");
}
