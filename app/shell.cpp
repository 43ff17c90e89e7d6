#include "app/shell.h"

#include <csignal>
#include <memory>
#include <string>

#include "app/layout.h"
#include "app/rescue.h"
#include "app/screen.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "files/file_state.h"
#include "files/menu.h"
#include "files/program_file.h"
#include "gfx/gif.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/keys.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "link/transfer.h"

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

// A key that triggers a button: pressed, the click, released, then the work.
void press_button(button b) {
  show_but(b, 1);
  beep();
  show_but(b, 0);
}

// The main key loop; returns when the operator leaves with Alt-X.
void main_loop() {
  for (;;) {
    switch (wait_key()) {
      case key::f1:
        press_button(button::file);
        files::menu_file();
        limit(0);
        break;
      case key::f2:
        press_button(button::edit);
        for (const area& a : layout::editor_frames) outline(a, vga::light_green);
        editor::edit();
        app::put_font();
        break;
      case key::f3:
        press_button(button::send);
        lnk::send();
        beep();
        break;
      case key::f4:
        press_button(button::modem);
        lnk::modem();
        break;
      case key::f10:
        // The port switches between the click and the release, so the
        // released button already shows the new number.
        show_but(button::com, 1);
        beep();
        lnk::switch_port();
        show_but(button::com, 0);
        break;
      // The window's close request, once every open screen has closed on
      // its way here, leaves as Alt-X does.
      case key::close:
        close_taken();
        [[fallthrough]];
      case key::alt_x:
        press_button(button::exit);
        // Changes the operator chose to keep but that could not be saved
        // keep the program running: the next Alt-X asks again.
        if (files::fst.yes_edit == 1 && !files::no_save_file()) break;
        return;
      default:
        break;
    }
  }
}

}  // namespace

int tablo_main(const options& o, host::Host& h, std::ostream& out) {
  host::set_current(&h);
  ignore_interrupt no_ctrl_c;
  rescuer keeps_the_work;

  if (h.cpu_class() < min_cpu) {
    out << "386 CPU or better required.\n";
    return 1;
  }
  std::string error;
  if (!lnk::read_settings(error) || !board::read_fonts(error)) {
    out << error << "\n";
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
  board::set_font(0);
  board::make_empty();

  // The splash picture; a missing one leaves the screen dark.
  gfx::pcxput(gfx::mode::set, 100, 100, host::data_file("zastavka.pcx"));
  gfx::delay(splash_ms);
  fade_to_black();

  if (!o.file.empty()) {
    // The loader's refusal box must be visible: the palette comes back over a
    // black screen, and goes black again before the main screen is drawn.
    gfx::drwfillbox(gfx::mode::set, vga::black, 0, 0, gfx::screen_w - 1, gfx::screen_h - 1);
    gfx::palset(ui.tmp_pal.data(), 0, 255);
    int refused = files::load_file(o.file);
    gfx::Palette black{};
    gfx::palset(black.data(), 0, 255);
    if (refused) {
      h.close_screen();
      return 0;
    }
    // A copy is a program of no file: a save asks for its name and writes
    // into the current directory, never over the file it came from.
    if (!o.copy) {
      files::fst.tek_file = files::display_name(o.file);
      files::fst.path = o.file;
      files::fst.new_file = 1;
    }
  }

  read_font_size();
  set_screen();  // drawn while the palette is black, then faded in
  fade_to_white();

  board::set_position(0, 0);
  board::set_font(0);
  editor::put_text(board::prog.golova);
  board::set_font(0);
  put_tek_file(files::fst.tek_file);

  main_loop();

  fade_to_black();
  h.close_screen();
  return 0;
}

int run_headless(const options& o, host::Headless& hh, std::ostream& out) {
  hh.script(o.keys);
  // The board window, 512 x 64 pixels.
  const area& w = layout::board_window;
  gfx::gif_recorder board_window(w.x1, w.y1, w.x2, w.y2);
  if (!o.gif.empty()) {
    auto before = hh.on_present;
    hh.on_present = [&, before](const gfx::Frame& f, int64_t t) {
      if (before) before(f, t);
      board_window.add(f, t);
    };
  }
  // The screen as the run leaves it: at the end of the script, with the
  // dialogs that are open then, before they close on the way out.
  std::unique_ptr<gfx::Frame> last;
  hh.on_end = [&] { last = std::make_unique<gfx::Frame>(gfx::screen); };
  int status = 0;
  try {
    status = tablo_main(o, hh, out);
  } catch (const host::script_end&) {
    status = 0;
  }
  if (!o.shot.empty() && !gfx::write_png(last ? *last : gfx::screen, o.shot)) {
    out << "Could not write " << o.shot << ".\n";
    status = 2;
  }
  if (!o.gif.empty() && !board_window.write(o.gif, hh.now_ms())) {
    out << "Could not write " << o.gif << ".\n";
    status = 2;
  }
  return status;
}

}  // namespace app
