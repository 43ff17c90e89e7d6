// How long the sound takes to come up for a click when it has been closed:
// SDL's audio subsystem started and the device opened as the window's host
// does it (22,050 Hz, one channel, a buffer of 256 samples), five times.
//   tablo_audio_open
#include <SDL.h>

#include <chrono>
#include <cstdio>

int main() {
  if (SDL_Init(SDL_INIT_EVENTS) != 0) return 1;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    SDL_AudioDeviceID d = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{};
      want.freq = 22050;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 256;
      d = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %.2f ms%s%s\n",
                SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "none", ms,
                d ? "" : ", no device: ", d ? "" : SDL_GetError());
    if (d) SDL_CloseAudioDevice(d);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SDL_Quit();
  return 0;
}
