#include "shell/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "files/core/file_state.h"
#include "files/core/state_dir.h"
#include "files/menu.h"
#include "files/program_file.h"
#include "gfx/gif.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/datafile.h"
#include "host/file_io.h"
#include "host/keys.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "link/transfer.h"
#include "screen/chooser.h"
#include "screen/screen.h"
#include "shell/desktop.h"
#include "shell/rescue.h"
#include "ui/added_keys.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/texts.h"
#include "ui/ui.h"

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

// A key we added that acts on the main screen.
void run_added(const added_key& a) {
  switch (a.work) {
    case key_work::key_help: {
      board::font_scope f0(0);
      key_help(key_list(texts::main_keys, key_place::main_screen, 12));
    } break;
    case key_work::choose_device:
      choose_device();
      break;
    default:
      break;
  }
}

// The main key loop; returns when the operator leaves with Alt-X.
void main_loop() {
  for (;;) {
    // A press on a button is its key.
    host::mouse_event m;
    int k = wait_input(m);
    if (k == key::mouse) k = button_key(m, false);
    switch (k) {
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
        if (const added_key* a = added_key_on(key_place::main_screen, k)) run_added(*a);
        break;
    }
  }
}

// The box of a settings file that is malformed or could not be read, in the
// style of the link's error box: the file's name and the line, one key. The
// whole line has gone to standard error.
const std::string t_settings_malformed = cp866::from_utf8("Ошибка в файле настроек");
const std::string t_settings_unread = cp866::from_utf8("Файл настроек не прочитан");
const std::string t_settings_line = cp866::from_utf8(", строка ");

void settings_box(const lnk::settings_notes& notes) {
  constexpr size_t most_name = 36;  // characters of the file's name shown
  std::string name = cp866::from_utf8(notes.file.substr(notes.file.rfind('/') + 1), nullptr, '?');
  if (name.size() > most_name) name = name.substr(0, most_name - 3) + "...";
  const std::string lines[2] = {
      notes.line > 0 ? t_settings_malformed : t_settings_unread,
      notes.line > 0 ? name + t_settings_line + std::to_string(notes.line) : name};
  size_t widest = texts::press_any_key.size();
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const int dx = static_cast<int>(widest) * 8 + 16;
  board::font_scope f0(0);
  Popup box((gfx::screen_w - dx) / 2, 100, dx, 50, vga::red, vga::yellow);
  for (int k = 0; k < 2; ++k) box.line(k, lines[k], vga::yellow, vga::red);
  box.line(3, texts::press_any_key, vga::yellow, vga::red);
  beep();
  wait_press();
}

// The line that says why the program file at path cannot be opened.
std::string cannot_open(const std::string& path, const host::file_result& r) {
  if (r.failed == host::file_step::too_large)
    return l10n::fill(
        l10n::tr("Cannot open program file {1}: {2} (a program holds at most 5,900 bytes)."),
        {host::shown_name(path), host::reason(r)});
  return l10n::fill(l10n::tr("Cannot open program file {1}: {2}."),
                    {host::shown_name(path), host::reason(r)});
}

}  // namespace

