// What the desktop around the window shows of the program: the window's
// title (the current file, and whether it holds unsaved changes), its icon,
// and the marked block as the PRIMARY selection, which a middle click pastes
// into another program.
#pragma once

#include <string>

namespace app {

struct desktop_state {
  bool offered = false;  // the block marked at the last look has been offered as PRIMARY
  std::string primary;   // the text offered for it
};
extern desktop_state desk;

// Brings the title and the selection up to date with the program; the key
// readers call it before every key wait while the program runs. A block is
// offered from the moment its marking starts, and again whenever its text
// changes (it grows, or a key changes its bytes); the same text is not
// offered twice, so a selection another program has taken since stays
// theirs. An unmarked block leaves the selection as it is, as other
// programs do: the text stays there to be pasted until another is offered.
void tell_desktop();

// Puts the icon on the window, drawn from the board font it is made of.
void show_icon();

// While it lives, tell_desktop runs before every key wait; from a fresh
// state, and not at all once it is gone.
class telling_desktop {
 public:
  telling_desktop();
  ~telling_desktop();
  telling_desktop(const telling_desktop&) = delete;
  telling_desktop& operator=(const telling_desktop&) = delete;

 private:
  void (*saved_)();
};

}  // namespace app
