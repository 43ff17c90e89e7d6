// The schedule: what a board should show at a wall time by its plan, and
// when that next changes, in the local zone with its summer time; and
// tablo serve --check's report of every board. Zones are POSIX rules in TZ,
// so no zone database is read; every test puts TZ back as it found it.
#include "service/schedule.h"

#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/config_file.h"
#include "link/settings.h"
#include "service/check.h"

namespace {

using test::env_var;

// The sign runs against common use: -1 means one hour ahead of UTC. Summer time begins on the last
// Sunday of March at 02:00, the hour a rule has when it names none, and ends on the last Sunday of
// October at 03:00 by the summer clock.
constexpr const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours behind UTC in winter. The changes fall on the second Sunday of March and the first of
// November, on other days than cet's, both at 02:00 local time.
constexpr const char* us = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* msk = "MSK-3";  // no summer time
constexpr const char* utc = "UTC0";
// Marks a plan that will not change again. It has to be tested for before a time is used in sums
// or conversions, as shown() and both schedule tests do.
constexpr int64_t never = std::numeric_limits<int64_t>::max();

// "YYYY-MM-DD HH:MM" (or with ":SS") in UTC, as milliseconds since the epoch.
int64_t at(const char* when) {
  tm t{};
  int sec = 0;
  // Fills the fields as written, with the month from 1 and the full year, which the lines below
  // bring to tm's counting. Five fields are enough: sec then keeps its 0.
  const int n = std::sscanf(when, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                            &t.tm_hour, &t.tm_min, &sec);
  EXPECT_GE(n, 5) << when;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_sec = sec;
  // timegm reads the fields as UTC whatever TZ holds, so a case's times mean the same in each
  // zone.
  return static_cast<int64_t>(::timegm(&t)) * 1000;
}

// Failures then print dates instead of millisecond counts. The milliseconds are cut off, so two
// times within the same second look equal here.
std::string shown(int64_t ms) {
  if (ms == never) return "never";
  const time_t s = static_cast<time_t>(ms / 1000);
  tm t{};
  ::gmtime_r(&s, &t);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &t);
  return b;
}

// One bit for each weekday, Monday the lowest: 0x1F is bits 0 to 4, Monday to Friday, and 0x60 is
// bits 5 and 6, Saturday and Sunday.
constexpr uint8_t all = 0x7F, mon = 1, mon_fri = 0x1F, sat_sun = 0x60;

// Minutes since midnight, the unit of from_min and to_min. 24:00 gives 1440, the end of the day,
// which is distinct from 0.
int hm(int h, int m) { return h * 60 + m; }

// A window whose end is before its start runs into the next day: hm(18, 0) to hm(9, 0) is 1080 to
// 540, fifteen hours. The line and text members are left as they are by default; a test that needs
// them sets them afterwards.
lnk::schedule_entry entry(const char* program, uint8_t days, int from, int to, int priority = 0,
                          std::optional<lnk::civil_date> first = {},
                          std::optional<lnk::civil_date> last = {}) {
  lnk::schedule_entry e;
  e.program = program;
  e.days = days;
  e.from_min = from;
  e.to_min = to;
  e.priority = priority;
  e.first_day = first;
  e.last_day = last;
  return e;
}

