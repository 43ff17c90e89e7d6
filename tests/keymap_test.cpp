/*
 * Checks key::translate, which turns a physical key (a HID usage) and the modifiers held with it
 * into one integer code. Most tests are tables of cases that check() runs one by one, while the
 * last test computes its expectations from where each letter sits. Plain ASCII codes stay below
 * 256, extended keys are 256 plus a PC scan code, and 0 means the key gives no code. The tests
 * share only constants, so they can run in any order.
 */
#include "host/keymap.h"

#include <gtest/gtest.h>

#include "host/keys.h"

namespace {

// USB HID keyboard usages.
enum hid : int {
  // Letters are numbered alphabetically without gaps, so the last test can reach those not listed
  // here: S is 4 + 18 = 22.
  A = 4,
  C = 6,
  D = 7,
  L = 15,
  M = 16,
  P = 19,
  Q = 20,
  V = 25,
  X = 27,
  Y = 28,
  Z = 29,
  N1 = 30,
  N9 = 38,
  // Zero comes after nine, as on the key row, so a digit's usage is not N1 plus its value.
  N0 = 39,
  Enter = 40,
  Esc = 41,
  Backspace = 42,
  Tab = 43,
  Space = 44,
  Minus = 45,
  Comma = 54,
  // F1 to F12 are consecutive, which lets the first table write F2 to F6 as F1 + 1 to F1 + 5 (59
  // to 63).
  F1 = 58,
  F7 = 64,
  F8 = 65,
  F9 = 66,
  F10 = 67,
  F11 = 68,
  F12 = 69,
  Ins = 73,
  Home = 74,
  PgUp = 75,
  Del = 76,
  End = 77,
  PgDn = 78,
  Right = 79,
  Left = 80,
  Down = 81,
  Up = 82,
  KpEnter = 88,
  Kp1 = 89,
  Kp2 = 90,
  Kp4 = 92,
  Kp5 = 93,
  Kp7 = 95,
  Kp8 = 96,
  Kp0 = 98,
  KpDot = 99,
  CapsLock = 57,
  NumLock = 83,
  LCtrl = 224,
  LShift = 225,
  LAlt = 226,
  RAlt = 230,
};

constexpr key::mods none{};
constexpr key::mods shift{.shift = true};
constexpr key::mods ctrl{.ctrl = true};
constexpr key::mods alt{.alt = true};
constexpr key::mods num{.num_lock = true};
constexpr key::mods num_shift{.shift = true, .num_lock = true};
constexpr key::mods ctrl_shift{.shift = true, .ctrl = true};
constexpr key::mods ctrl_alt{.ctrl = true, .alt = true};

struct case_ {
  const char* name;
  int hid;
  key::mods m;
  int code;
};

// EXPECT_EQ does not stop the test, so one run reports every failing row, each under its name.
void check(const case_& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(key::translate(c.hid, c.m), c.code);
}

TEST(keymap, gives_every_code_the_system_reads) {
  const case_ cases[] = {
      {"F1", F1, none, 315},      {"F2", F1 + 1, none, 316},
      {"F3", F1 + 2, none, 317},  {"F4", F1 + 3, none, 318},
      {"F5", F1 + 4, none, 319},  {"F6", F1 + 5, none, 320},
      {"F7", F7, none, 321},      {"F8", F8, none, 322},
      {"F10", F10, none, 324},    {"Alt-X", X, alt, 301},
      {"Home", Home, none, 327},  {"Up", Up, none, 328},
      {"Left", Left, none, 331},  {"Right", Right, none, 333},
      {"End", End, none, 335},    {"Down", Down, none, 336},
      {"Ins", Ins, none, 338},    {"Del", Del, none, 339},
      {"Ctrl-F7", F7, ctrl, 356}, {"Ctrl-F8", F8, ctrl, 357},
      {"Ctrl-F9", F9, ctrl, 358}, {"Enter", Enter, none, 13},
      {"Esc", Esc, none, 27},     {"Backspace", Backspace, none, 8},
      {"Ctrl-D", D, ctrl, 4},     {"Shift-Ins", Ins, shift, key::shift_ins},
      {"Ctrl-C", C, ctrl, 3},     {"Ctrl-V", V, ctrl, 22},
      {"Ctrl-Y", Y, ctrl, 25},    {"Ctrl-Z", Z, ctrl, 26},
      {"PgUp", PgUp, none, 329},  {"PgDn", PgDn, none, 337},
      {"F12", F12, none, 390},
  };
  for (const case_& c : cases) check(c);
}

// Each modifier shifts the function keys to a run of its own: Shift-F1 is 256 + 84, so Shift-F10
// is nine further, 256 + 93. Plain F11 and F12 (389, 390) do not continue from F10 at 324. With
// Ctrl and Alt both held, Alt decides.
TEST(keymap, gives_the_pc_codes_of_other_keys) {
  const case_ cases[] = {
      {"PgUp", PgUp, none, 329},
      {"PgDn", PgDn, none, 337},
      {"F9", F9, none, 323},
      {"F11", F11, none, 389},
      {"F12", F12, none, 390},
      {"Shift-F1", F1, shift, 256 + 84},
      {"Shift-F10", F10, shift, 256 + 93},
      {"Ctrl-F1", F1, ctrl, 256 + 94},
      {"Alt-F1", F1, alt, 256 + 104},
      {"Alt-F10", F10, alt, 256 + 113},
      {"Alt-A", A, alt, 286},
      {"Alt-Q", Q, alt, 256 + 16},
      {"Alt-P", P, alt, 256 + 25},
      {"Alt-L", L, alt, 256 + 38},
      {"Alt-Z", Z, alt, 256 + 44},
      {"Alt-M", M, alt, 256 + 50},
      {"Alt-1", N1, alt, 256 + 120},
      {"Alt-9", N9, alt, 256 + 128},
      {"Alt-0", N0, alt, 256 + 129},
      {"Ctrl-A", A, ctrl, 1},
      {"Ctrl-Z", Z, ctrl, 26},
      {"Ctrl-Shift-A", A, ctrl_shift, 1},
      {"Ctrl-Alt-X is Alt-X", X, ctrl_alt, 301},
      {"Ctrl-Backspace", Backspace, ctrl, 127},
      {"Ctrl-Enter", Enter, ctrl, 10},
      {"keypad Enter", KpEnter, none, 13},
      {"Shift-Enter", Enter, shift, 13},
      {"Tab", Tab, none, 9},
      {"Shift-Tab", Tab, shift, 256 + 15},
      {"Shift-Esc", Esc, shift, 27},
      {"Shift-Home", Home, shift, 327},
      {"Ctrl-Left", Left, ctrl, 256 + 115},
      {"Ctrl-Right", Right, ctrl, 256 + 116},
      {"Ctrl-End", End, ctrl, 256 + 117},
      {"Ctrl-PgDn", PgDn, ctrl, 256 + 118},
      {"Ctrl-Home", Home, ctrl, 256 + 119},
      {"Ctrl-PgUp", PgUp, ctrl, 256 + 132},
  };
  for (const case_& c : cases) check(c);
}

// Shift and NumLock cancel out: a keypad key navigates when both or neither are on, and gives 0
// when just one is, because it then types a digit. Kp8 is 328 with none or num_shift, but 0 with
// num or shift alone.
TEST(keymap, keypad_navigates_unless_it_types_digits) {
  const case_ cases[] = {
      {"KP7 as Home", Kp7, none, 327},
      {"KP8 as Up", Kp8, none, 328},
      {"KP4 as Left", Kp4, none, 331},
      {"KP2 as Down", Kp2, none, 336},
      {"KP1 as End", Kp1, none, 335},
      {"KP0 as Ins", Kp0, none, 338},
      {"KP. as Del", KpDot, none, 339},
      {"Ctrl-KP4 as Ctrl-Left", Kp4, ctrl, 256 + 115},
      {"KP5 without NumLock", Kp5, none, 0},
      {"KP8 with NumLock types 8", Kp8, num, 0},
      {"KP0 with NumLock types 0", Kp0, num, 0},
      {"Shift-KP8 without NumLock types 8", Kp8, shift, 0},
      {"Shift-KP8 with NumLock is Up", Kp8, num_shift, 328},
      {"grey Up ignores NumLock", Up, num, 328},
      {"keypad Enter ignores NumLock", KpEnter, num, 13},
  };
  for (const case_& c : cases) check(c);
}

// The last three rows keep out-of-range usages harmless: 0, 300 and -1 must all give 0, even with
// Ctrl held.
TEST(keymap, printable_keys_and_modifiers_give_nothing) {
  const case_ cases[] = {
      {"A", A, none, 0},
      {"Shift-A", A, shift, 0},
      {"X", X, none, 0},
      {"1", N1, none, 0},
      {"Shift-1", N1, shift, 0},
      {"Space", Space, none, 0},
      {"minus", Minus, none, 0},
      {"comma", Comma, shift, 0},
      {"Ctrl-1", N1, ctrl, 0},
      {"Left Ctrl", LCtrl, ctrl, 0},
      {"Left Shift", LShift, shift, 0},
      {"Left Alt", LAlt, alt, 0},
      {"Right Alt", RAlt, alt, 0},
      {"CapsLock", CapsLock, none, 0},
      {"NumLock", NumLock, num, 0},
      {"no such usage", 0, none, 0},
      {"beyond the table", 300, none, 0},
      {"negative", -1, ctrl, 0},
  };
  for (const case_& c : cases) check(c);
}

TEST(keymap, letters_by_their_place_on_the_keyboard) {
  // Alt-letter codes run along the three letter rows of the PC keyboard.
  const struct row_ {
    const char* letters;
    // Scan code of the row's leftmost letter; the others follow by position, so P, tenth in its
    // row, is 16 + 9 = 25.
    int first_scan;
  } rows[] = {{"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};
  for (const row_& r : rows) {
    for (int i = 0; r.letters[i]; ++i) {
      char letter = r.letters[i];
      SCOPED_TRACE(letter);
      int usage = A + (letter - 'A');
      // For S, i is 1: Alt gives 256 + 30 + 1 = 287, and Ctrl gives its place in the alphabet, 19.
      EXPECT_EQ(key::translate(usage, alt), 256 + r.first_scan + i);
      EXPECT_EQ(key::translate(usage, ctrl), letter - 'A' + 1);
      EXPECT_EQ(key::translate(usage, none), 0);
    }
  }
}

}  // namespace