int tablo_main(const options& o, host::Host& h, std::ostream& err) {
  host::set_current(&h);
  ignore_interrupt no_ctrl_c;
  rescuer keeps_the_work;
  reporting_to to(err);
  for (const std::string& line : files::unfinished_saves()) report(line);

  if (h.cpu_class() < min_cpu) {
    report(l10n::tr("386 CPU or better required."));
    return 1;
  }
  if (!o.config.empty()) lnk::config_override = o.config;
  std::string error;
  // A settings file that is malformed or cannot be read is told, and the
  // window starts with what could be read: its box comes on the main screen.
  lnk::settings_notes settings;
  if (!lnk::read_settings(error, &settings) || !board::read_fonts(error)) {
    for (const std::string& line : settings.lines) report(line);
    report(error);
    return 1;
  }
  for (const std::string& line : settings.lines) report(line);
  // A program file that cannot be opened is told before the window opens;
  // one too large to load shows its box in the window, later.
  if (!o.file.empty()) {
    host::unique_fd fd;
    uint64_t size = 0;
    if (const host::file_result r = host::open_regular(o.file, fd, size); !r) {
      report(cannot_open(o.file, r));
      return 1;
    }
  }
  if (h.video_family() == 0) {
    report(l10n::tr(h.no_video()));
    return 1;
  }
  if (h.video_memory_kb() < min_video_kb) {
    report(l10n::tr("Not enough memory on video card."));
    return 1;
  }
  if (!h.open_screen()) {
    h.close_screen();
    report(l10n::tr("Could not switch to 640 x 480."));
    return 1;
  }
  show_icon();
  // The title and the selection follow the program from here on.
  telling_desktop tells;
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
    host::file_result r;
    const int refused = files::load_file(o.file, &r);
    gfx::Palette black{};
    gfx::palset(black.data(), 0, 255);
    if (refused) {
      h.close_screen();
      // Too large: its box has said so, and so does a line, as for any
      // other file that cannot be opened (which went wrong since the check
      // above).
      report(cannot_open(o.file, r));
      return 1;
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
  if (settings.failed) settings_box(settings);

  main_loop();

  fade_to_black();
  h.close_screen();
  return 0;
}

gfx::gif_view board_window_view(int scale, gfx::gif_look look) {
  const area& w = layout::board_window;
  gfx::gif_view view{w.x1, w.y1, w.x2, w.y2};
  view.look = look;
  if (look == gfx::gif_look::leds || scale < 4) view.cell_px = 4, view.dot_px = scale;
  view.dark = board::dark;
  return view;
}

int run_headless(const options& o, host::Headless& hh, std::ostream& err) {
  hh.script(o.keys);
  const gfx::gif_view view = board_window_view(o.scale);
  // What the run reads, which no output may replace: the program file, the
  // fonts and the splash picture.
  std::vector<host::file_id> inputs;
  auto keep = [&](const std::string& path) {
    host::file_id id;
    if (!path.empty() && host::identify(path, id)) inputs.push_back(id);
  };
  keep(o.file);
  for (int n = 0; n < 4; ++n) keep(host::data_file("fon" + std::to_string(n) + ".fon"));
  keep(host::data_file("zastavka.pcx"));
  // Both outputs are readied before the run, so that one that cannot be
  // written is told at once; each takes its name only at the end.
  // refusal: the line that says the output would replace an input ({1} its name).
  auto ready = [&](const std::string& path, const char* refusal,
                   std::optional<host::output_file>& out) {
    out.emplace(path, inputs);
    const host::file_result r = out->result();
    if (r) return true;
    reporting_to to(err);
    report(r.failed == host::file_step::is_input
               ? l10n::fill(l10n::tr(refusal), {path})
               : l10n::fill(l10n::tr("Could not write {1}: {2}."), {path, host::reason(r)}));
    return false;
  };
  std::optional<host::output_file> shot;
  std::optional<gfx::gif_recorder> board_window;
  const auto before = hh.on_present;
  if (!o.gif.empty()) {
    std::optional<host::output_file> gif;
    if (!ready(o.gif, l10n::mark("Will not write the GIF over {1}, a file the run reads."), gif))
      return 1;
    board_window.emplace(std::move(*gif), view);
    hh.on_present = [&](const gfx::Frame& f, int64_t t) {
      if (before) before(f, t);
      board_window->add(f, t);
    };
  }
  if (!o.shot.empty()) {
    // Two outputs of one name: the one written last would silently replace the other.
    auto where = [](const std::string& path) {
      std::error_code ec;
      return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    };
    if (!o.gif.empty() && where(o.shot) == where(o.gif)) {
      hh.on_present = before;
      reporting_to to(err);
      report(
          l10n::fill(l10n::tr("Will not write the picture and the GIF both into {1}."), {o.shot}));
      return 1;
    }
    if (!ready(o.shot, l10n::mark("Will not write the picture over {1}, a file the run reads."),
               shot)) {
      hh.on_present = before;
      return 1;
    }
  }
  // The screen as the run leaves it: at the end of the script, with the
  // dialogs that are open then, before they close on the way out.
  std::unique_ptr<gfx::Frame> last;
  hh.on_end = [&] { last = std::make_unique<gfx::Frame>(gfx::screen); };
  int status = 0;
  try {
    status = tablo_main(o, hh, err);
  } catch (const host::script_end&) {
    status = 0;
  }
  reporting_to to(err);
  if (shot) {
    std::vector<uint8_t> png;
    host::file_result r{host::file_step::write, 0};
    if (gfx::png_of(last ? *last : gfx::screen, png) && shot->write(png)) r = shot->commit();
    if (!r) {
      report(l10n::fill(l10n::tr("Could not write {1}: {2}."), {o.shot, host::reason(r)}));
      status = 1;
    }
  }
  if (board_window) {
    hh.on_present = before;
    // The run's end: the last picture stands until then, and a second more.
    // A GIF of no picture is no GIF: no file is made, and a run that failed
    // has said why already.
    const bool written = board_window->finish(hh.now_ms());
    if (const host::file_result r = board_window->result(); !r) {
      report(l10n::fill(l10n::tr("Could not write {1}: {2}."), {o.gif, host::reason(r)}));
      status = 1;
    } else if (!written) {
      if (status == 0)
        report(l10n::fill(l10n::tr("Could not write {1}: nothing was shown."), {o.gif}));
      status = 1;
    }
  }
  return status;
}

}  // namespace app