// Each plan is its default program, whether that program is text, and its entries. The cases name
// an entry by its index here, and among equal priorities the earlier one wins, so reordering the
// entries changes the expected answers.
const std::map<std::string, lnk::board_plan> plans = {
    {"week",
     {"/p/open.txt",
      false,
      {entry("/p/closed.txt", mon_fri, hm(18, 0), hm(9, 0)),
       entry("/p/weekend.txt", sat_sun, 0, hm(24, 0))}}},
    {"priorities",
     {"",
      false,
      {entry("a", all, hm(10, 0), hm(12, 0)), entry("b", all, hm(11, 0), hm(13, 0), 5),
       entry("c", all, hm(11, 0), hm(14, 0), 5)}}},
    {"christmas",
     {"/p/d.txt",
      false,
      {entry("/p/xmas.txt", all, 0, hm(24, 0), 1, lnk::civil_date{2026, 12, 24},
             lnk::civil_date{2026, 12, 26})}}},
    {"years ahead",
     {"/p/d.txt", false, {entry("/p/later.txt", mon, hm(8, 0), hm(9, 0), 0, {{2031, 6, 1}})}}},
    {"to midnight", {"/p/d.txt", false, {entry("/p/late.txt", all, hm(22, 0), hm(24, 0))}}},
    {"from is to", {"/p/d.txt", false, {entry("/p/monday.txt", mon, hm(6, 0), hm(6, 0))}}},
    {"always", {"/p/d.txt", false, {entry("/p/always.txt", all, 0, hm(24, 0))}}},
    {"no schedule", {"/p/d.txt", true, {}}},
    {"nothing", {"", false, {}}},
    {"night", {"/p/d.txt", false, {entry("/p/night.txt", all, hm(2, 30), hm(5, 0))}}},
    {"early", {"/p/d.txt", false, {entry("/p/early.txt", all, hm(1, 0), hm(2, 30))}}},
    {"us skipped", {"/p/d.txt", false, {entry("/p/s.txt", all, hm(2, 15), hm(3, 0))}}},
    {"us repeated", {"/p/d.txt", false, {entry("/p/r.txt", all, hm(1, 30), hm(2, 30))}}},
};

