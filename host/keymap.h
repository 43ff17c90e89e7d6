// Physical key presses to the system's key codes, the way a PC keyboard and
// its BIOS give them. Keys are named by their USB HID usage, which does not
// depend on the keyboard layout, so Ctrl-D is Ctrl-D under any layout.
#pragma once

namespace key {

// Modifier keys held with a key.
struct mods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool num_lock = false;
};

// The key code of a press of the key with this HID usage, or 0 when the key
// gives no code by itself: a printable key without Ctrl or Alt (its character
// comes as text, in whatever layout), a keypad digit while it types digits, a
// modifier alone, a key the PC keyboard has no code for. Alt counts before
// Ctrl, Ctrl before Shift.
int translate(int hid_usage, mods m);

}  // namespace key
