#include "app/shell.h"

#include <csignal>

#include "app/ui.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/keys.h"

namespace app {

namespace {

// Ctrl-C and Ctrl-Break cannot end the program while it runs.
class ignore_interrupt {
 public:
  ignore_interrupt() : old_(std::signal(SIGINT, SIG_IGN)) {}
  ~ignore_interrupt() { std::signal(SIGINT, old_); }

 private:
  void (*old_)(int);
};

constexpr int min_cpu = 386;
constexpr int min_video_kb = 512;
constexpr int splash_ms = 2000;

// The main key loop; returns when the operator leaves with Alt-X.
void main_loop() {
  for (;;) {
    int k = wait_key();
    if (k == key::alt_x) return;
  }
}

}  // namespace

int tablo_main(const options& o, host::Host& h, std::ostream& out) {
  (void)o;
  host::set_current(&h);
  ignore_interrupt no_ctrl_c;

  if (h.cpu_class() < min_cpu) {
    out << "386 CPU or better required.\n";
    return 1;
  }
  if (h.video_family() == 0) {
    out << "Video card not supported.\n";
    return 1;
  }
  if (h.video_memory_kb() < min_video_kb) {
    out << "Not enough memory on video card.\n";
    return 1;
  }
  if (!h.open_screen()) {
    h.close_screen();
    out << "Could not switch to 640 x 480.\n";
    return 1;
  }
  gfx::reset();

  // The splash picture; a missing one leaves the screen dark.
  gfx::pcxput(1, 100, 100, host::data_file("zastavka.pcx"));
  gfx::delay(splash_ms);
  fade_to_black();

  gfx::drwfillbox(1, 0, 0, 0, gfx::screen_w - 1, gfx::screen_h - 1);
  fade_to_white();

  main_loop();

  fade_to_black();
  h.close_screen();
  return 0;
}

int run_headless(const options& o, host::Headless& hh, std::ostream& out) {
  hh.script(o.keys);
  int status = 0;
  try {
    status = tablo_main(o, hh, out);
  } catch (const host::script_end&) {
    status = 0;
  }
  if (!o.shot.empty() && !gfx::write_png(gfx::screen, o.shot)) {
    out << "Could not write " << o.shot << ".\n";
    return 2;
  }
  return status;
}

}  // namespace app