// Each case gives a plan, a zone and an instant, and expects the entry that holds and the instant
// it gives way. For the night plan on 2026-10-25 in cet, 02:30 comes first in summer time, at
// 00:30 UTC, and 05:00 is winter time, at 04:00 UTC, so that window lasts three and a half hours
// instead of two and a half.
TEST(schedule, the_entry_that_holds_and_the_next_change_by_the_rules) {
  struct case_ {
    const char* what;
    const char* zone;
    const char* plan;
    const char* when;  // UTC
    int entry;         // -1: the default program
    const char* next;  // UTC; "never"
  } cases[] = {
      // 2026-12-24 is a Thursday.
      {"before the evening window", utc, "week", "2026-12-24 12:00", -1, "2026-12-24 18:00"},
      {"at the window's start", utc, "week", "2026-12-24 18:00", 0, "2026-12-25 09:00"},
      {"a window past midnight belongs to the day it starts: Friday's runs into Saturday, and "
       "wins there over the weekend's of equal priority listed after it",
       utc, "week", "2026-12-26 08:59:59", 0, "2026-12-26 09:00"},
      {"the weekend", utc, "week", "2026-12-26 09:00", 1, "2026-12-28 00:00"},
      {"no window from Sunday evening into Monday", utc, "week", "2026-12-28 08:00", -1,
       "2026-12-28 18:00"},
      {"a zone without summer time", msk, "week", "2026-12-24 15:00", 0, "2026-12-25 06:00"},
      {"one entry alone", utc, "priorities", "2026-12-24 10:30", 0, "2026-12-24 11:00"},
      {"the higher priority wins, and the end of the lower is no change", utc, "priorities",
       "2026-12-24 11:30", 1, "2026-12-24 13:00"},
      {"of equal priority the first listed wins", utc, "priorities", "2026-12-24 12:59", 1,
       "2026-12-24 13:00"},
      {"the later of equals once the first has ended", utc, "priorities", "2026-12-24 13:00", 2,
       "2026-12-24 14:00"},
      {"no entry holds and there is no default", utc, "priorities", "2026-12-24 15:00", -1,
       "2026-12-25 10:00"},
      {"the day before a date range", utc, "christmas", "2026-12-23 23:59", -1, "2026-12-24 00:00"},
      {"its last day is in it", utc, "christmas", "2026-12-26 12:00", 0, "2026-12-27 00:00"},
      {"after it nothing changes again", utc, "christmas", "2026-12-27 00:00", -1, "never"},
      {"a date range months ahead", cet, "christmas", "2026-01-10 12:00", -1, "2026-12-23 23:00"},
      {"a first day years ahead, on a Sunday: the first Monday after it", utc, "years ahead",
       "2026-03-01 00:00", -1, "2031-06-02 08:00"},
      {"a window to 24:00 ends at midnight", cet, "to midnight", "2026-12-24 22:00", 0,
       "2026-12-24 23:00"},
      {"from equal to to: a whole day from that time", utc, "from is to", "2026-12-29 05:59", 0,
       "2026-12-29 06:00"},
      {"windows that meet are one", utc, "always", "2026-12-24 12:00", 0, "never"},
      {"no schedule: the default", cet, "no schedule", "2026-12-24 12:00", -1, "never"},
      {"no plan at all: nothing", cet, "nothing", "2026-12-24 12:00", -1, "never"},
      // Central Europe: 2026-03-29 02:00 CET becomes 03:00 CEST at 01:00 UTC;
      // 2026-10-25 03:00 CEST becomes 02:00 CET at 01:00 UTC.
      {"a start in the skipped hour fires at the change", cet, "night", "2026-03-28 23:00", -1,
       "2026-03-29 01:00"},
      {"and the window then runs as planned", cet, "night", "2026-03-29 01:00", 0,
       "2026-03-29 03:00"},
      {"an end in the skipped hour falls at the change", cet, "early", "2026-03-29 00:30", 0,
       "2026-03-29 01:00"},
      {"a start in the repeated hour fires at its first occurrence", cet, "night",
       "2026-10-24 23:00", -1, "2026-10-25 00:30"},
      {"and holds through the hour's second pass", cet, "night", "2026-10-25 01:15", 0,
       "2026-10-25 04:00"},
      {"an end in the repeated hour at its first occurrence, and nothing again in the second "
       "pass",
       cet, "early", "2026-10-25 01:15", -1, "2026-10-26 00:00"},
      // The United States: 2026-03-08 02:00 EST becomes 03:00 EDT at 07:00 UTC;
      // 2026-11-01 02:00 EDT becomes 01:00 EST at 06:00 UTC.
      {"a window wholly in the skipped hour is not there that day", us, "us skipped",
       "2026-03-08 06:00", -1, "2026-03-09 06:15"},
      {"a window over the repeated hour holds in both passes", us, "us repeated",
       "2026-11-01 06:10", 0, "2026-11-01 07:30"},
      {"before it, its start at the first pass", us, "us repeated", "2026-11-01 05:00", -1,
       "2026-11-01 05:30"},
  };
  // Lives until the test ends, so the plain setenv calls in the loop may change TZ as they like.
  env_var tz("TZ", nullptr);
  // Twice, the second time backwards: what shows is a function of the time
  // alone, so a clock set back gives the earlier answer again.
  for (const bool backwards : {false, true}) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      // Backwards, k = 0 takes the last case and the last k takes case 0.
      const case_& c = cases[backwards ? std::size(cases) - 1 - k : k];
      SCOPED_TRACE(std::string(c.what) + " (" + c.plan + ", " + c.zone + ", " + c.when + ")");
      ::setenv("TZ", c.zone, 1);
      const lnk::board_plan& plan = plans.at(c.plan);
      const service::showing s = service::what_shows(plan, at(c.when));
      EXPECT_EQ(s.entry, c.entry);
      // The expected time goes through at() and back so that both sides have the same form:
      // "2026-12-24 18:00" becomes "2026-12-24 18:00:00".
      EXPECT_EQ(shown(s.next_change_ms),
                std::string(c.next) == "never" ? "never" : shown(at(c.next)));
      // Indexed by the expected entry, not the returned one, so a wrong answer fails the check
      // above without reading outside the entries.
      const std::string program = c.entry < 0 ? plan.program : plan.entries[c.entry].program;
      EXPECT_EQ(s.program, program);
      // No entry in these plans is marked as text, so the flag is expected only where the default
      // shows and is itself text, as in the "no schedule" plan.
      EXPECT_EQ(s.text, c.entry < 0 && plan.text);
      if (s.next_change_ms == never) continue;
      // The change is the first instant of another entry: a moment before
      // it, the same one still holds.
      EXPECT_EQ(service::what_shows(plan, s.next_change_ms - 1).entry, c.entry);
      EXPECT_NE(service::what_shows(plan, s.next_change_ms).entry, c.entry);
    }
  }
}

