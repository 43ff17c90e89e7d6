#include "link/transfer.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "host/cp866.h"
#include "host/host.h"
#include "host/shown.h"
#include "link/access.h"
#include "link/port_state.h"
#include "link/texts.h"
#include "link/wire.h"
#include "ui/layout.h"
#include "ui/note_box.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace lnk {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;

// What each ending shows and gives, and in which order the error box and the
// closing of the wait notice come.
struct ending_rule {
  ending e;
  int box;         // the err_connect box, -1 none
  bool box_first;  // the box over the wait notice, which closes afterwards
  uint8_t read_result;
};
constexpr ending_rule ending_rules[] = {
    {ending::done, -1, false, 0},     {ending::no_answer, 0, false, 1},
    {ending::no_line, 0, false, 1},   {ending::wrong_first, 1, true, 0},
    {ending::wrong_rest, 1, true, 0}, {ending::stopped, 1, true, 0},
    {ending::too_slow, 1, true, 0},   {ending::too_long, 1, true, 0},
};

const ending_rule& rule(ending e) {
  return *std::find_if(std::begin(ending_rules), std::end(ending_rules),
                       [e](const ending_rule& r) { return r.e == e; });
}

// What the caller is told of an exchange that ended so.
exchange_end told(ending e) {
  exchange_end how;
  how.done = e == ending::done;
  if (e == ending::no_line) {
    const std::string com = "COM" + std::to_string(port.ComPort);
    how.line_error = (port.at_open ? "Cannot open the board's line " : "The board's line ") + com +
                     ": " + line_reason();
  }
  return how;
}

// After " Нет связи с ТАБЛО!", which has no room for them, the device and
// the reason in words: the line's reason as the terminal has it, or the
// board that did not answer. Empty for any other ending.
std::string said(ending e, const exchange_end& how) {
  if (e == ending::no_line) return how.line_error;
  if (e != ending::no_answer) return {};
  return "The board on COM" + std::to_string(port.ComPort) + " (" + host::shown_name(port.device) +
         ") did not answer within " + std::to_string(wire::reply_wait_s) + " seconds.";
}

// Closes the exchange with its boxes; the read result. The line's reason
// goes to the operator's terminal as its box appears, while the box waits
// for its key; then a box of its own tells it in the window, for an
// operator who has no terminal.
uint8_t finish(ending e, const exchange_end& how, bool reading) {
  const ending_rule& r = rule(e);
  if (e == ending::done) {
    waite_con(1);
    end_load_tablo(reading ? 0 : 1);
  } else if (r.box_first) {
    err_connect(r.box);
    waite_con(1);
  } else {
    waite_con(1);
    if (!how.line_error.empty()) app::report(how.line_error);
    if (r.box >= 0) err_connect(r.box);
    if (const std::string words = said(e, how); !words.empty()) {
      board::font_scope f0(0);
      app::note_box(words);
    }
  }
  return r.read_result;
}

}  // namespace

void send(exchange_end* how) {
  if (parol(1) != 0) return;
  waite_con(0);
  const ending e = write_exchange(std::span<const uint8_t>(prog.text_buf));
  const exchange_end ended = told(e);
  if (how) *how = ended;
  finish(e, ended, false);
}

uint8_t read_tablo(exchange_end* how) {
  waite_con(0);
  // Received apart, so that a reply cut short or too long leaves the
  // program as it was.
  std::vector<uint8_t> got;
  got.reserve(board::capacity);
  const ending e = read_exchange(got, board::capacity);
  if (e == ending::done) {
    // Every byte the board sends is the program's: a program written and
    // read back is the same program.
    board::assign(got);
    board::set_position(0, 0);
  }
  const exchange_end ended = told(e);
  if (how) *how = ended;
  return finish(e, ended, true);
}

void waite_con(int luma) {
  if (luma == 0) {
    board::font_scope f0(0);
    gfx::blkget(250, 100, 402, 140, xfer.blkwait);
    gfx::drwfillbox(gfx::mode::set, vga::light_magenta, 250, 100, 402, 140);
    gfx::drwbox(gfx::mode::set, vga::white, 252, 102, 400, 138);
    gfx::drwstring(gfx::mode::set, vga::white, vga::light_magenta, t_wait, 264, 117);
  } else if (!xfer.blkwait.empty()) {
    gfx::blkput(gfx::mode::set, 250, 100, xfer.blkwait);
    xfer.blkwait.clear();
    xfer.blkwait.shrink_to_fit();
  }
}

void err_connect(int luma) {
  board::font_scope f0(0);
  app::Popup box(250, 100, 192, 50, vga::red, vga::yellow);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::red, luma == 0 ? t_no_link : t_data_error, 264,
                 117);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::red, t_press, 264, 127);
  for (int k = 0; k < 5; ++k) app::beep();
  app::wait_press();
}

void end_load_tablo(int rez) {
  board::font_scope f0(0);
  app::Popup box(200, 150, 208, 30, vga::green, vga::black);
  box.line(0, rez == 0 ? t_read : t_written, vga::black, vga::green);
  box.line(1, t_press2, vga::black, vga::green);
  for (int k = 0; k < 3; ++k) app::beep();
  app::wait_press();
  app::beep();
}

void modem() {
  board::font_scope f0(0);
  app::Popup box(200, 150, 312, 50, vga::blue, vga::white);
  box.line(0, t_modem1, vga::light_red, vga::blue);
  box.line(1, t_modem2, vga::light_red, vga::blue);
  box.line(3, t_press6, vga::light_red, vga::blue);
  app::wait_press();
}

}  // namespace lnk
