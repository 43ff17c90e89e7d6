// The system's key codes: an ordinary key gives its character code, an
// extended key 256 + its PC scan code.
#pragma once

#include <string_view>

namespace key {

constexpr int ext = 256;

constexpr int ctrl_c = 3;
constexpr int ctrl_d = 4;
constexpr int backspace = 8;
constexpr int tab = 9;
constexpr int enter = 13;
constexpr int ctrl_v = 22;
constexpr int ctrl_y = 25;
constexpr int ctrl_z = 26;
constexpr int esc = 27;

constexpr int f1 = ext + 59;
constexpr int f2 = ext + 60;
constexpr int f3 = ext + 61;
constexpr int f4 = ext + 62;
constexpr int f5 = ext + 63;
constexpr int f6 = ext + 64;
constexpr int f7 = ext + 65;
constexpr int f8 = ext + 66;
constexpr int f9 = ext + 67;
constexpr int f10 = ext + 68;
constexpr int f11 = ext + 133;
constexpr int f12 = ext + 134;
constexpr int alt_x = ext + 45;
constexpr int home = ext + 71;
constexpr int up = ext + 72;
constexpr int pgup = ext + 73;
constexpr int left = ext + 75;
constexpr int right = ext + 77;
constexpr int end = ext + 79;
constexpr int down = ext + 80;
constexpr int pgdn = ext + 81;
constexpr int ins = ext + 82;
constexpr int del = ext + 83;
constexpr int ctrl_f7 = ext + 100;
constexpr int ctrl_f8 = ext + 101;
constexpr int ctrl_f9 = ext + 102;
// The block commands' second keys (ui/added_keys.h), as the PC gives them.
constexpr int shift_f7 = ext + 90;
constexpr int shift_f8 = ext + 91;
constexpr int shift_f9 = ext + 92;
constexpr int alt_d = ext + 32;
// Shift-Ins: the PC's keyboard gives it the code of Ins, which toggles the
// typing mode; the system tells it apart by a code of its own, above the
// scan codes.
constexpr int shift_ins = ext + 200;
// The window's close request: no key of the keyboard (above every extended
// key), and no character.
constexpr int close = 2 * ext;
// A press of a mouse button or a turn of its wheel: no key either, given
// only to the readers that take the mouse (host::Host::take_input).
constexpr int mouse = 2 * ext + 1;

// PC scan code of a Latin letter key ('A'..'Z' or 'a'..'z'); 0 for anything else.
int letter_scan(char letter);

// The key code a script name stands for ("F1", "Esc", "Ctrl-D", "Alt-Q",
// "Shift-F7", ...);
// 0 when the name is unknown. Names are matched exactly as written in the
// list of the scripted run.
int by_name(std::string_view name);

}  // namespace key
