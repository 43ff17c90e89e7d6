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
  ui.wheel = 0;
  if (ui.closing) return key::close;
  const int code = take_one();
  if (code == key::close) ui.closing = true;
  return code;
}

int wait_input(host::mouse_event& m) {
  if (ui.closing) return key::close;
  // A turn of several steps gives its arrows one by one.
  if (ui.wheel != 0) {
    const int step = ui.wheel > 0 ? 1 : -1;
    ui.wheel -= step;
    return step > 0 ? key::up : key::down;
  }
  for (;;) {
    if (ui.before_key) ui.before_key();
    gfx::show();
    auto& h = host::current();
    const int code = h.take_input(m);
    h.drop_typeahead();
    if (code == key::close) ui.closing = true;
    if (code != key::mouse) return code;
    if (m.wheel != 0) {
      ui.wheel = m.wheel;
      return wait_input(m);
    }
    if (m.button == 1) return code;
  }
}

int row_at(const host::mouse_event& m, int left, int right, int top, int n, int pitch) {
  // A row's band runs from a pixel above its text to the pixel above the next.
  if (m.x < left || m.x > right || m.y < top - 1) return -1;
  const int row = (m.y - top + 1) / pitch;
  return row < n ? row : -1;
}

int inkey() {
  ui.wheel = 0;
  if (ui.closing) return key::close;
  return host::current().key_waiting() ? wait_key() : 0;
}

int wait_answer() {
  ui.wheel = 0;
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

void drop_typeahead() {
  ui.wheel = 0;
  host::current().drop_typeahead();
}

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
