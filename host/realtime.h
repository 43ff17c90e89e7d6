// A host of real time for a program with no screen and no keyboard (the
// service): CLOCK_MONOTONIC for its clock, which stands still while the
// machine sleeps, real sleeps, the real wall clock and the event that it was
// set, and waits in poll() on the descriptors of the caller.
#pragma once

#include "host/host.h"
#include "host/l10n.h"
#include "host/wall_clock.h"

namespace host {

class Realtime final : public Host {
 public:
  int cpu_class() override { return 486; }
  int video_family() override { return 0; }
  const char* no_video() override { return l10n::mark("No screen: this host runs without one."); }
  int video_memory_kb() override { return 0; }
  bool open_screen() override { return false; }
  void close_screen() override {}
  void present(const gfx::Frame&) override {}
  void click() override {}
  // No keyboard: no key is ever waiting, and taking one gives Esc at once.
  bool key_waiting() override { return false; }
  int take_key() override { return 27; }
  void drop_typeahead() override {}

  int64_t now_ms() override;
  void sleep_until(int64_t t_ms) override;
  int64_t wall_ms() override { return real_wall_ms(); }
  int clock_set_fd() override { return watch_.fd(); }
  bool take_clock_set() override { return watch_.take(); }
  int wait_on(pollfd* fds, size_t n, int64_t until_ms) override;

  std::string clipboard() override { return {}; }
  void set_clipboard(const std::string&) override {}

 private:
  clock_set_watch watch_;
};

}  // namespace host
