// What the program's SDL windows share: the steady clock they count their
// milliseconds on, and whether SDL found a display that shows something.
#pragma once

#include <chrono>
#include <cstdint>

namespace host::sdl {

using clock = std::chrono::steady_clock;

// Milliseconds on the steady clock since the program started.
int64_t steady_ms();
// The steady clock's time at ms of steady_ms().
clock::time_point steady_at(int64_t ms);

// Whether a display is named at all (DISPLAY, WAYLAND_DISPLAY or
// SDL_VIDEODRIVER): without one SDL would only try its drivers and print
// their complaints.
bool display_named();
// Once SDL's video is up: whether its driver shows something. Without a
// display SDL falls back to one that shows nothing (offscreen, dummy),
// which counts only when SDL_VIDEODRIVER asks for it.
bool driver_shows();

}  // namespace host::sdl
