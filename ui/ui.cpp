#include "ui/ui.h"

#include <iostream>

#include "host/host.h"
#include "host/keys.h"

namespace app {

ui_state ui;

namespace {

int take_one() {
  if (ui.before_key) ui.before_key();
  gfx::show();
  auto& h = host::current();
  int code = h.take_key();
  h.drop_typeahead();
  return code;
}

}  // namespace

int wait_key() {
  if (ui.closing) return key::close;
  const int code = take_one();
  if (code == key::close) ui.closing = true;
  return code;
}

int inkey() {
  if (ui.closing) return key::close;
  return host::current().key_waiting() ? wait_key() : 0;
}

int wait_answer() {
  for (;;) {
    const int code = take_one();
    if (code != key::close) return code;
    ui.closing = true;  // kept for the screens that come after the answer
  }
}

void close_taken() { ui.closing = false; }

// A box is seen: what was typed before it appeared (during an exchange with
// the board, say) is dropped, and only a key pressed after closes it. A key
// press is one code on our hosts, so taking it whole is taking one key.
int wait_press() {
  drop_typeahead();
  return wait_key();
}

void drop_typeahead() { host::current().drop_typeahead(); }

void report(const std::string& line) {
  std::ostream& out = ui.err ? *ui.err : std::cerr;
  out << line << "\n" << std::flush;
}

void beep() { host::current().click(); }

void fade_to_black() {
  gfx::sdelay(1);
  gfx::palget(ui.tmp_pal.data(), 0, 255);
  gfx::palioauto(ui.tmp_pal.data(), 0, 255, -5);
}

void fade_to_white() {
  gfx::sdelay(1);
  gfx::palioauto(ui.tmp_pal.data(), 0, 255, 5);
}

}  // namespace app
