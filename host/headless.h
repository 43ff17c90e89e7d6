// The headless host: a virtual clock that every wait advances at once, a key
// script whose keys fall due at virtual times, a hook at every present, and
// counters. Tests and the scripted run use it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/file_io.h"
#include "host/host.h"
#include "host/keys.h"

namespace host {

// One key of a script; it becomes waiting wait_ms after the key before it was
// read (or after the start, for the first). Code 0 ends the script once its
// wait has passed. Code clip_code is no key: when the program comes to read
// the next key, the clipboard holds clip from then on. Code key::mouse is the
// mouse's press or turn in mouse, waiting as a key does; a reader of keys
// alone passes over it once it is due.
struct script_key {
  static constexpr int clip_code = -1;
  script_key(int code_ = 0, int wait_ms_ = 0) : code(code_), wait_ms(wait_ms_) {}
  // The entry that puts utf8 on the clipboard.
  static script_key clipboard(std::string utf8) {
    script_key k(clip_code);
    k.clip = std::move(utf8);
    return k;
  }
  // The entry of a mouse event.
  static script_key of_mouse(const mouse_event& m, int wait_ms = 0) {
    script_key k(key::mouse, wait_ms);
    k.mouse = m;
    return k;
  }
  int code;
  int wait_ms;
  std::string clip;   // UTF-8, for clip_code
  mouse_event mouse;  // for key::mouse
  bool operator==(const script_key&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const script_key& k) {
    if (k.code == clip_code) return os << "{clip \"" << k.clip << "\"}";
    if (k.code == key::mouse)
      return os << "{mouse " << k.mouse.x << "," << k.mouse.y << " button " << k.mouse.button
                << " clicks " << k.mouse.clicks << " wheel " << k.mouse.wheel << ", wait "
                << k.wait_ms << "}";
    return os << "{" << k.code << ", wait " << k.wait_ms << "}";
  }
};

// Thrown by Headless::take_key when the program waits for a key and the script
// is used up: the run ends there. The scripted run's entry point catches it;
// it never crosses into the system's own code paths otherwise.
struct script_end {};

class Headless final : public Host {
 public:
  // What the start-up checks find (a machine that passes them all).
  int cpu = 486;
  int vga = 1;
  int vmem_kb = 1024;
  bool screen_ok = true;

  // Called at every present with the frame and the virtual time.
  std::function<void(const gfx::Frame&, int64_t)> on_present;
  // Called when the script is used up, right before the run ends: what the
  // screen shows then, dialogs open included, is what the run leaves.
  std::function<void()> on_end;

  // The clipboard of the headless run: what a script's clip:"TEXT" put there,
  // or the program did.
  std::string clip;

  // What the program gave the desktop: the window's title as last set, its
  // icon, and the PRIMARY selection's text as last offered (and how many
  // times text was offered).
  std::string title;
  std::vector<icon_image> icon;
  std::string primary;
  int primaries = 0;

  // Counters.
  int clicks = 0;
  int presents = 0;
  bool screen_open = false;

  // Appends keys to the script.
  void script(const std::vector<script_key>& keys);
  // A key typed at this moment: waiting at once, and dropped as type-ahead
  // when the program reads another key first.
  void press(int code);
  // Script keys not yet read.
  size_t script_left() const { return keys_.size(); }

  int cpu_class() override { return cpu; }
  int video_family() override { return vga; }
  int video_memory_kb() override { return vmem_kb; }
  bool open_screen() override;
  void close_screen() override { screen_open = false; }
  void present(const gfx::Frame& frame) override;
  void click() override { ++clicks; }
  bool key_waiting() override;
  int take_key() override;
  void drop_typeahead() override;
  int take_input(mouse_event& m) override;
  int64_t now_ms() override { return now_; }
  void sleep_until(int64_t t_ms) override;
  // The wall clock: the real one until set_wall; from then on it moves with
  // the virtual clock from the time set.
  int64_t wall_ms() override;
  // Sets the wall clock to ms, as NTP or the operator would: the clock set
  // event is told (unless quiet), the virtual clock does not move.
  void set_wall(int64_t ms, bool told = true);
  // A suspend of ms: the wall clock jumps ahead and the event is told; the
  // virtual clock, like CLOCK_MONOTONIC, does not move.
  void suspend(int64_t ms) { set_wall(wall_ms() + ms); }
  // An eventfd, readable while a clock set event waits.
  int clock_set_fd() override;
  bool take_clock_set() override;

  std::string clipboard() override { return clip; }
  void set_clipboard(const std::string& utf8) override { clip = utf8; }

  void set_title(const std::string& utf8) override { title = utf8; }
  void set_icon(const std::vector<icon_image>& images) override { icon = images; }
  void set_primary(const std::string& utf8) override {
    primary = utf8;
    ++primaries;
  }

 private:
  bool script_due() const;
  // The clipboard entries at the front of the script, taken.
  void take_clips();
  // The mouse events at the front of the script that are due, passed over.
  void pass_mouse();
  // The next key, or with m the next key or mouse event.
  int take(mouse_event* m);
  [[noreturn]] void end_script();

  int64_t now_ = 0;
  bool wall_set_ = false;
  int64_t wall_base_ = 0;  // the wall clock less the virtual clock, once set
  bool clock_set_ = false;
  unique_fd clock_fd_;
  int64_t last_read_ = 0;  // when the program last took a key
  bool reading_ = false;   // a key was taken and its read is not finished
  std::deque<script_key> keys_;
  std::deque<int> typed_;
};

}  // namespace host
