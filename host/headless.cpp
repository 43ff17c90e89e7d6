#include "host/headless.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "host/keys.h"
#include "host/wall_clock.h"

namespace host {

void Headless::script(const std::vector<script_key>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void Headless::press(int code) { typed_.push_back(code); }

bool Headless::open_screen() {
  screen_open = screen_ok;
  return screen_ok;
}

void Headless::present(const gfx::Frame& frame) {
  ++presents;
  if (on_present) on_present(frame, now_);
}

// A script key is due once the key before it has been read completely and its
// wait has passed; so dropping type-ahead never eats a script key.
bool Headless::script_due() const {
  return !reading_ && !keys_.empty() && keys_.front().code != 0 &&
         now_ >= last_read_ + keys_.front().wait_ms;
}

void Headless::take_clips() {
  while (!keys_.empty() && keys_.front().code == script_key::clip_code) {
    clip = keys_.front().clip;
    keys_.pop_front();
  }
}

// A mouse event that has come while the program looks for keys alone is
// passed over as it comes: the entry after it waits from then on.
void Headless::pass_mouse() {
  for (;;) {
    take_clips();
    if (!script_due() || keys_.front().code != key::mouse) return;
    keys_.pop_front();
    last_read_ = now_;
  }
}

bool Headless::key_waiting() {
  if (!reading_) pass_mouse();
  return !typed_.empty() || script_due();
}

int Headless::take(mouse_event* m) {
  for (;;) {
    take_clips();
    int code;
    if (!typed_.empty()) {
      code = typed_.front();
      typed_.pop_front();
    } else {
      if (keys_.empty()) end_script();
      // Nothing else can happen while the program waits: the clock jumps.
      now_ = std::max(now_, last_read_ + keys_.front().wait_ms);
      code = keys_.front().code;
      if (code == key::mouse && m) *m = keys_.front().mouse;
      keys_.pop_front();
      if (code == 0) end_script();  // a closing wait has passed
    }
    last_read_ = now_;
    if (code == key::mouse && !m) continue;  // for a reader of the mouse
    reading_ = true;
    return code;
  }
}

int Headless::take_key() { return take(nullptr); }

int Headless::take_input(mouse_event& m) { return take(&m); }

void Headless::end_script() {
  if (on_end) on_end();
  throw script_end{};
}

void Headless::drop_typeahead() {
  // A close request is no key typed ahead: it stays until it is taken.
  std::erase_if(typed_, [](int k) { return k != key::close; });
  reading_ = false;
}

void Headless::sleep_until(int64_t t_ms) { now_ = std::max(now_, t_ms); }

int64_t Headless::wall_ms() { return wall_set_ ? wall_base_ + now_ : real_wall_ms(); }

void Headless::set_wall(int64_t ms, bool told) {
  wall_base_ = ms - now_;
  wall_set_ = true;
  if (!told) return;
  clock_set_ = true;
  if (clock_fd_) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(clock_fd_.get(), &one, sizeof one);
  }
}

int Headless::clock_set_fd() {
  if (!clock_fd_) clock_fd_.reset(::eventfd(clock_set_ ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
  return clock_fd_.get();
}

bool Headless::take_clock_set() {
  if (clock_fd_) {
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t r = ::read(clock_fd_.get(), &n, sizeof n);
  }
  const bool was = clock_set_;
  clock_set_ = false;
  return was;
}

}  // namespace host
