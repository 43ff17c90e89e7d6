#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless.h"
#include "host/keys.h"
#include "host/script.h"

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
