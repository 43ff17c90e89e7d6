#include "host/sdl_board_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "host/frame.h"
#include "host/keymap.h"
#include "host/keys.h"
#include "host/l10n.h"
#include "host/present.h"
#include "host/sdl_video.h"

namespace host {

struct Sdl_board_window::state {
  board_picture pic;
  bool video = false;  // SDL is initialised
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;  // the window's own pixels; asked for again after a resize
  int k = 1, x = 0, y = 0;         // the picture's scale and place on the surface
  std::vector<uint8_t> picture;    // the picture shown
  std::vector<uint8_t> next;       // the picture of the frame presented
  bool has_shown = false;
  gfx::Palette pal{};               // the palette of the picture shown
  std::array<uint32_t, 256> lut{};  // pal in the surface's pixels
  int x11_fd = -1;                  // the display's connection, on X11
  std::deque<int> keys;             // key codes not yet taken

  bool init();
  void quit();
  bool get_surface();
  void paint(int first, int last, bool whole);
  void paint_cut(int first, int last);
  void redraw() { paint(0, 0, true); }
  void handle(const SDL_Event& e);
  void pump();
};

bool Sdl_board_window::state::init() {
  if (video) return true;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  video = true;
  SDL_EnableScreenSaver();
  // The mouse and text input mean nothing here; they need not wake the waits.
  for (Uint32 type :
       {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERMOTION,
        SDL_FINGERDOWN, SDL_FINGERUP, SDL_TEXTEDITING, SDL_TEXTINPUT})
    SDL_EventState(type, SDL_IGNORE);
  return true;
}

void Sdl_board_window::state::quit() {
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  surface = nullptr;
  x11_fd = -1;
  if (video) SDL_Quit();
  video = false;
}

bool Sdl_board_window::state::get_surface() {
  if (surface) return true;
  if (!window) return false;
  surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  k = std::max(1, std::min(surface->w / pic.w, surface->h / pic.h));
  x = (surface->w - pic.w * k) / 2;
  y = (surface->h - pic.h * k) / 2;
  for (int i = 0; i < 256; ++i) {
    const uint32_t argb = to_argb(pal[i]);
    lut[i] = SDL_MapRGB(surface->format, static_cast<uint8_t>(argb >> 16),
                        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
  }
  return true;
}

// Paints rows first to last of the picture (all of them, with the margins
// black, when whole) and hands what was painted to the display.
void Sdl_board_window::state::paint(int first, int last, bool whole) {
  if (!get_surface()) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  if (whole) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    first = 0, last = pic.h - 1;
  }
  const int from = std::max(0, x), to = std::min(surface->w, x + pic.w * k);
  const int top = std::max(0, y + first * k), bottom = std::min(surface->h, y + (last + 1) * k);
  if (has_shown && to > from) {
    const int bpp = surface->format->BytesPerPixel;
    auto* out = static_cast<uint8_t*>(surface->pixels);
    const bool inside =
        x >= 0 && y >= 0 && x + pic.w * k <= surface->w && y + pic.h * k <= surface->h;
    if (bpp == 4 && inside) {
      // The usual window: each row of the picture straight into the
      // surface, its k rows copied from the first.
      for (int py = first; py <= last; ++py) {
        uint8_t* line = out + static_cast<size_t>(y + py * k) * surface->pitch + x * 4;
        auto* d = reinterpret_cast<uint32_t*>(line);
        const uint8_t* src = picture.data() + static_cast<size_t>(py) * pic.w;
        for (int px = 0; px < pic.w; ++px)
          for (int i = 0; i < k; ++i) *d++ = lut[src[px]];
        for (int j = 1; j < k; ++j)
          std::memcpy(line + static_cast<size_t>(j) * surface->pitch, line,
                      static_cast<size_t>(pic.w) * k * 4);
      }
    } else {
      paint_cut(first, last);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (whole) {
    SDL_UpdateWindowSurface(window);
  } else if (to > from && bottom > top) {
    const SDL_Rect rect{from, top, to - from, bottom - top};
    SDL_UpdateWindowSurfaceRects(window, &rect, 1);
  }
}

// Rows first to last of the picture on any surface, what falls outside it
// cut: each row of window pixels made once, then copied for its k rows.
void Sdl_board_window::state::paint_cut(int first, int last) {
  const int bpp = surface->format->BytesPerPixel;
  auto* out = static_cast<uint8_t*>(surface->pixels);
  const int from = std::max(0, x), to = std::min(surface->w, x + pic.w * k);
  std::vector<uint8_t> row(static_cast<size_t>(pic.w) * k * bpp);
  for (int py = first; py <= last; ++py) {
    uint8_t* r = row.data();
    const uint8_t* src = picture.data() + static_cast<size_t>(py) * pic.w;
    for (int px = 0; px < pic.w; ++px) {
      const uint32_t v = lut[src[px]];
      for (int i = 0; i < k; ++i, r += bpp) std::memcpy(r, &v, bpp);
    }
    for (int j = 0; j < k; ++j) {
      const int wy = y + py * k + j;
      if (wy < 0 || wy >= surface->h) continue;
      std::memcpy(out + static_cast<size_t>(wy) * surface->pitch + static_cast<size_t>(from) * bpp,
                  row.data() + static_cast<size_t>(from - x) * bpp,
                  static_cast<size_t>(to - from) * bpp);
    }
  }
}

void Sdl_board_window::state::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: {
      const SDL_Keysym& s = e.key.keysym;
      // Space is a character, which the window takes without text input.
      if (s.scancode == SDL_SCANCODE_SPACE && (s.mod & (KMOD_CTRL | KMOD_ALT)) == 0) {
        keys.push_back(' ');
        break;
      }
      const key::mods m{.shift = (s.mod & KMOD_SHIFT) != 0,
                        .ctrl = (s.mod & KMOD_CTRL) != 0,
                        .alt = (s.mod & KMOD_ALT) != 0,
                        .num_lock = (s.mod & KMOD_NUM) != 0};
      if (const int code = key::translate(s.scancode, m)) keys.push_back(code);
      break;
    }
    case SDL_QUIT:
      keys.push_back(key::close);
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        surface = nullptr;
        redraw();
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        redraw();
      }
      break;
    default:
      break;
  }
}

