#include "host/sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "host/cp866.h"
#include "host/file_io.h"
#include "host/frame.h"
#include "host/keymap.h"
#include "host/keys.h"
#include "host/present.h"
#include "host/sdl_video.h"
#include "host/x_props.h"

namespace host {

namespace {

constexpr int scale = 2;  // window pixels per frame pixel at the start

// The click: a short square-ish tone, then a gap so that two clicks in a row
// are heard as two.
constexpr int click_rate_hz = 22050;
constexpr int click_tone_ms = 25;
constexpr int click_gap_ms = 15;
constexpr int click_pitch_hz = 900;
constexpr int click_level = 5000;  // of 32767
constexpr int click_ramp_ms = 1;   // softened edges, so the tone does not pop
constexpr int audio_queue_max_ms = 500;
constexpr int click_buffer_samples = 256;  // 12 ms at 22050 Hz: the click sounds at once
constexpr int audio_linger_ms = 250;       // the sound stays up this long after the last click

std::vector<int16_t> click_samples(int rate_hz) {
  int tone = rate_hz * click_tone_ms / 1000;
  int ramp = rate_hz * click_ramp_ms / 1000;
  std::vector<int16_t> s(tone + rate_hz * click_gap_ms / 1000, 0);
  for (int i = 0; i < tone; ++i) {
    double phase = std::fmod(static_cast<double>(i) * click_pitch_hz / rate_hz, 1.0);
    double edge =
        std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(tone - i) / ramp});
    s[i] = static_cast<int16_t>((phase < 0.5 ? click_level : -click_level) * edge);
  }
  return s;
}

// The display's loss. Xlib calls its handlers with no word of ours, so what
// they need stands here: one window, one display, one process.
Sdl::lost_display on_lost = nullptr;
Window lost_window = 0;  // the window's X id while it is open; 0 for none

[[noreturn]] void display_lost(const std::string& what) {
  if (on_lost) on_lost(what);
  const std::string line = "tablo: ended by the loss of the display (" + what + ")\n";
  (void)write_all(STDERR_FILENO,
                  std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  ::_exit(1);
}

// Xlib's word that the connection to the server is broken (the server gone,
// the connection killed): Xlib would end the process once this returns.
int on_x_io_error(Display* d) {
  display_lost(std::string("the connection to the X server ") + DisplayString(d) + " was broken");
}

// Xlib's word of a failed request. One on the window (it was destroyed under
// us) is the display's loss; any other, which Xlib's own handler would end
// the process for (a clipboard reader gone before our answer, say), is told
// and passed over.
int on_x_error(Display* d, XErrorEvent* e) {
  if (lost_window != 0 && e->resourceid == lost_window &&
      (e->error_code == BadWindow || e->error_code == BadDrawable))
    display_lost("the window was destroyed");
  char text[160] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  char line[320];
  const int n = std::snprintf(line, sizeof line,
                              "tablo: an X error passed over: %s (request %d, resource 0x%lx)\n",
                              text, e->request_code, e->resourceid);
  if (n > 0)
    (void)write_all(STDERR_FILENO, std::span(reinterpret_cast<const uint8_t*>(line),
                                             std::min(static_cast<size_t>(n), sizeof line - 1)));
  return 0;
}

}  // namespace

struct Sdl::state {
  bool video = false;  // SDL is initialised
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;  // the window's own pixels; asked for again after a resize
  placement where;                 // where the picture stands on the surface
  std::unique_ptr<gfx::Frame> shown = std::make_unique<gfx::Frame>();  // the frame on the window
  bool has_shown = false;           // shown holds a presented frame
  std::array<uint32_t, 256> lut{};  // shown's palette in the surface's pixels
  bool full = false;                // full screen
  SDL_Rect windowed{};              // the window's place before full screen
  bool wm = true;                   // a window manager runs (X11 tells)
  Display* x11 = nullptr;           // the window's display connection, on X11
  Window x11_window = 0;            // the window's X id, on X11
  host::unique_fd events;           // epoll: the display connection and the audio timer
  host::unique_fd audio_timer;      // timerfd: when the sound may be closed again
  std::deque<int> keys;             // key codes not yet taken
  std::deque<mouse_event> mice;     // the mouse events of the key::mouse codes in keys, in order
  uint16_t mod = 0;                 // modifiers as of the last key event handled
  SDL_AudioDeviceID audio = 0;
  bool audio_failed = false;  // the sound cannot be had: clicks stay silent
  int64_t audio_idle_at = 0;  // host clock when the clicks queued have played
  int clicks_due = 0;         // clicks asked for that sound once the frame is shown
  std::vector<int16_t> click;
  std::string title = "ТАБЛО";   // the window's title, UTF-8
  std::vector<icon_image> icon;  // the window's icon; none given when empty

