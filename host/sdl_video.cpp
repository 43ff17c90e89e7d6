/*
 * Keeps one steady-clock base for converting between time points and milliseconds, and judges from
 * the environment and SDL's current driver whether there is a display to show on.
 */
#include "host/sdl_video.h"

#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <string_view>

namespace host::sdl {

namespace {

const clock::time_point base = clock::now();

// Whether SDL_VIDEODRIVER (a driver name, or several separated by commas)
// names the driver.
bool asked_for(std::string_view driver) {
  const char* env = std::getenv("SDL_VIDEODRIVER");
  std::string_view list = env ? env : "";
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    // The lengths are compared first because strncasecmp stops after the driver's length: without
    // that, "dummyx" would pass for "dummy".
    if (name.size() == driver.size() && strncasecmp(name.data(), driver.data(), driver.size()) == 0)
      return true;
    // Dropping the comma along with the name shortens the list on each pass, so the loop ends even
    // on "x11,,dummy".
    list.remove_prefix(comma == list.npos ? list.size() : comma + 1);
  }
  return false;
}

bool named(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v;
}

}  // namespace

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - base).count();
}

clock::time_point steady_at(int64_t ms) { return base + std::chrono::milliseconds(ms); }

bool display_named() {
  return named("DISPLAY") || named("WAYLAND_DISPLAY") || named("SDL_VIDEODRIVER");
}

bool driver_shows() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  const std::string_view d = driver;
  return !((d == "offscreen" || d == "dummy") && !asked_for(d));
}

}  // namespace host::sdl