TEST(schedule, random_plans_agree_with_themselves_up_to_the_next_change) {
  // What shows between a time and its next change, asked afresh at times in
  // between, is the same entry, and at the change another: a scan that
  // jumped over a change, or a change told too early, shows here.
  std::mt19937 rng(test::random_seed());
  // Both bounds are included, so pick(0, 1) is a coin toss.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  env_var tz("TZ", nullptr);
  // The LL makes the product 64 bits wide from the start; 365 days in milliseconds,
  // 31,536,000,000, do not fit in 32 bits.
  const int64_t year_ms = 365LL * 24 * 3600 * 1000;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::setenv("TZ", std::array{cet, us, msk}[static_cast<size_t>(pick(0, 2))], 1);
    lnk::board_plan plan{"/p/d.txt", false, {}};
    // One to four entries over three priorities: a plan of four has at least two of equal
    // priority, so the order of listing gets tested too.
    for (int n = pick(1, 4); n > 0; --n) {
      // Half of the starts are midnight and the ends below are 24:00 at least half the time, which
      // gives many whole days that meet each other. The other starts fall on the hour or half
      // hour, where they can land in a skipped or repeated hour.
      const int from = pick(0, 1) ? pick(0, 23) * 60 + pick(0, 1) * 30 : 0;
      lnk::schedule_entry e = entry("/p/e.txt", static_cast<uint8_t>(pick(1, 127)), from,
                                    pick(0, 1) ? pick(0, 24) * 60 : 24 * 60, pick(0, 2));
      // Days stop at 28 so that every month drawn has the day.
      if (pick(0, 2) == 0)
        e.first_day = lnk::civil_date{pick(2026, 2029), pick(1, 12), pick(1, 28)};
      if (pick(0, 2) == 0) {
        e.last_day = lnk::civil_date{pick(2026, 2029), pick(1, 12), pick(1, 28)};
        // Keeps the range in order: a first day of 2028-05-10 with a last day of 2027-03-02 become
        // 2027-03-02 to 2028-05-10.
        if (e.first_day && *e.last_day < *e.first_day) std::swap(e.first_day, e.last_day);
      }
      plan.entries.push_back(e);
    }
    int64_t t =
        at("2026-01-01 00:00") + std::uniform_int_distribution<int64_t>(0, 3 * year_ms)(rng);
    // Or up to twelve days before an entry's first or last day.
    const lnk::schedule_entry& near =
        plan.entries[static_cast<size_t>(pick(0, static_cast<int>(plan.entries.size()) - 1))];
    // An entry without the chosen day leaves t as drawn above. Otherwise half the rounds start
    // close before the edge of a date range, which a time drawn from three years would seldom hit.
    if (const auto& d = pick(0, 1) ? near.first_day : near.last_day; d && pick(0, 1)) {
      char day[32];
      std::snprintf(day, sizeof day, "%04d-%02d-%02d 00:00", d->year, d->month, d->day);
      t = at(day) - std::uniform_int_distribution<int64_t>(0, 12LL * 24 * 3600 * 1000)(rng);
    }
    const service::showing s = service::what_shows(plan, t);
    // With no change to come, four years past t stand in for the end, so the claim that nothing
    // changes is tested over a long stretch as well.
    const int64_t end = s.next_change_ms == never ? t + 4 * year_ms : s.next_change_ms;
    // Random times, and a minute into each window of the two months ahead
    // and of the two weeks from each entry's first day (the C library's
    // own local time).
    std::vector<int64_t> times;
    // The upper bound end - t - 1 keeps each sample before end, since at end itself another entry
    // is due.
    for (int k = 0; k < 40; ++k)
      times.push_back(t + std::uniform_int_distribution<int64_t>(0, end - t - 1)(rng));
    const time_t now = static_cast<time_t>(t / 1000);
    tm today{};
    ::localtime_r(&now, &today);
    for (const lnk::schedule_entry& e : plan.entries) {
      // Today stays at index 0, because the loop below knows it by its address.
      std::vector<tm> starts{today};
      if (e.first_day) {
        tm f{};
        f.tm_year = e.first_day->year - 1900;
        f.tm_mon = e.first_day->month - 1;
        f.tm_mday = e.first_day->day;
        starts.push_back(f);
      }
      // Taken by reference for the comparison of addresses: a copy would never equal starts[0],
      // and today would get 14 days instead of 60.
      for (const tm& from : starts)
        for (int day = 0; day < (&from == &starts[0] ? 60 : 14); ++day) {
          tm w = from;
          // May pass the end of the month; mktime carries it over, so January 25 plus 14 days, the
          // 39th, becomes February 8.
          w.tm_mday += day;
          w.tm_hour = 0;
          // Minutes past 59 carry over in the same way: a start of 22:00 gives 1321 minutes, which
          // is 22:01.
          w.tm_min = e.from_min + 1;
          w.tm_sec = 0;
          // Leaves it to mktime to find whether summer time holds on that day, rather than taking
          // over the flag of the day the walk started from.
          w.tm_isdst = -1;
          const int64_t u = static_cast<int64_t>(::mktime(&w)) * 1000;
          // Days already past t's hour, or beyond the next change, say nothing about this stretch
          // and are dropped.
          if (u > t && u < end) times.push_back(u);
        }
    }
    for (const int64_t u : times) {
      ASSERT_EQ(service::what_shows(plan, u).entry, s.entry)
          << "at " << shown(u) << " after " << shown(t) << ", next " << shown(s.next_change_ms);
    }
    if (s.next_change_ms != never) {
      ASSERT_NE(service::what_shows(plan, s.next_change_ms).entry, s.entry) << shown(t);
    }
  }
}

}  // namespace