void Sdl_board_window::state::pump() {
  if (!video) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
}

Sdl_board_window::Sdl_board_window(const board_picture& p) : s_(std::make_unique<state>()) {
  s_->pic = p;
  s_->pic.w = std::max(1, p.w);
  s_->pic.h = std::max(1, p.h);
  s_->picture.assign(static_cast<size_t>(s_->pic.w) * s_->pic.h, 0);
  s_->next = s_->picture;
}

Sdl_board_window::~Sdl_board_window() { s_->quit(); }

const char* Sdl_board_window::no_video() {
  return l10n::tr("No display: set DISPLAY (or WAYLAND_DISPLAY) to the display to use.");
}

int Sdl_board_window::video_family() {
  if (!sdl::display_named()) return 0;
  if (!s_->init()) return 0;
  return sdl::driver_shows() ? 1 : 0;
}

bool Sdl_board_window::open_screen() {
  state& s = *s_;
  if (!s.init()) return false;
  int k = std::max(1, s.pic.scale);
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
    while (k > 1 && (usable.w < s.pic.w * k || usable.h < s.pic.h * k)) --k;
  s.window = SDL_CreateWindow(s.pic.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              s.pic.w * k, s.pic.h * k, SDL_WINDOW_RESIZABLE);
  if (!s.window) return false;
  if (!s.get_surface()) {
    s.quit();
    return false;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(s.window, &info) && info.subsystem == SDL_SYSWM_X11)
    s.x11_fd = ConnectionNumber(info.info.x11.display);
  s.redraw();
  return true;
}

void Sdl_board_window::close_screen() { s_->quit(); }

void Sdl_board_window::present(const gfx::Frame& frame) {
  state& s = *s_;
  if (!s.window || !s.pic.paint) return;
  s.pic.paint(frame, s.next.data());
  const bool new_palette = !s.has_shown || frame.pal != s.pal;
  // Only the rows that changed are painted again; a new palette is a new
  // picture.
  const size_t w = static_cast<size_t>(s.pic.w);
  auto row_same = [&](int r) {
    return std::memcmp(s.next.data() + r * w, s.picture.data() + r * w, w) == 0;
  };
  int first = 0, last = s.pic.h - 1;
  if (!new_palette) {
    while (first <= last && row_same(first)) ++first;
    if (first > last) return;
    while (row_same(last)) --last;
  }
  s.picture.swap(s.next);
  s.has_shown = true;
  if (new_palette) {
    s.pal = frame.pal;
    s.surface = nullptr;  // the palette's pixels are looked up anew
  }
  s.paint(first, last, new_palette);
}

bool Sdl_board_window::key_waiting() {
  s_->pump();
  return !s_->keys.empty();
}

int Sdl_board_window::take_key() {
  state& s = *s_;
  while (s.keys.empty()) {
    SDL_Event e;
    if (s.video && SDL_WaitEvent(&e)) {
      s.handle(e);
    } else {
      // SDL cannot wait: let the caller end rather than hang.
      s.keys.push_back(key::close);
    }
  }
  const int code = s.keys.front();
  s.keys.pop_front();
  return code;
}

void Sdl_board_window::drop_typeahead() {
  s_->pump();
  std::erase_if(s_->keys, [](int k) { return k != key::close; });
}

int64_t Sdl_board_window::now_ms() { return sdl::steady_ms(); }

void Sdl_board_window::pump() { s_->pump(); }

// poll() on the caller's descriptors and the display's connection until
// until_ms, the events that come handled; it ends early when a key comes.
// The last 2 ms are slept to the exact moment, since poll() may end a
// millisecond late and the waits of a preview add up.
int Sdl_board_window::wait_on(pollfd* fds, size_t n, int64_t until_ms) {
  state& s = *s_;
  std::vector<pollfd> all(fds, fds + n);
  all.push_back({s.x11_fd, POLLIN, 0});
  for (;;) {
    // What the display sent while the picture was painted is in Xlib's
    // queue already, where poll() does not see it.
    s.pump();
    if (!s.keys.empty()) return 0;
    const int64_t left = until_ms - now_ms();
    if (left <= 2) {
      if (left > 0) {
        const auto at = sdl::steady_at(until_ms);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at - sdl::clock::now());
        if (ns.count() > 0) {
          timespec t{static_cast<time_t>(ns.count() / 1000000000), ns.count() % 1000000000};
          ::nanosleep(&t, nullptr);
        }
      }
      const int ready = n > 0 ? ::poll(fds, static_cast<nfds_t>(n), 0) : 0;
      return std::max(0, ready);
    }
    for (pollfd& p : all) p.revents = 0;
    // Without the display's connection (not X11) the events are looked at
    // every 50 ms.
    const int64_t most = s.x11_fd >= 0 ? INT_MAX : 50;
    const int r = ::poll(all.data(), static_cast<nfds_t>(all.size()),
                         static_cast<int>(std::min(left - 2, most)));
    if (r <= 0) continue;
    int ready = 0;
    for (size_t i = 0; i < n; ++i) {
      fds[i].revents = all[i].revents;
      if (all[i].revents) ++ready;
    }
    if (ready > 0) return ready;
  }
}

}  // namespace host
