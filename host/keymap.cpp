#include "host/keymap.h"

#include "host/keys.h"

namespace key {

namespace {

// An extended key code: 256 + PC scan code.
constexpr int ex(int scan) { return ext + scan; }

// The codes of one key: alone, with Shift, with Ctrl, with Alt; 0 for none.
struct row {
  int hid;
  int plain, shift, ctrl, alt;
};

// HID usages of the keys the tables do not list one by one.
constexpr int hid_a = 4, hid_z = 29;

// Keys whose codes do not depend on NumLock. A printable key gives nothing
// alone or with Shift: its character comes as text.
constexpr row keys[] = {
    // the digit row 1..9, 0; Ctrl-2 types NUL, read as extended code 3
    {30, 0, 0, 0, ex(120)},
    {31, 0, 0, ex(3), ex(121)},
    {32, 0, 0, 0, ex(122)},
    {33, 0, 0, 0, ex(123)},
    {34, 0, 0, 0, ex(124)},
    {35, 0, 0, 30, ex(125)},
    {36, 0, 0, 0, ex(126)},
    {37, 0, 0, 0, ex(127)},
    {38, 0, 0, 0, ex(128)},
    {39, 0, 0, 0, ex(129)},
    {40, enter, enter, 10, ex(28)},           // Enter
    {41, esc, esc, esc, ex(1)},               // Esc
    {42, backspace, backspace, 127, ex(14)},  // Backspace
    {43, tab, ex(15), ex(148), ex(165)},      // Tab
    {44, 0, 0, 32, 32},                       // Space
    {45, 0, 0, 31, ex(130)},                  // - _
    {46, 0, 0, 0, ex(131)},                   // = +
    {47, 0, 0, 27, ex(26)},                   // [ {
    {48, 0, 0, 29, ex(27)},                   // ] }
    {49, 0, 0, 28, ex(43)},                   // \ |
    {50, 0, 0, 28, ex(43)},                   // the same key on a 102-key keyboard
    {51, 0, 0, 0, ex(39)},                    // ; :
    {52, 0, 0, 0, ex(40)},                    // ' "
    {53, 0, 0, 0, ex(41)},                    // ` ~
    {54, 0, 0, 0, ex(51)},                    // , <
    {55, 0, 0, 0, ex(52)},                    // . >
    {56, 0, 0, 0, ex(53)},                    // / ?
    {58, f1, ex(84), ex(94), ex(104)},
    {59, f2, ex(85), ex(95), ex(105)},
    {60, f3, ex(86), ex(96), ex(106)},
    {61, f4, ex(87), ex(97), ex(107)},
    {62, f5, ex(88), ex(98), ex(108)},
    {63, f6, ex(89), ex(99), ex(109)},
    {64, f7, shift_f7, ctrl_f7, ex(110)},
    {65, f8, shift_f8, ctrl_f8, ex(111)},
    {66, f9, shift_f9, ctrl_f9, ex(112)},
    {67, f10, ex(93), ex(103), ex(113)},
    {68, f11, ex(135), ex(137), ex(139)},
    {69, f12, ex(136), ex(138), ex(140)},
    {88, enter, enter, 10, ex(166)},  // keypad Enter
};

// The grey navigation keys, and the keypad keys that double as them.
// With Shift the grey keys give their plain codes, but for Ins (paste). The
// keypad's keys take Shift as the turn of NumLock, so Shift gives them
// nothing of their own.
struct nav_row {
  int hid, keypad_hid;
  int plain, shift, ctrl, alt;
};

constexpr nav_row nav_keys[] = {
    {73, 98, ins, shift_ins, ex(146), ex(162)}, {74, 95, home, home, ex(119), ex(151)},
    {75, 97, pgup, pgup, ex(132), ex(153)},     {76, 99, del, del, ex(147), ex(163)},
    {77, 89, end, end, ex(117), ex(159)},       {78, 91, pgdn, pgdn, ex(118), ex(161)},
    {79, 94, right, right, ex(116), ex(157)},   {80, 92, left, left, ex(115), ex(155)},
    {81, 90, down, down, ex(145), ex(160)},     {82, 96, up, up, ex(141), ex(152)},
};

int pick(mods m, int plain, int shift, int ctrl, int alt) {
  return m.alt ? alt : m.ctrl ? ctrl : m.shift ? shift : plain;
}

}  // namespace

int translate(int hid, mods m) {
  if (hid >= hid_a && hid <= hid_z) {
    char letter = static_cast<char>('A' + (hid - hid_a));
    return pick(m, 0, 0, hid - hid_a + 1, ex(letter_scan(letter)));
  }
  for (const row& r : keys)
    if (r.hid == hid) return pick(m, r.plain, r.shift, r.ctrl, r.alt);
  for (const nav_row& r : nav_keys) {
    if (r.hid == hid) return pick(m, r.plain, r.shift, r.ctrl, r.alt);
    // The keypad types digits while exactly one of NumLock and Shift is on.
    if (r.keypad_hid == hid)
      return m.num_lock != m.shift ? 0 : pick(m, r.plain, r.plain, r.ctrl, r.alt);
  }
  return 0;
}

}  // namespace key
