// The preview on the real window: the wall time of playing data/demo.$$$ on
// the SDL host against the sum of the waits the same run makes on the
// headless host's virtual clock. Run it under a display (Xvfb will do):
//   tablo_play_wall
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/edit.h"
#include "effects/player.h"
#include "files/core/program_io.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/headless.h"
#include "host/sdl_host.h"
#include "screen/screen.h"

namespace {

void load_demo(const std::string& p) {
  gfx::reset();
  board::prog = {};
  board::brd = {};
  board::set_font(0);
  app::set_screen();
  std::copy(p.begin(), p.end(), board::prog.text_buf.begin());
  board::prog.xvost = static_cast<int16_t>(p.size() - 1);
  editor::open_program();
}

}  // namespace

int main() {
  std::string error;
  if (!board::read_fonts(error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  (void)files::read_program(host::data_file("demo.$$$"), bytes);
  const std::string p(bytes.begin(), bytes.end());
  if (p.empty()) {
    std::printf("demo.$$$ not found\n");
    return 1;
  }

  host::Headless hh;
  host::set_current(&hh);
  load_demo(p);
  effects::imitat(editor::preview_cursor());
  const int64_t waits_ms = hh.now_ms();

  host::Sdl sdl;
  if (sdl.video_family() == 0 || !sdl.open_screen()) {
    std::printf("no display\n");
    return 1;
  }
  host::set_current(&sdl);
  load_demo(p);
  const auto t0 = std::chrono::steady_clock::now();
  effects::imitat(editor::preview_cursor());
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  sdl.close_screen();
  std::printf("waits %lld ms, wall %.0f ms, over by %.2f %%\n", static_cast<long long>(waits_ms),
              wall_ms, 100.0 * (wall_ms - waits_ms) / waits_ms);
  return 0;
}
