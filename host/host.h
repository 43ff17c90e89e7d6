// The one seam between the system and the machine: the screen, the keyboard,
// the clocks and the speaker. The SDL host drives a real window; the headless
// host runs on a virtual clock for tests and scripted runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/l10n.h"

struct pollfd;

namespace gfx {
struct Frame;
}

namespace host {

// A square picture for the window's icon: size_px x size_px pixels, each 4
// bytes as red, green, blue and alpha, row by row from the top.
struct icon_image {
  int size_px = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const icon_image&) const = default;
};

// A press of a mouse button, or a turn of its wheel, over the picture.
struct mouse_event {
  int x = 0, y = 0;  // the pointer, in pixels of the 640 x 480 screen
  int button = 0;    // 1 left, 2 middle, 3 right; 0 for the wheel
  int clicks = 0;    // 1 for a single press, 2 for the second of a double click, ...
  int wheel = 0;     // wheel steps: above 0 away from the operator (up), below 0 towards
  bool operator==(const mouse_event&) const = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Machine checks made at start-up.
  virtual int cpu_class() = 0;     // 386 or more
  virtual int video_family() = 0;  // 0: no display the system can use
  // What start-up says when video_family() is 0.
  virtual const char* no_video() { return l10n::mark("Video card not supported."); }
  virtual int video_memory_kb() = 0;  // at least 512 needed
  virtual bool open_screen() = 0;     // the 640 x 480 screen; false when it cannot be made
  virtual void close_screen() = 0;    // gives back what was there before open_screen

  // Shows the frame with its palette.
  virtual void present(const gfx::Frame& frame) = 0;
  // The speaker signal; returns at once.
  virtual void click() = 0;

  // Keyboard. A key code is a character code (1..255) or 256 + PC scan code.
  virtual bool key_waiting() = 0;
  // Takes the next key, blocking until there is one.
  virtual int take_key() = 0;
  // Drops the keys typed ahead, and the mouse's presses and turns with them;
  // the key reader calls it right after taking one.
  virtual void drop_typeahead() = 0;

  // The mouse, for the readers that take it. Its presses and turns over the
  // picture are queued with the keys, in the order they came; key_waiting
  // and take_key pass over them, so a reader of keys alone never sees one.
  // Takes the next key or mouse event, blocking until there is one: a key
  // code, or key::mouse with the event in m.
  virtual int take_input(mouse_event& m) {
    (void)m;
    return take_key();
  }

  // Milliseconds on the host's clock.
  virtual int64_t now_ms() = 0;
  // Blocks until the clock reads t_ms (keys arriving meanwhile are kept).
  virtual void sleep_until(int64_t t_ms) = 0;

  // The wall clock: milliseconds since 1970-01-01 00:00 UTC. It may be set
  // (NTP, the operator) and jumps after a suspend, while now_ms() runs on.
  // Local times are the process's zone (TZ, else /etc/localtime), through
  // host/wall_clock.h.
  virtual int64_t wall_ms();
  // A descriptor that becomes readable when the wall clock was set or jumped
  // (a suspend ended, NTP stepped it, the zone changed); -1 for none. Once it
  // is readable, take_clock_set() reads the event and arms it again.
  virtual int clock_set_fd() { return -1; }
  // Whether the wall clock was set since the last call; never blocks.
  virtual bool take_clock_set() { return false; }

  // Waits until the clock reads until_ms or one of the n descriptors at fds
  // is ready, whichever comes first, as poll() does (revents filled in); the
  // number ready. This one looks at the descriptors without waiting and,
  // when none is ready, sleeps until until_ms: on the headless host the
  // virtual clock is there at once. A host of real time waits in poll().
  virtual int wait_on(pollfd* fds, size_t n, int64_t until_ms);

  // While the system waits outside the host (on the board's line), the host's
  // own events still count: the descriptor that becomes readable when some
  // arrive (the window's display connection; -1 for none), and the handling
  // of what has arrived (the window redrawn, keys and a close request
  // queued). pump() may be called at any time and does not block.
  virtual int event_fd() { return -1; }
  virtual void pump() {}

  // The desktop's clipboard, as UTF-8 text: what it holds (empty when it
  // holds no text), and putting text there.
  virtual std::string clipboard() = 0;
  virtual void set_clipboard(const std::string& utf8) = 0;

  // What the desktop shows of the program around its frame; a host without
  // a window keeps none of it. The window's title, as UTF-8 (a title the
  // window shows already costs nothing, so it may be given at every key).
  virtual void set_title(const std::string& utf8) { (void)utf8; }
  // The window's icon, in one or more sizes: the desktop takes the size it
  // needs.
  virtual void set_icon(const std::vector<icon_image>& images) { (void)images; }
  // The PRIMARY selection, as UTF-8: what a middle click pastes into another
  // program. The text stays offered until another program takes the
  // selection or the host offers new text.
  virtual void set_primary(const std::string& utf8) { (void)utf8; }
};

// The host the system runs on, one for each thread: set by the entry point
// (or a test) before use, and by a thread that runs an exchange of its own
// (the command line writes several boards at once, each on a thread with a
// host of its own). A thread starts with none.
Host& current();
void set_current(Host* h);
// The host set on this thread, or nullptr when none is.
Host* current_or_null();

}  // namespace host
