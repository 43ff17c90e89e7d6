/*
 * Turns key names and letters into key codes. by_name tries the fixed table first, then Ctrl- or
 * Alt- with one letter, then Shift-F, and ends at 0. A letter after a prefix may have either case;
 * the rest must match exactly.
 */
#include "host/keys.h"

#include <array>
#include <utility>

namespace key {

namespace {

// Scan codes of the letter keys A..Z on a PC keyboard.
constexpr std::array<int, 26> letter_scans = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                              49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

constexpr std::pair<std::string_view, int> named_keys[] = {
    {"F1", f1},           {"F2", f2},           {"F3", f3},
    {"F4", f4},           {"F5", f5},           {"F6", f6},
    {"F7", f7},           {"F8", f8},           {"F9", f9},
    {"F10", f10},         {"F11", f11},         {"F12", f12},
    {"Esc", esc},         {"Enter", enter},     {"Backspace", backspace},
    {"Tab", tab},         {"Ins", ins},         {"Del", del},
    {"Home", home},       {"End", end},         {"PgUp", pgup},
    {"PgDn", pgdn},       {"Up", up},           {"Down", down},
    {"Left", left},       {"Right", right},     {"Alt-X", alt_x},
    {"Ctrl-D", ctrl_d},   {"Ctrl-F7", ctrl_f7}, {"Ctrl-F8", ctrl_f8},
    {"Ctrl-F9", ctrl_f9}, {"Close", close},     {"Shift-Ins", shift_ins},
};

int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

}  // namespace

int letter_scan(char letter) {
  int i = letter_index(letter);
  return i < 0 ? 0 : letter_scans[i];
}

int by_name(std::string_view name) {
  for (auto [n, code] : named_keys)
    if (n == name) return code;
  // The size check keeps name[5] in range. Ctrl-C has index 2, so its code is 3.
  if (name.size() == 6 && name.starts_with("Ctrl-") && letter_index(name[5]) >= 0)
    return letter_index(name[5]) + 1;
  // Alt-Q gives 256 + 16 = 272.
  if (name.size() == 5 && name.starts_with("Alt-") && letter_index(name[4]) >= 0)
    return ext + letter_scan(name[4]);
  // Shift with F1 to F10: the PC's scan codes 84 to 93.
  if (name.starts_with("Shift-F")) {
    // Shift-F7 looks up F7 in the table, 6 above f1, so the code is 256 + 84 + 6 = 346, the value
    // of shift_f7. F11 and F12 fail the range test and give 0.
    const int f = by_name(name.substr(6));
    if (f >= f1 && f <= f10) return ext + 84 + (f - f1);
  }
  return 0;
}

}  // namespace key
