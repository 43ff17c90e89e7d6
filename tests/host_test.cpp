#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/keys.h"
#include "host/script.h"
#include "host/wall_clock.h"

namespace {

TEST(host, key_names_give_the_system_codes) {
  struct case_ {
    const char* name;
    int code;
  } cases[] = {
      {"F1", 315},
      {"F2", 316},
      {"F5", 319},
      {"F6", 320},
      {"F7", 321},
      {"F8", 322},
      {"F9", 323},
      {"F10", 324},
      {"F11", 389},
      {"F12", 390},
      {"Esc", 27},
      {"Enter", 13},
      {"Backspace", 8},
      {"Tab", 9},
      {"Ins", 338},
      {"Del", 339},
      {"Home", 327},
      {"End", 335},
      {"PgUp", 329},
      {"PgDn", 337},
      {"Up", 328},
      {"Down", 336},
      {"Left", 331},
      {"Right", 333},
      {"Alt-X", 301},
      {"Ctrl-D", 4},
      {"Ctrl-F7", 356},
      {"Ctrl-F8", 357},
      {"Ctrl-F9", 358},
      {"Ctrl-A", 1},
      {"Ctrl-z", 26},
      {"Alt-Q", 272},
      {"Alt-A", 286},
      {"Alt-M", 306},
      {"F13", 0},
      {"esc", 0},
      {"Ctrl-", 0},
      {"Alt-1", 0},
      {"Ctrl-AB", 0},
      {"", 0},
      {"Shift-Ins", key::shift_ins},
      {"Ctrl-V", 22},
      {"Ctrl-C", 3},
      {"Ctrl-Y", 25},
      {"Shift-F1", 340},
      {"Shift-F7", 346},
      {"Shift-F10", 349},
      {"Shift-F11", 0},
      {"Shift-F", 0},
      {"Shift-Esc", 0},
      {"Alt-D", 288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key::by_name(c.name), c.code);
  }
}

TEST(host, script_parses_keys_text_and_waits) {
  std::vector<host::script_key> keys;
  std::string error;
  ASSERT_TRUE(
      host::parse_script(R"(F2 wait:100 "Aб" wait:5 wait:7 Esc "a\"b\\" wait:30)", keys, error))
      << error;
  std::vector<host::script_key> want = {{316, 0}, {'A', 100}, {0xA1, 0}, {27, 12}, {'a', 0},
                                        {'"', 0}, {'b', 0},   {'\\', 0}, {0, 30}};
  EXPECT_EQ(keys, want);
}

// clip:"TEXT" puts TEXT on the headless host's clipboard when the program
// comes to read the key after it, not before the key ahead of it is done.
TEST(host, script_sets_the_clipboard_in_its_place) {
  std::vector<host::script_key> keys;
  std::string error;
  ASSERT_TRUE(host::parse_script(R"(wait:10 clip:"a\nb\t\"ё\"" Ctrl-V clip:"" F1)", keys, error))
      << error;
  const std::vector<host::script_key> want = {host::script_key::clipboard("a\nb\t\"ё\""),
                                              {22, 10},
                                              host::script_key::clipboard(""),
                                              {315, 0}};
  EXPECT_EQ(keys, want);
  EXPECT_FALSE(host::parse_script("clip:\"open", keys, error));

  host::Headless hh;
  hh.clip = "before";
  hh.script(want);
  EXPECT_EQ(hh.take_key(), 22);
  EXPECT_EQ(hh.clip, "a\nb\t\"ё\"") << "set before the key after it";
  EXPECT_FALSE(hh.key_waiting());
  EXPECT_EQ(hh.clip, "a\nb\t\"ё\"") << "the key read is not done yet";
  hh.drop_typeahead();
  EXPECT_TRUE(hh.key_waiting());
  EXPECT_EQ(hh.clip, "");
  EXPECT_EQ(hh.take_key(), 315);
}

TEST(host, script_refuses_what_it_does_not_know) {
  // Waits adding up past what a key's wait holds are refused too.
  const char* bad[] = {"F1 Foo",
                       "wait:",
                       "wait:-5",
                       "wait:12x",
                       "\"open",
                       "\"€\"",
                       "wait:2147483647 wait:1 F1",
                       "wait:99999999999"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    std::vector<host::script_key> keys;
    std::string error;
    EXPECT_FALSE(host::parse_script(s, keys, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(host, script_key_falls_due_after_the_one_before_was_read_and_its_wait) {
  host::Headless hh;
  hh.script({{'a', 0}, {'b', 50}});
  EXPECT_TRUE(hh.key_waiting());
  EXPECT_EQ(hh.take_key(), 'a');
  // Until the read is finished nothing more is waiting, so dropping the
  // type-ahead cannot eat the next script key.
  EXPECT_FALSE(hh.key_waiting());
  hh.drop_typeahead();
  EXPECT_FALSE(hh.key_waiting());
  hh.sleep_until(49);
  EXPECT_FALSE(hh.key_waiting());
  hh.sleep_until(50);
  EXPECT_TRUE(hh.key_waiting());
  EXPECT_EQ(hh.take_key(), 'b');
  hh.drop_typeahead();
  EXPECT_THROW(hh.take_key(), host::script_end);
}

TEST(host, blocking_read_moves_the_virtual_clock_to_the_key) {
  host::Headless hh;
  hh.script({{'a', 300}, {0, 40}});
  EXPECT_EQ(hh.take_key(), 'a');
  EXPECT_EQ(hh.now_ms(), 300);
  hh.drop_typeahead();
  EXPECT_THROW(hh.take_key(), host::script_end);
  EXPECT_EQ(hh.now_ms(), 340);
}

TEST(host, typed_keys_are_type_ahead) {
  host::Headless hh;
  hh.press('x');
  hh.press('y');
  EXPECT_TRUE(hh.key_waiting());
  EXPECT_EQ(hh.take_key(), 'x');
  hh.drop_typeahead();
  EXPECT_FALSE(hh.key_waiting());
}

TEST(host, a_close_request_is_no_type_ahead) {
  host::Headless hh;
  hh.press('x');
  hh.press(key::close);
  hh.press('y');
  EXPECT_EQ(hh.take_key(), 'x');
  hh.drop_typeahead();
  ASSERT_TRUE(hh.key_waiting());
  EXPECT_EQ(hh.take_key(), key::close);
  std::vector<host::script_key> keys;
  std::string error;
  ASSERT_TRUE(host::parse_script("Close", keys, error)) << error;
  EXPECT_EQ(keys, (std::vector<host::script_key>{{key::close, 0}}));
}

}  // namespace

// ----- the wall clock -----

// Local times under a zone with summer time (central Europe's rule, as a TZ
// string, so no zone database is needed): the offset before, during and after
// each change, and a zone set anew counts.
TEST(host, local_times_follow_the_zone_and_its_summer_time) {
  const char* was = std::getenv("TZ");
  const std::string old = was ? was : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  host::reload_zone();
  struct row {
    int64_t utc_s;
    int hour, minute, offset_h;
    bool summer;
  };
  // 2026-03-29 01:00 UTC is 03:00 summer time; 2026-10-25 01:00 UTC is
  // 02:00 winter time again.
  const row rows[] = {
      {1774745940, 1, 59, 1, false},  // 2026-03-29 00:59 UTC
      {1774746000, 3, 0, 2, true},    // 01:00 UTC
      {1792889940, 2, 59, 2, true},   // 2026-10-25 00:59 UTC
      {1792890000, 2, 0, 1, false},   // 01:00 UTC: 02:00 once more
  };
  for (const row& r : rows) {
    const host::local_time l = host::to_local(r.utc_s * 1000);
    EXPECT_EQ(l.hour, r.hour) << r.utc_s;
    EXPECT_EQ(l.minute, r.minute) << r.utc_s;
    EXPECT_EQ(l.utc_offset_s, r.offset_h * 3600) << r.utc_s;
    EXPECT_EQ(l.summer, r.summer) << r.utc_s;
  }
  const host::local_time sunday = host::to_local(int64_t{1774745940} * 1000);
  EXPECT_EQ(sunday.weekday, 6);
  EXPECT_EQ(sunday.year, 2026);
  EXPECT_EQ(sunday.month, 3);
  EXPECT_EQ(sunday.day, 29);
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(host::to_local(int64_t{1774746000} * 1000).hour, 1);
  // Before the epoch, a time still falls in its own second.
  EXPECT_EQ(host::to_local(-1).second, 59);
  if (was)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  host::reload_zone();
}

// The headless wall clock: real until set, then moving with the virtual
// clock; a set or a suspend tells the clock set event once, and neither
// moves the virtual clock.
TEST(host, the_headless_wall_clock_is_set_and_jumps_as_the_tests_say) {
  host::Headless h;
  const int64_t real = host::real_wall_ms();
  EXPECT_LE(std::abs(h.wall_ms() - real), 60'000);
  const int fd = h.clock_set_fd();
  ASSERT_GE(fd, 0);
  auto readable = [&] {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  h.set_wall(1'000'000, false);
  EXPECT_FALSE(readable());
  EXPECT_FALSE(h.take_clock_set());
  h.sleep_until(500);
  EXPECT_EQ(h.wall_ms(), 1'000'500);
  h.suspend(3'600'000);
  EXPECT_EQ(h.now_ms(), 500);
  EXPECT_EQ(h.wall_ms(), 4'600'500);
  EXPECT_TRUE(readable());
  EXPECT_TRUE(h.take_clock_set());
  EXPECT_FALSE(readable());
  EXPECT_FALSE(h.take_clock_set());
  h.set_wall(0);
  EXPECT_TRUE(h.take_clock_set());
  EXPECT_EQ(h.wall_ms(), 0);
}

// The real watch arms its timer; nothing set the clock since.
TEST(host, the_clock_set_watch_is_armed_and_quiet) {
  host::clock_set_watch w;
  ASSERT_GE(w.fd(), 0);
  EXPECT_FALSE(w.take());
  pollfd p{w.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}