  bool init();
  void quit();
  bool get_surface();
  void paint(const dirty& r, bool whole_window);
  void redraw() { paint(whole_frame, true); }
  void toggle_full_screen();
  void keep_minimum_size();
  void open_events();
  void show_title();
  void show_icon();
  bool open_audio();
  void close_audio();
  void close_audio_when_idle(int64_t now);
  void sound_clicks();
  void handle(const SDL_Event& e);
  void on_key(const SDL_KeyboardEvent& e);
  void on_text(const char* utf8);
  void on_mouse(const mouse_event& m);
  void pump();
  int take(mouse_event* m);
};

bool Sdl::state::init() {
  if (video) return true;
  // The system ignores Ctrl-C; SDL would turn it into a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The picture is painted into the window's own surface, scaled by whole
  // numbers; no renderer is made (its threads and buffers cost more than the
  // pictures of a board).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  video = true;
  // Over SDL's handlers, which end the process through Xlib's own: the
  // display's loss keeps the operator's work. A window destroyed by another
  // client also comes as the server's event (DestroyNotify).
  XSetIOErrorHandler(on_x_io_error);
  XSetErrorHandler(on_x_error);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_EnableScreenSaver();
  // Of the mouse only a button's press and the wheel are read; its motion
  // need not wake the waits.
  for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP, SDL_FINGERMOTION, SDL_FINGERDOWN,
                      SDL_FINGERUP, SDL_TEXTEDITING})
    SDL_EventState(type, SDL_IGNORE);
  return true;
}

void Sdl::state::quit() {
  close_audio();
  lost_window = 0;
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  surface = nullptr;
  x11 = nullptr;
  x11_window = 0;
  events.reset();
  audio_timer.reset();
  if (video) SDL_Quit();
  video = false;
}

bool Sdl::state::get_surface() {
  if (surface) return true;
  if (!window) return false;
  surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  where = place(surface->w, surface->h);
  for (int i = 0; i < 256; ++i) {
    const uint32_t argb = to_argb(shown->pal[i]);
    lut[i] = SDL_MapRGB(surface->format, static_cast<uint8_t>(argb >> 16),
                        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
  }
  return true;
}

// Paints rectangle r of the frame shown; with whole_window, the margins
// around the picture too, and the whole window is updated.
void Sdl::state::paint(const dirty& r, bool whole_window) {
  if (!get_surface()) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  if (whole_window) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  }
  const window_rect w =
      has_shown ? host::paint(*shown, r, where, lut,
                              pixels{static_cast<uint8_t*>(surface->pixels), surface->w, surface->h,
                                     surface->pitch, surface->format->BytesPerPixel})
                : window_rect{};
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (whole_window) {
    SDL_UpdateWindowSurface(window);
  } else if (w.w > 0) {
    const SDL_Rect rect{w.x, w.y, w.w, w.h};
    SDL_UpdateWindowSurfaceRects(window, &rect, 1);
  }
}

// Full screen is a window the display's size: the window manager's full
// screen where one runs; without one (a kiosk) a borderless window placed at
// the display's bounds, which the picture then fills, whole and centred.
void Sdl::state::toggle_full_screen() {
  if (!window) return;
  if (!full) {
    SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
    SDL_GetWindowSize(window, &windowed.w, &windowed.h);
    SDL_Rect b{};
    SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &b);
    if (wm) {
      SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowBordered(window, SDL_FALSE);
      SDL_SetWindowPosition(window, b.x, b.y);
      SDL_SetWindowSize(window, b.w, b.h);
    }
  } else {
    if (wm) {
      SDL_SetWindowFullscreen(window, 0);
    } else {
      SDL_SetWindowBordered(window, SDL_TRUE);
    }
    SDL_SetWindowSize(window, windowed.w, windowed.h);
    SDL_SetWindowPosition(window, windowed.x, windowed.y);
  }
  full = !full;
  surface = nullptr;
  redraw();
}

// A window smaller than the picture would show only its middle: the size
// hint asks a window manager to keep it, and without one it is put back here.
void Sdl::state::keep_minimum_size() {
  if (!window || full) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w < gfx::screen_w || h < gfx::screen_h)
    SDL_SetWindowSize(window, std::max(w, gfx::screen_w), std::max(h, gfx::screen_h));
}

