// The keys this program adds to the system's own, in one table: where each
// acts, what it does and why it is that key. The main loop dispatches its
// keys by it and the F12 lists name them from it; a key is added here
// first, and only one that no screen of the system, and no common desktop
// (GNOME, KDE Plasma, Xfce, Cinnamon, MATE), takes already: the desktops'
// default keys are in tests/data/desktop_keys.tsv, read from their Debian
// packages by scripts/desktop-keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/keys.h"

namespace app {

// Where a key we added acts.
enum class key_place : uint8_t {
  window = 0,   // on every screen, taken by the window before the system reads it
  every,        // on every screen that lists its keys
  main_screen,  // on the main screen
  editor,       // in the editor
};

// What a key we added does.
enum class key_work : uint8_t {
  full_screen = 0,
  key_help,       // the screen's keys
  choose_device,  // the device behind the port chosen
  undo,
  redo,
  copy,   // the marked block onto the desktop's clipboard
  paste,  // the clipboard's text at the cursor
  page,   // a page of rows up or down
  // A block command's second key, for the desktops that take its own
  // (block_key):
  mark_block,    // marking a block, and ending the marking
  delete_block,  // the marked block deleted
  copy_block,    // the marked block copied to the cursor
  unmark_block,  // the block unmarked
};

struct added_key {
  int code;               // its key code
  std::string_view name;  // as the key lists, the help and the manual name it
  key_place place;
  key_work work;
  std::string_view does;  // its line in the F12 lists (UTF-8); empty: not listed there
  std::string_view why;   // why this key
};

inline constexpr added_key added_keys[] = {
    {key::f9, "F9", key_place::main_screen, key_work::choose_device, "устройство для COM",
     "beside F10, which switches COM1 and COM2; plain F9 does nothing on any screen of the "
     "system (Ctrl-F9 is the editor's unmark), and the desktops bind the function keys only "
     "with Alt, Ctrl or Super"},
    {key::f11, "F11", key_place::window, key_work::full_screen, "весь экран",
     "the desktop's own full-screen key (browsers, terminals, file managers)"},
    {key::ext + 28, "Alt-Enter", key_place::window, key_work::full_screen, "",
     "the full-screen key of DOS programs in a window and of their emulators"},
    {key::f12, "F12", key_place::every, key_work::key_help, "эта подсказка",
     "the last function key free: F1, the desktops' help, is the system's file menu"},
    {key::ctrl_z, "Ctrl-Z", key_place::editor, key_work::undo, "отменить",
     "the desktop's undo; the system's Ctrl keys are Ctrl-D and Ctrl-F7 to Ctrl-F9"},
    {key::ctrl_y, "Ctrl-Y", key_place::editor, key_work::redo, "повторить",
     "the desktop's redo beside its undo"},
    {key::ctrl_c, "Ctrl-C", key_place::editor, key_work::copy, "блок в буфер обмена",
     "the desktop's copy (the system ignores Ctrl-C as an interrupt)"},
    {key::ctrl_v, "Ctrl-V", key_place::editor, key_work::paste, "вставить из буфера",
     "the desktop's paste"},
    {key::shift_ins, "Shift-Ins", key_place::editor, key_work::paste, "вставить из буфера",
     "the PC's paste of old, beside Ins, which switches the typing mode"},
    {key::pgup, "PgUp", key_place::editor, key_work::page, "на 31 строку вверх",
     "the PC's page keys"},
    {key::pgdn, "PgDn", key_place::editor, key_work::page, "на 31 строку вниз",
     "the PC's page keys"},
    {key::shift_f7, "Shift-F7", key_place::editor, key_work::mark_block, "отметить блок",
     "Ctrl-F7's key with Shift: Xfce (workspace 7) and Plasma (present windows) take Ctrl-F7, "
     "and Alt-F7 moves the window on GNOME, MATE and Xfce; no desktop takes Shift-F7 to "
     "Shift-F9, and no screen of the system reads them"},
    {key::alt_d, "Alt-D", key_place::editor, key_work::delete_block, "удалить блок",
     "Ctrl-D's letter with Alt, as Shift-D types a D: no desktop takes Alt-D (Ctrl-Alt-D on "
     "MATE and Xfce and Super-D on Plasma show the desktop), and the editor reads no Alt key; "
     "Ctrl-D itself reaches the program everywhere, the second key keeps the four alike"},
    {key::shift_f8, "Shift-F8", key_place::editor, key_work::copy_block, "копировать блок",
     "Ctrl-F8's key with Shift: Xfce (workspace 8) and Plasma (desktop grid) take Ctrl-F8, "
     "and Alt-F8 resizes the window on GNOME, MATE and Xfce"},
    {key::shift_f9, "Shift-F9", key_place::editor, key_work::unmark_block, "снять отметку",
     "Ctrl-F9's key with Shift: Xfce (workspace 9) and Plasma (present windows) take Ctrl-F9, "
     "and Alt-F9 minimises the window on MATE and Xfce"},
};

// The key we added with code that acts on place (a window key and an
// every key act on every screen); nullptr when there is none.
constexpr const added_key* added_key_on(key_place place, int code) {
  for (const added_key& k : added_keys)
    if (k.code == code &&
        (k.place == place || k.place == key_place::window || k.place == key_place::every))
      return &k;
  return nullptr;
}

// The first key we added that does work; nullptr when there is none.
constexpr const added_key* added_for(key_work work) {
  for (const added_key& k : added_keys)
    if (k.work == work) return &k;
  return nullptr;
}

// The editor's key, and the marking's, that code stands for: a block
// command's own key for its second key, any other code as it is.
constexpr int block_key(int code) {
  const added_key* k = added_key_on(key_place::editor, code);
  switch (k ? k->work : key_work::full_screen) {
    case key_work::mark_block:
      return key::ctrl_f7;
    case key_work::delete_block:
      return key::ctrl_d;
    case key_work::copy_block:
      return key::ctrl_f8;
    case key_work::unmark_block:
      return key::ctrl_f9;
    default:
      return code;
  }
}

// One of a screen's own keys, for its F12 list.
struct key_line {
  int code;
  std::string_view name;
  std::string_view does;  // UTF-8
};

// The F12 list of place in CP866: its own keys and the keys we added that
// act there and are listed, each its name padded to name_width and what it
// does; the function keys in the order of their numbers, then the others,
// each kind in the order given.
std::vector<std::string> key_list(std::span<const key_line> own, key_place place,
                                  size_t name_width);

}  // namespace app
