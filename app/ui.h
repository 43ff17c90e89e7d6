// The input and feedback routines every dialog uses: the two key readers,
// the speaker signal and the palette fades.
#pragma once

#include "gfx/kit.h"

namespace app {

struct ui_state {
  gfx::Palette tmp_pal{};  // the palette saved by fade_to_black, faded back in by fade_to_white
};
extern ui_state ui;

// Waits for a key and returns its code (a character code, or 256 + scan
// code); every key typed ahead of it is dropped. The screen is shown first.
int wait_key();
// The same without waiting: 0 when no key is waiting.
int inkey();
// The key wait of a message box: one whole key press, nothing of it left behind.
int wait_press();
// Drops every key typed ahead.
void drop_typeahead();

// The speaker signal.
void beep();

// Fades the palette out, saving it; fades the saved palette back in.
void fade_to_black();
void fade_to_white();

}  // namespace app