// The descriptor the line's waits watch: the display connection (X11), and
// the timer that closes the sound after the last click.
void Sdl::state::open_events() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    x11 = info.info.x11.display;
    x11_window = lost_window = info.info.x11.window;
    // A window manager tells of itself on the root window.
    const Atom check = XInternAtom(x11, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    wm = check != None &&
         XGetWindowProperty(x11, DefaultRootWindow(x11), check, 0, 1, False, AnyPropertyType, &type,
                            &format, &n, &after, &data) == Success &&
         n > 0;
    if (data) XFree(data);
  }
  audio_timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  events.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!events) return;
  auto watch = [&](int fd) {
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(events.get(), EPOLL_CTL_ADD, fd, &ev);
  };
  if (x11) watch(ConnectionNumber(x11));
  watch(audio_timer.get());
}

// The title on the window. On X11 both of its properties are written here:
// SDL writes WM_NAME in the locale's encoding (mangled under the C locale,
// UTF8_STRING under a UTF-8 one, where window tools look for COMPOUND_TEXT),
// and under the C locale it leaves _NET_WM_NAME as it was.
void Sdl::state::show_title() {
  if (!window) return;
  SDL_SetWindowTitle(window, title.c_str());
  if (!x11) return;
  XChangeProperty(x11, x11_window, XInternAtom(x11, "_NET_WM_NAME", False),
                  XInternAtom(x11, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const std::string ct = compound_text(title);
  XChangeProperty(x11, x11_window, XA_WM_NAME, XInternAtom(x11, "COMPOUND_TEXT", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(ct.data()),
                  static_cast<int>(ct.size()));
  XFlush(x11);
}

// The icon on the window: on X11 every size in _NET_WM_ICON (SDL would give
// one); elsewhere the largest through SDL.
void Sdl::state::show_icon() {
  if (!window || icon.empty()) return;
  if (x11) {
    const std::vector<unsigned long> cardinals = net_wm_icon(icon);
    XChangeProperty(x11, x11_window, XInternAtom(x11, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(cardinals.data()),
                    static_cast<int>(cardinals.size()));
    XFlush(x11);
    return;
  }
  const auto largest = std::max_element(
      icon.begin(), icon.end(),
      [](const icon_image& a, const icon_image& b) { return a.size_px < b.size_px; });
  if (largest->rgba.size() != 4u * largest->size_px * largest->size_px) return;
  SDL_Surface* picture =
      SDL_CreateRGBSurfaceWithFormatFrom(largest->rgba.data(), largest->size_px, largest->size_px,
                                         32, 4 * largest->size_px, SDL_PIXELFORMAT_RGBA32);
  if (!picture) return;
  SDL_SetWindowIcon(window, picture);
  SDL_FreeSurface(picture);
}

// The sound is up only while clicks play: SDL's audio subsystem keeps a
// thread that looks for new devices many times a second while it is up.
bool Sdl::state::open_audio() {
  if (audio) return true;
  if (audio_failed) return false;
  SDL_AudioSpec want{};
  want.freq = click_rate_hz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = click_buffer_samples;
  // SDL converts to whatever the device takes.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!audio) {
    // No sound here: the click is silent, and the subsystem goes down again.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_failed = true;
    return false;
  }
  if (click.empty()) click = click_samples(click_rate_hz);
  SDL_PauseAudioDevice(audio, 0);
  return true;
}

void Sdl::state::close_audio() {
  if (!audio) return;
  SDL_CloseAudioDevice(audio);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio = 0;
}

void Sdl::state::close_audio_when_idle(int64_t now) {
  if (audio && now >= audio_idle_at && SDL_GetQueuedAudioSize(audio) == 0) close_audio();
}

// The clicks asked for since the frame was last shown, queued now: the sound
// is opened (a few milliseconds when it has been closed) only after the
// picture the click belongs to is on the window, so a key's picture never
// waits for the audio.
void Sdl::state::sound_clicks() {
  for (; clicks_due > 0; --clicks_due) {
    if (!open_audio()) {
      clicks_due = 0;
      return;
    }
    const Uint32 bytes = static_cast<Uint32>(click.size() * sizeof(int16_t));
    const Uint32 max_bytes = click_rate_hz * audio_queue_max_ms / 1000 * sizeof(int16_t);
    if (SDL_GetQueuedAudioSize(audio) + bytes > max_bytes) continue;
    SDL_QueueAudio(audio, click.data(), bytes);
    // The sound closes once what is queued has played, and a little after.
    const int64_t queued_ms =
        SDL_GetQueuedAudioSize(audio) / sizeof(int16_t) * 1000 / click_rate_hz;
    audio_idle_at = sdl::steady_ms() + queued_ms + audio_linger_ms;
    if (audio_timer) {
      itimerspec t{};
      const int64_t ms = queued_ms + audio_linger_ms;
      t.it_value.tv_sec = ms / 1000;
      t.it_value.tv_nsec = (ms % 1000) * 1000000;
      timerfd_settime(audio_timer.get(), 0, &t, nullptr);
    }
  }
}

void Sdl::state::on_key(const SDL_KeyboardEvent& e) {
  const SDL_Keysym& k = e.keysym;
  mod = k.mod;
  bool alt = (k.mod & KMOD_ALT) != 0;
  bool enter = k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER;
  if (k.scancode == SDL_SCANCODE_F11 || (alt && enter)) {
    if (!e.repeat) toggle_full_screen();
    return;
  }
  key::mods m{.shift = (k.mod & KMOD_SHIFT) != 0,
              .ctrl = (k.mod & KMOD_CTRL) != 0,
              .alt = alt,
              .num_lock = (k.mod & KMOD_NUM) != 0};
  if (int code = key::translate(k.scancode, m)) keys.push_back(code);
}

void Sdl::state::on_text(const char* utf8) {
  // A shortcut's key press sends its layout's character too (Alt-X an "x",
  // Ctrl-D under a Russian layout a "в"); the press has given its code already.
  if (mod & (KMOD_CTRL | KMOD_ALT)) return;
  std::string_view s = utf8;
  while (!s.empty()) {
    uint8_t b = cp866::from_unicode(cp866::next_code_point(s));
    if (b >= 32) keys.push_back(b);
  }
}

// A press or turn, at the frame's pixel under the pointer. A press beside
// the picture (in the margins of a window larger than it) is no press; the
// wheel turns wherever the pointer is, at the picture's nearest pixel.
void Sdl::state::on_mouse(const mouse_event& m) {
  if (!get_surface()) return;
  mouse_event at = m;
  if (!to_frame(where, m.x, m.y, at.x, at.y)) {
    if (m.wheel == 0) return;
    at.x = std::clamp((m.x - where.x) / where.k, 0, gfx::screen_w - 1);
    at.y = std::clamp((m.y - where.y) / where.k, 0, gfx::screen_h - 1);
  }
  keys.push_back(key::mouse);
  mice.push_back(at);
}

void Sdl::state::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      on_mouse(
          {.x = e.button.x, .y = e.button.y, .button = e.button.button, .clicks = e.button.clicks});
      break;
    case SDL_MOUSEWHEEL:
      if (const int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y)
        on_mouse({.x = e.wheel.mouseX, .y = e.wheel.mouseY, .wheel = steps});
      break;
    case SDL_KEYDOWN:
      on_key(e.key);
      break;
    case SDL_KEYUP:
      mod = e.key.keysym.mod;
      break;
    case SDL_TEXTINPUT:
      on_text(e.text.text);
      break;
    case SDL_QUIT:
      keys.push_back(key::close);
      break;
    case SDL_SYSWMEVENT:
      if (e.syswm.msg->subsystem == SDL_SYSWM_X11) {
        const XEvent& x = e.syswm.msg->msg.x11.event;
        if (x.type == DestroyNotify && lost_window != 0 && x.xdestroywindow.window == lost_window)
          display_lost("the window was destroyed");
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          mod = SDL_GetModState();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          surface = nullptr;
          keep_minimum_size();
          redraw();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          redraw();
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void Sdl::state::pump() {
  if (!video) return;
  // The audio timer, read so that it stops being ready.
  uint64_t expirations = 0;
  if (audio_timer && ::read(audio_timer.get(), &expirations, sizeof expirations) < 0) {
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
}

Sdl::Sdl() : s_(std::make_unique<state>()) {}

Sdl::~Sdl() { s_->quit(); }

int Sdl::video_family() {
  if (!sdl::display_named()) return 0;
  if (!s_->init()) return 0;
  return sdl::driver_shows() ? 1 : 0;
}

bool Sdl::open_screen() {
  state& s = *s_;
  if (!s.init()) return false;
  int k = scale;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
      (usable.w < gfx::screen_w * k || usable.h < gfx::screen_h * k))
    k = 1;
  s.window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              gfx::screen_w * k, gfx::screen_h * k, SDL_WINDOW_RESIZABLE);
  if (!s.window) return false;
  SDL_SetWindowMinimumSize(s.window, gfx::screen_w, gfx::screen_h);
  if (!s.get_surface()) {
    s.quit();
    return false;
  }
  s.open_events();
  s.show_title();
  s.show_icon();
  s.redraw();
  SDL_StartTextInput();
  return true;
}

void Sdl::close_screen() {
  if (s_->video) SDL_StopTextInput();
  s_->quit();
}

void Sdl::present(const gfx::Frame& frame) {
  state& s = *s_;
  // Only what changed is painted; a new palette (a fade) is a new picture.
  const bool new_palette = !s.has_shown || frame.pal != s.shown->pal;
  const dirty r = new_palette ? whole_frame : changed(*s.shown, frame);
  if (s.window && !r.empty()) {
    *s.shown = frame;
    s.has_shown = true;
    if (new_palette) {
      s.surface = nullptr;  // the palette's pixels are looked up anew
      s.redraw();
    } else {
      s.paint(r, false);
    }
  }
  s.sound_clicks();
}

// Sounds with the next frame shown, or at the next wait, whichever is first.
void Sdl::click() { ++s_->clicks_due; }

void Sdl::when_display_lost(lost_display fn) { on_lost = fn; }

int Sdl::event_fd() { return s_->events ? s_->events.get() : -1; }

std::string Sdl::clipboard() {
  if (!s_->video) return {};
  // SDL gives an empty string, never null, when the clipboard holds no text.
  char* text = SDL_GetClipboardText();
  std::string utf8 = text ? text : "";
  SDL_free(text);
  return utf8;
}

void Sdl::set_clipboard(const std::string& utf8) {
  if (s_->video) SDL_SetClipboardText(utf8.c_str());
}

void Sdl::set_title(const std::string& utf8) {
  if (utf8 == s_->title) return;
  s_->title = utf8;
  s_->show_title();
}

void Sdl::set_icon(const std::vector<icon_image>& images) {
  s_->icon = images;
  s_->show_icon();
}

// Served by SDL's own handling of the display's events, while the program
// waits in it.
void Sdl::set_primary(const std::string& utf8) {
#if SDL_VERSION_ATLEAST(2, 26, 0)
  if (s_->video) SDL_SetPrimarySelectionText(utf8.c_str());
#else
  (void)utf8;
#endif
}

void Sdl::pump() {
  s_->sound_clicks();
  s_->pump();
  s_->close_audio_when_idle(now_ms());
}

bool Sdl::key_waiting() {
  state& s = *s_;
  s.pump();
  // The mouse's events before the first key are for a reader of the mouse.
  while (!s.keys.empty() && s.keys.front() == key::mouse) {
    s.keys.pop_front();
    s.mice.pop_front();
  }
  return !s.keys.empty();
}

int Sdl::state::take(mouse_event* m) {
  sound_clicks();
  for (;;) {
    while (keys.empty()) {
      SDL_Event e;
      close_audio_when_idle(sdl::steady_ms());
      // With the sound up the wait ends in time to close it; else it has no end.
      const int64_t left = audio ? std::max<int64_t>(1, audio_idle_at - sdl::steady_ms()) : -1;
      if (video && left > 0) {
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(left, INT_MAX)))) handle(e);
      } else if (video && SDL_WaitEvent(&e)) {
        handle(e);
      } else {
        // SDL cannot wait: let the system end rather than hang.
        SDL_Delay(10);
        keys.push_back(key::close);
      }
    }
    const int code = keys.front();
    keys.pop_front();
    if (code == key::mouse) {
      const mouse_event got = mice.front();
      mice.pop_front();
      if (!m) continue;  // for a reader of the mouse
      *m = got;
    }
    return code;
  }
}