namespace {

class schedule_check : public test::InTempDir {};

// Two reports from the same boards: first with programs that fail to load, an hour before hall's
// window, then without the failing plan, at the moment the window opens.
TEST_F(schedule_check, the_report_tells_each_board_what_it_shows_now_and_next_and_what_fails) {
  env_var tz("TZ", cet);
  const std::string d = dir_.string();
  // The report below gives this text 4 bytes, the length of OPEN alone. Hall's plan marks neither
  // of its files as text, yet one is reported as a text and the other as a program file, so the
  // files themselves make the difference.
  write("open.txt", "; tablo program text\nOPEN\n");
  write("closed.$$$", "SHUT");
  // The brace is the second character of the first line, hence the place 1:2 in the report.
  write("bad.txt", "A{NOPE}\n");
  // Door gets no plan, for the line about a board with nothing to show. The report lists the
  // boards by name, door first, not in this order.
  lnk::boards = {{"hall", "COM2"}, {"gate", "/dev/ttyUSB7"}, {"door", "COM1"}};
  lnk::board_plan hall{
      d + "/open.txt", false, {entry((d + "/closed.$$$").c_str(), mon_fri, hm(18, 0), hm(9, 0))}};
  // No configuration file is read here, so the line numbers by which the report names entries are
  // set by hand.
  hall.entries[0].line = 9;
  // On Thursday the 24th neither entry holds: the first waits for Saturday, the second for its
  // first day, the 25th. The first is thus neither current nor next, and the report mentions it
  // only because its program does not load.
  lnk::board_plan gate{d + "/nowhere.txt",
                       false,
                       {entry((d + "/bad.txt").c_str(), sat_sun, 0, hm(24, 0)),
                        entry((d + "/open.txt").c_str(), all, hm(17, 30), hm(17, 0), 0,
                              lnk::civil_date{2026, 12, 25})}};
  gate.entries[0].text = true;
  gate.entries[0].line = 14;
  gate.entries[1].line = 20;
  lnk::plans = {{"hall", hall}, {"gate", gate}};
  lnk::serve.code_file = d + "/code";

  // Thursday 2026-12-24, 17:00 in Central Europe.
  std::ostringstream out;
  // False because two of gate's programs fail, the missing default and the bad text, though hall's
  // both load.
  EXPECT_FALSE(service::check_plans(out, at("2026-12-24 16:00")));
  // The reason the text is refused is the notation's; here, its place.
  std::string report = out.str();
  const std::string bad = d + "/bad.txt:1:2: ";
  // Replaces what stands between the place and the end of the line. If the place is not found the
  // report stays as it is, and the comparison below fails showing all of it.
  if (const size_t at = report.find(bad); at != std::string::npos)
    report.replace(at + bad.size(), report.find('\n', at) - at - bad.size(), "XXX");
  EXPECT_EQ(report,
            "board door, port COM1\n"
            "  shows nothing: it has no program and no schedule\n"
            "board gate, port /dev/ttyUSB7\n"
            "  shows now: the default program: " +
                d +
                "/nowhere.txt, which does not load:\n"
                "    Cannot read " +
                d +
                "/nowhere.txt: No such file or directory.\n"
                "  next change: 2026-12-25 17:30 CET, to the entry of line 20: " +
                d +
                "/open.txt\n"
                "  the entry of line 14: " +
                d +
                "/bad.txt, which does not load:\n"
                "    " +
                d +
                "/bad.txt:1:2: XXX\n"
                "board hall, port COM2\n"
                "  shows now: the default program: " +
                d +
                "/open.txt, a readable text of 4 bytes\n"
                "  next change: 2026-12-24 18:00 CET, to the entry of line 9: " +
                d +
                "/closed.$$$\n"
                "code file: " +
                d + "/code\n");

  // Once the programs load, the report is true; a schedule's own program
  // and the code file where [serve] names none.
  lnk::plans.erase("gate");
  // With no code_file set, the report falls back on CREDENTIALS_DIRECTORY, which the two cases
  // leave unset and set.
  lnk::serve.code_file.clear();
  struct case_ {
    const char* credentials;  // CREDENTIALS_DIRECTORY; nullptr: not set
    const char* code_line;
  } cases[] = {
      {nullptr,
       "code file: none: [serve] names no code_file, and CREDENTIALS_DIRECTORY is not "
       "set\n"},
      {"/run/credentials/tablo.service",
       "code file: /run/credentials/tablo.service/code (the service's credential; [serve] names "
       "no code_file)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials ? c.credentials : "-");
    // Made anew in each pass, so one case's value does not reach the next.
    env_var creds("CREDENTIALS_DIRECTORY", c.credentials);
    std::ostringstream now;
    // Thursday 18:00 CET.
    EXPECT_TRUE(service::check_plans(now, at("2026-12-24 17:00")));
    // Gate is still a board but its plan is gone, so it now reads like door. Hall's window has
    // just opened and ends at 09:00 on Friday, when the default returns.
    EXPECT_EQ(now.str(),
              "board door, port COM1\n"
              "  shows nothing: it has no program and no schedule\n"
              "board gate, port /dev/ttyUSB7\n"
              "  shows nothing: it has no program and no schedule\n"
              "board hall, port COM2\n"
              "  shows now: the entry of line 9: " +
                  d +
                  "/closed.$$$, a program file of 4 bytes\n"
                  "  next change: 2026-12-25 09:00 CET, to the default program: " +
                  d + "/open.txt\n" + c.code_line);
  }
}

}  // namespace
