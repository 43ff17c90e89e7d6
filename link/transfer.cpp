#include "link/transfer.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/popup.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
#include "host/cp866.h"
#include "host/host.h"
#include "link/access.h"
#include "link/comport.h"
#include "link/texts.h"
#include "link/wire.h"

namespace lnk {

namespace vga = app::vga;

transfer_state xfer;

namespace {

using board::prog;

using namespace texts;

using wire::settle_ms;

// How an exchange ended.
enum class ending {
  done = 0,
  no_answer,    // no first reply byte within 3 seconds
  no_line,      // the device cannot be opened, or failed
  wrong_first,  // the first reply byte was not CC
  wrong_rest,   // the second was not CC or the third not 55
  stopped,      // the board fell silent after its first reply byte, or in the data
  too_long,     // the board's program has more bytes than the buffer holds
};

// What each ending shows and gives, and in which order the error box and the
// closing of the wait notice come.
struct ending_rule {
  ending e;
  int box;         // the err_connect box, -1 none
  bool box_first;  // the box over the wait notice, which closes afterwards
  uint8_t read_result;
};
constexpr ending_rule rules[] = {
    {ending::done, -1, false, 0},     {ending::no_answer, 0, false, 1},
    {ending::no_line, 0, false, 1},   {ending::wrong_first, 1, true, 0},
    {ending::wrong_rest, 1, true, 0}, {ending::stopped, 1, true, 0},
    {ending::too_long, 1, true, 0},
};

const ending_rule& rule(ending e) {
  return *std::find_if(std::begin(rules), std::end(rules),
                       [e](const ending_rule& r) { return r.e == e; });
}

// An ending for a byte that did not come or go.
ending missing() { return port.lost ? ending::no_line : ending::stopped; }

// While it lives, every wait of the exchange ends by its time limit.
class time_limit {
 public:
  time_limit() { port.deadline_ms = host::current().now_ms() + wire::exchange_limit_ms; }
  ~time_limit() { port.deadline_ms = std::numeric_limits<int64_t>::max(); }
  time_limit(const time_limit&) = delete;
  time_limit& operator=(const time_limit&) = delete;
};

// The line for the operator's terminal when the board's line failed.
std::string line_failure() {
  const std::string com = "COM" + std::to_string(port.ComPort);
  std::string line = (port.err == 0 ? "The board's line " + com + " failed: "
                                    : "Cannot open the board's line " + com + ": ") +
                     port.error + ".";
  if (port.err == EACCES || port.err == EPERM) {
    // The device belongs to a group its users must be in.
    std::string group = "dialout";
    struct stat st {};
    if (::stat(port.device.c_str(), &st) == 0)
      if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
    line += " Add your user to the group " + group + " that owns " + port.device +
            " (sudo usermod -aG " + group + " $USER), then log in again.";
  }
  return line;
}

// What the caller is told of an exchange that ended so.
exchange_end told(ending e) {
  exchange_end how;
  how.done = e == ending::done;
  if (e == ending::no_line) how.line_error = line_failure();
  return how;
}

// Opens the line, empties the receiver, sends the request and takes the
// ready reply.
ending open_exchange(uint8_t command) {
  if (!Init232()) return ending::no_line;
  // The UART held one stale byte, which one read emptied; a kernel buffer
  // may hold more, so each read takes all that is waiting.
  pause(settle_ms);
  drop_waiting();
  pause(settle_ms);
  drop_waiting();
  for (uint8_t b : {wire::sync, wire::sync, command})
    if (!OutPort(b)) return missing();

  // The reply wait ends with the first byte, or once 3 whole seconds have
  // passed: a byte there at that very millisecond still counts.
  xfer.start = host::current().now_ms();
  port.flag_t = 1;
  xfer.ch_com = InPortUntil(xfer.start + 1000 * wire::reply_wait_s);
  xfer.end = host::current().now_ms();
  if (port.flag_t) return port.lost ? ending::no_line : ending::no_answer;
  if (xfer.ch_com != wire::sync) return ending::wrong_first;

  xfer.ch_com = InPortW();
  if (port.flag_t) return missing();
  if (xfer.ch_com != wire::sync) return ending::wrong_rest;
  xfer.ch_com = InPortW();
  if (port.flag_t) return missing();
  if (xfer.ch_com != wire::ready) return ending::wrong_rest;
  return ending::done;
}

// The program up to and including its first zero byte.
ending write_data() {
  for (int i = 0;; ++i) {
    // A buffer without a zero byte still ends with one on the line.
    xfer.ch_com = i < board::buf_size ? prog.text_buf[i] : wire::end;
    if (!OutPort(xfer.ch_com)) return missing();
    if (xfer.ch_com == wire::end) break;
  }
  return drain_port() ? ending::done : missing();
}

// The board's program bytes up to its zero byte, into got.
ending read_data(std::vector<uint8_t>& got) {
  for (;;) {
    xfer.ch_com = InPortW();
    if (port.flag_t) return missing();
    if (xfer.ch_com == wire::end) return ending::done;
    if (got.size() == board::capacity) return ending::too_long;
    got.push_back(xfer.ch_com);
  }
}

// Closes the exchange with its boxes; the read result.
uint8_t finish(ending e, bool reading) {
  const ending_rule& r = rule(e);
  if (e == ending::done) {
    waite_con(1);
    end_load_tablo(reading ? 0 : 1);
  } else if (r.box_first) {
    err_connect(r.box);
    waite_con(1);
  } else {
    waite_con(1);
    if (r.box >= 0) err_connect(r.box);
  }
  return r.read_result;
}

}  // namespace

void send(exchange_end* how) {
  if (parol(1) != 0) return;
  waite_con(0);
  ending e;
  {
    time_limit limit;
    e = open_exchange(wire::cmd_write);
    if (e == ending::done) {
      pause(wire::write_pause_ms);
      e = write_data();
    }
  }
  if (how) *how = told(e);
  finish(e, false);
}

uint8_t read_tablo(exchange_end* how) {
  waite_con(0);
  ending e;
  // Received apart, so that a reply cut short or too long leaves the
  // program as it was.
  std::vector<uint8_t> got;
  {
    time_limit limit;
    e = open_exchange(wire::cmd_read);
    if (e == ending::done) {
      got.reserve(board::capacity);
      e = read_data(got);
    }
  }
  if (e == ending::done) {
    // Every byte the board sends is the program's: a program written and
    // read back is the same program.
    board::assign(got);
    board::set_position(0, 0);
  }
  if (how) *how = told(e);
  return finish(e, true);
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
