// The input and feedback routines every dialog uses: the two key readers,
// the speaker signal and the palette fades.
#pragma once

#include <ostream>
#include <string>

#include "gfx/kit.h"
#include "host/host.h"

namespace app {

struct ui_state {
  gfx::Palette tmp_pal{};  // the palette saved by fade_to_black, faded back in by fade_to_white
  bool closing = false;    // the window's close request is on its way out to the main loop
  std::ostream* err = nullptr;  // where report writes; standard error when none
  // Called before every key wait, so that what the desktop shows of the
  // program (the window's title, the selection) follows each key's work;
  // none when nullptr.
  void (*before_key)() = nullptr;
  int wheel = 0;  // steps of a wheel's turn still to give as Up (> 0) or Down (< 0)
};
extern ui_state ui;

// Waits for a key and returns its code (a character code, or 256 + scan
// code); every key typed ahead of it is dropped (a close request is kept).
// The screen is shown first. Once the window's close request has come, it
// gives key::close at every call until the main loop takes the request, so
// that each open screen leaves by its own way out, one after the other.
int wait_key();
// The same without waiting: 0 when no key is waiting.
int inkey();
// The key read of a screen that takes the mouse too (the main screen, the
// editor, the lists, menus and pickers): as wait_key, and a press of the
// left button comes as key::mouse with the event in m; a turn of the wheel
// comes as Up or Down, one for each step, as the arrow keys would. Other
// buttons are passed over. Every other reader takes keys alone: what the
// mouse does meanwhile is passed over.
int wait_input(host::mouse_event& m);
// The key read of a question that waits for its answer (the save prompt, its
// name field, the access code): it gives only the keys of the answer. A close
// request made meanwhile is kept, not taken: once the question is answered
// (or taken back), wait_key gives key::close as it would have, and the close
// goes on to the main loop.
int wait_answer();
// The main loop has taken the close request.
void close_taken();
// The key wait of a message box: one whole key press made after the box
// appeared (keys typed before are dropped), nothing of it left behind.
int wait_press();
// Drops every key typed ahead.
void drop_typeahead();

// The row under a press: n rows of pitch pixels, the first with its text at
// y top, between x left and right; -1 when the press is on none.
int row_at(const host::mouse_event& m, int left, int right, int top, int n, int pitch = 10);
// Whether a press takes what it is on, as Enter does: the second press of a
// double click. Any other press only moves there.
constexpr bool takes(const host::mouse_event& m) { return m.clicks == 2; }

// One English line about a failure, for the operator's terminal.
void report(const std::string& line);

// While it lives, report writes to err.
class reporting_to {
 public:
  explicit reporting_to(std::ostream& err) : saved_(ui.err) { ui.err = &err; }
  ~reporting_to() { ui.err = saved_; }
  reporting_to(const reporting_to&) = delete;
  reporting_to& operator=(const reporting_to&) = delete;

 private:
  std::ostream* saved_;
};

// The speaker signal.
void beep();

// Fades the palette out, saving it; fades the saved palette back in.
void fade_to_black();
void fade_to_white();

}  // namespace app