int Sdl::take_key() { return s_->take(nullptr); }

int Sdl::take_input(mouse_event& m) { return s_->take(&m); }

void Sdl::drop_typeahead() {
  s_->pump();
  // A close request is no key typed ahead: it stays until it is taken.
  std::erase_if(s_->keys, [](int k) { return k != key::close; });
  s_->mice.clear();
}

int64_t Sdl::now_ms() { return sdl::steady_ms(); }

// Waits in SDL's event wait, handling what arrives, until the last 2 ms; those
// are slept to the exact moment, since the event wait may end a millisecond
// late and the effects' waits add up. Events arriving then wait in SDL's queue.
void Sdl::sleep_until(int64_t t_ms) {
  state& s = *s_;
  s.sound_clicks();
  for (int64_t now = now_ms(); now < t_ms; now = now_ms()) {
    s.close_audio_when_idle(now);
    int64_t left = t_ms - now;
    // With the sound up the wait wakes in time to close it.
    if (s.audio && s.audio_idle_at > now) left = std::min(left, s.audio_idle_at - now + 2);
    SDL_Event e;
    if (left > 2 && s.video) {
      if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(left - 2, INT_MAX))))
        s.handle(e);
    } else {
      std::this_thread::sleep_until(sdl::steady_at(t_ms));
    }
  }
}

}  // namespace host
