/*
 * Sets the window's title and offers the marked block from a key-wait hook that a scoped object
 * installs, with desk carrying the last offer between calls.
 */
#include "shell/desktop.h"

#include "board/fonts.h"
#include "board/icon.h"
#include "editor/clipboard.h"
#include "files/core/file_state.h"
#include "files/core/title.h"
#include "host/host.h"
#include "ui/ui.h"

namespace app {

desktop_state desk;

void tell_desktop() {
  host::Host& h = host::current();
  h.set_title(files::window_title(files::fst));
  const std::string bytes = editor::marked_bytes();
  if (bytes.empty()) {
    // The old text stays in primary but no longer counts, so marking the same block again offers
    // it anew.
    desk.offered = false;
    return;
  }
  std::string text = editor::selection_text(bytes);
  if (desk.offered && text == desk.primary) return;
  h.set_primary(text);
  desk.offered = true;
  desk.primary = std::move(text);
}

void show_icon() {
  host::current().set_icon(icon::window_icon(icon::bytes_of(board::fonts.font[icon::font_number])));
}

telling_desktop::telling_desktop() : saved_(ui.before_key) {
  desk = {};
  ui.before_key = tell_desktop;
}

// Nested objects must end in reverse order, or an outdated hook comes back.
telling_desktop::~telling_desktop() { ui.before_key = saved_; }

}  // namespace app
