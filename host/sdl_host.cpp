#include "host/sdl_host.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>
#include <vector>

#include "gfx/frame.h"
#include "host/cp866.h"
#include "host/keymap.h"
#include "host/keys.h"
#include "host/present.h"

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

// Whether SDL_VIDEODRIVER (a driver name, or several separated by commas)
// names the driver.
bool asked_for(std::string_view driver) {
  const char* env = std::getenv("SDL_VIDEODRIVER");
  std::string_view list = env ? env : "";
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (name.size() == driver.size() && strncasecmp(name.data(), driver.data(), driver.size()) == 0)
      return true;
    list.remove_prefix(comma == list.npos ? list.size() : comma + 1);
  }
  return false;
}

}  // namespace

struct Sdl::state {
  bool video = false;  // SDL is initialised
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::vector<uint32_t> argb = std::vector<uint32_t>(gfx::screen_w * gfx::screen_h);  // last frame
  bool shown = false;    // argb holds a presented frame
  std::deque<int> keys;  // key codes not yet taken
  uint16_t mod = 0;      // modifiers as of the last key event handled
  SDL_AudioDeviceID audio = 0;
  bool audio_tried = false;  // the sound device was tried (and may have failed)
  std::vector<int16_t> click;

  bool init();
  void quit();
  bool make_texture();
  void redraw();
  void toggle_full_screen();
  void open_audio();
  void handle(const SDL_Event& e);
  void on_key(const SDL_KeyboardEvent& e);
  void on_text(const char* utf8);
  void pump();
};

bool Sdl::state::init() {
  if (video) return true;
  // The system ignores Ctrl-C; SDL would turn it into a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  video = true;
  SDL_EnableScreenSaver();
  // Nothing of the system uses the mouse; its motion need not wake the waits.
  for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL,
                      SDL_FINGERMOTION, SDL_FINGERDOWN, SDL_FINGERUP, SDL_TEXTEDITING})
    SDL_EventState(type, SDL_IGNORE);
  // Failure only makes the click silent.
  SDL_InitSubSystem(SDL_INIT_AUDIO);
  return true;
}

void Sdl::state::quit() {
  if (audio) SDL_CloseAudioDevice(audio);
  audio = 0;
  audio_tried = false;
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  texture = nullptr;
  renderer = nullptr;
  window = nullptr;
  if (video) SDL_Quit();
  video = false;
}

bool Sdl::state::make_texture() {
  if (texture) SDL_DestroyTexture(texture);
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              gfx::screen_w, gfx::screen_h);
  if (texture && shown)
    SDL_UpdateTexture(texture, nullptr, argb.data(), gfx::screen_w * sizeof(uint32_t));
  return texture != nullptr;
}

void Sdl::state::redraw() {
  if (!renderer) return;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  if (shown && texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
}

void Sdl::state::toggle_full_screen() {
  if (!window) return;
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw();
}

void Sdl::state::open_audio() {
  audio_tried = true;
  if (!SDL_WasInit(SDL_INIT_AUDIO)) return;
  SDL_AudioSpec want{};
  want.freq = click_rate_hz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  // SDL converts to whatever the device takes.
  audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!audio) return;
  click = click_samples(click_rate_hz);
  SDL_PauseAudioDevice(audio, 0);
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

void Sdl::state::handle(const SDL_Event& e) {
  switch (e.type) {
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
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) mod = SDL_GetModState();
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        redraw();
      break;
    case SDL_RENDER_DEVICE_RESET:
      if (renderer) make_texture();
      redraw();
      break;
    case SDL_RENDER_TARGETS_RESET:
      redraw();
      break;
    default:
      break;
  }
}

void Sdl::state::pump() {
  if (!video) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
}

Sdl::Sdl() : s_(std::make_unique<state>()) {}

Sdl::~Sdl() { s_->quit(); }

int Sdl::video_family() {
  // Without a display named, SDL would only try its drivers and print their
  // complaints before falling back to one that shows nothing.
  const char* sdl_driver = std::getenv("SDL_VIDEODRIVER");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(sdl_driver && *sdl_driver))
    return 0;
  if (!s_->init()) return 0;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return 0;
  // Without a display SDL falls back to a driver that shows nothing.
  std::string_view d = driver;
  if ((d == "offscreen" || d == "dummy") && !asked_for(d)) return 0;
  return 1;
}

bool Sdl::open_screen() {
  state& s = *s_;
  if (!s.init()) return false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  int k = scale;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
      (usable.w < gfx::screen_w * k || usable.h < gfx::screen_h * k))
    k = 1;
  s.window = SDL_CreateWindow("ТАБЛО", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              gfx::screen_w * k, gfx::screen_h * k, SDL_WINDOW_RESIZABLE);
  if (!s.window) return false;
  SDL_SetWindowMinimumSize(s.window, gfx::screen_w, gfx::screen_h);
  // No vsync: a present must not stall the system's waits.
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED);
  if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (!s.renderer || !s.make_texture() ||
      SDL_RenderSetLogicalSize(s.renderer, gfx::screen_w, gfx::screen_h) != 0 ||
      SDL_RenderSetIntegerScale(s.renderer, SDL_TRUE) != 0) {
    s.quit();
    return false;
  }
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
  if (!s.texture) return;
  to_argb(frame, s.argb.data());
  s.shown = true;
  SDL_UpdateTexture(s.texture, nullptr, s.argb.data(), gfx::screen_w * sizeof(uint32_t));
  s.redraw();
}

void Sdl::click() {
  state& s = *s_;
  if (!s.audio_tried) s.open_audio();
  if (!s.audio) return;
  Uint32 bytes = s.click.size() * sizeof(int16_t);
  Uint32 max_bytes = click_rate_hz * audio_queue_max_ms / 1000 * sizeof(int16_t);
  if (SDL_GetQueuedAudioSize(s.audio) + bytes > max_bytes) return;
  SDL_QueueAudio(s.audio, s.click.data(), bytes);
}

bool Sdl::key_waiting() {
  s_->pump();
  return !s_->keys.empty();
}

int Sdl::take_key() {
  state& s = *s_;
  while (s.keys.empty()) {
    SDL_Event e;
    if (s.video && SDL_WaitEvent(&e)) {
      s.handle(e);
    } else {
      // SDL cannot wait: let the system end rather than hang.
      SDL_Delay(10);
      s.keys.push_back(key::close);
    }
  }
  int code = s.keys.front();
  s.keys.pop_front();
  return code;
}

void Sdl::drop_typeahead() {
  s_->pump();
  // A close request is no key typed ahead: it stays until it is taken.
  std::erase_if(s_->keys, [](int k) { return k != key::close; });
}

namespace {
using clock = std::chrono::steady_clock;
const clock::time_point clock_base = clock::now();
}  // namespace

int64_t Sdl::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - clock_base).count();
}

// Waits in SDL's event wait, handling what arrives, until the last 2 ms; those
// are slept to the exact moment, since the event wait may end a millisecond
// late and the effects' waits add up. Events arriving then wait in SDL's queue.
void Sdl::sleep_until(int64_t t_ms) {
  state& s = *s_;
  for (int64_t now = now_ms(); now < t_ms; now = now_ms()) {
    int64_t left = t_ms - now;
    SDL_Event e;
    if (left > 2 && s.video) {
      if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(left - 2, INT_MAX))))
        s.handle(e);
    } else {
      std::this_thread::sleep_until(clock_base + std::chrono::milliseconds(t_ms));
    }
  }
}

}  // namespace host
