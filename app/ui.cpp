#include "app/ui.h"

#include "host/host.h"

namespace app {

ui_state ui;

int wait_key() {
  gfx::show();
  auto& h = host::current();
  int code = h.take_key();
  h.drop_typeahead();
  return code;
}

int inkey() { return host::current().key_waiting() ? wait_key() : 0; }

// A key press is one code on our hosts, so taking it whole is taking one key.
int wait_press() { return wait_key(); }

void drop_typeahead() { host::current().drop_typeahead(); }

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
