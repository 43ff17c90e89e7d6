// The preview in a window of its own: the program played on the board's
// window in real time from its first item to its end, and again, for as
// long as the window stays open. Space pauses and goes on, Home starts
// again, Esc or the window's close ends it. Watching its files, it starts
// again as soon as one of them is saved, however the editor saves it.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"

namespace shell {

// What the preview plays, as its loader makes it.
struct preview_load {
  std::vector<uint8_t> program;    // without a terminating zero
  std::vector<std::string> files;  // the files it was made of, the program's own first
  std::string error;               // one line when it did not load; empty else
};

struct preview_options {
  // Loads the program anew: at a save of one of its files.
  std::function<preview_load()> load;
  bool watch = false;  // start again when a file of the program is saved
  // How long a paused preview waits at most before it looks at the keys
  // and the files again; on a real window a key or a save ends the wait at
  // once, so this only paces a host of virtual time.
  int pause_look_ms = 1000;
};

// Plays first on window (its screen open; the fonts read) until Esc or
// the window's close. The player runs on a host of its own that stands on
// window: its clock is the window's less the time paused, a frame reaches
// the window only when the board window changed, and every wait of the
// player is where the window's keys and the saves are seen. A save that
// does not load leaves the program before playing and is told on err,
// once for each different error. False, with error, when the files cannot
// be watched.
bool preview(host::Host& window, const preview_load& first, const preview_options& o,
             std::ostream& err, std::string& error);

}  // namespace shell
