#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "board/program.h"
#include "files/core/file_state.h"
#include "files/core/program_text.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "host/script.h"
#include "link/access.h"
#include "link/comport.h"
#include "link/drain.h"
#include "link/exchange.h"
#include "link/fd.h"
#include "link/scripted_line.h"
#include "link/settings.h"
#include "link/termios_line.h"
#include "link/transfer.h"
#include "link/wire.h"
#include "shell/shell.h"
#include "tools/lib/boardsim.h"
#include "ui/ui.h"

namespace {

using board::prog;
using bytes = std::vector<uint8_t>;
using lnk::port;

constexpr uint8_t CC = 0xCC, WR = 0x24, RD = 0x34, OK = 0x55;
constexpr int64_t request_at = 400;  // after the two 200 ms waits

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every subsystem fresh, and the link on a scripted line with COM1 and COM2
// naming two devices of its own; what the operator's terminal is told is
// kept in reported.
class board_link : public test::Fixture {
 protected:
  void SetUp() override {
    test::Fixture::SetUp();
    lnk::set_line(&line);
    port.com1 = "scripted-COM1";
    port.com2 = "scripted-COM2";
    app::ui.err = &reported;
    hh.on_present = [this](const gfx::Frame&, int64_t t) {
      for (auto& p : probes_) {
        std::string s = rtrim(test::text_at(p.x, p.y, p.n, p.fg));
        if (!s.empty() && (p.seen.empty() || p.seen.back() != s)) {
          p.seen.push_back(s);
          p.at.push_back(t);
          p.reported.push_back(reported.str());
        }
      }
    };
  }
  void TearDown() override {
    app::ui.err = nullptr;
    lnk::set_line(nullptr);
    test::Fixture::TearDown();
  }
  // A fresh start for the next case of a table.
  void fresh() {
    TearDown();
    hh = host::Headless();
    line = lnk::ScriptedLine();
    probes_.clear();
    reported.str("");
    SetUp();
  }

  void program(const std::string& s) { test::set_program(s); }
  std::string program_now() const {
    return std::string(prog.text_buf.begin(), prog.text_buf.begin() + board::length());
  }
  // Keys typed one after the other, each read as the one before is done.
  void keys(const std::vector<int>& codes) {
    for (int c : codes) hh.script({{c, 0}});
  }
  void type(const std::string& s) {
    for (char c : s) hh.script({{static_cast<uint8_t>(c), 0}});
  }

  // The texts a row of cells showed, at every present (blank rows left out),
  // with what the terminal had been told by then.
  struct probe {
    int x, y, n, fg;
    std::vector<std::string> seen;
    std::vector<int64_t> at;            // beside each of seen: the host time it showed
    std::vector<std::string> reported;  // and what the terminal had been told by then
    bool saw(const std::string& t) const {
      return std::find(seen.begin(), seen.end(), t) != seen.end();
    }
    // When t first showed (-1 never), and what the terminal had been told then.
    int64_t shown_at(const std::string& t) const {
      auto i = std::find(seen.begin(), seen.end(), t);
      return i == seen.end() ? -1 : at[static_cast<size_t>(i - seen.begin())];
    }
    std::string told_when(const std::string& t) const {
      auto i = std::find(seen.begin(), seen.end(), t);
      return i == seen.end() ? "(never shown)" : reported[static_cast<size_t>(i - seen.begin())];
    }
  };
  probe& watch(int x, int y, int n, int fg) {
    return probes_.emplace_back(probe{x, y, n, fg, {}, {}, {}});
  }
  probe& error_line() { return watch(264, 117, 19, 14); }
  probe& done_line() { return watch(206, 157, 25, 0); }

  lnk::ScriptedLine line;
  std::ostringstream reported;  // the operator's terminal

 private:
  std::deque<probe> probes_;
};

// ----- the serial port -----

TEST_F(board_link, in_port_tells_a_zero_byte_from_no_byte_by_flag_t_alone) {
  ASSERT_TRUE(lnk::Init232());
  EXPECT_EQ(lnk::InPort(), 0);
  EXPECT_EQ(port.flag_t, 1);
  line.arrive(0, {0x00, 0x41});
  EXPECT_EQ(lnk::InPort(), 0);
  EXPECT_EQ(port.flag_t, 0);
  EXPECT_EQ(lnk::InPort(), 0x41);
  EXPECT_EQ(port.flag_t, 0);
  EXPECT_EQ(hh.now_ms(), 0);  // InPort never waits
}

TEST_F(board_link, in_port_w_waits_for_a_byte_and_gives_up_after_its_limit_of_silence) {
  ASSERT_TRUE(lnk::Init232());
  line.arrive(1234, {0x42});
  EXPECT_EQ(lnk::InPortW(), 0x42);
  EXPECT_EQ(port.flag_t, 0);
  EXPECT_EQ(hh.now_ms(), 1234);
  EXPECT_EQ(lnk::InPortW(), 0);
  EXPECT_EQ(port.flag_t, 1);
  EXPECT_EQ(hh.now_ms(), 1234 + port.byte_limit_ms);
}

TEST_F(board_link, init232_opens_the_device_of_the_port_chosen_closing_the_one_before) {
  struct case_ {
    int com;
    const char* device;
  } cases[] = {
      {1, "scripted-COM1"}, {2, "scripted-COM2"}, {3, "scripted-COM2"}, {1, "scripted-COM1"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com);
    port.ComPort = static_cast<uint8_t>(c.com);
    ASSERT_TRUE(lnk::Init232());
    ASSERT_EQ(line.opened.size(), static_cast<size_t>(++n));
    EXPECT_EQ(line.opened.back(), c.device);
    EXPECT_EQ(line.closes, n - 1);
  }
}

// ----- writing -----

TEST_F(board_link, a_write_sends_the_request_then_the_program_500_ms_after_the_ready_reply) {
  struct case_ {
    const char* what;
    std::string program;
    bytes data;
  } cases[] = {
      {"AB", "AB", {0x41, 0x42, 0x00}},
      {"the empty program", "", {0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.program);
    type("3048");
    keys({key::enter});  // closes the completion box
    line.reply_after(3, 150, {CC, CC, OK});
    probe& done = done_line();
    lnk::send();
    EXPECT_EQ(line.sent, cat({{CC, CC, WR}, c.data}));
    ASSERT_EQ(line.sent_at.size(), line.sent.size());
    for (size_t k = 0; k < line.sent.size(); ++k)
      EXPECT_EQ(line.sent_at[k], k < 3 ? request_at : request_at + 150 + 500) << "byte " << k;
    EXPECT_EQ(line.drains, 1);
    EXPECT_TRUE(done.saw(cp(" Данные записаны в ТАБЛО"))) << ::testing::PrintToString(done.seen);
    EXPECT_EQ(hh.clicks, 4);  // three before the key, one after
    EXPECT_EQ(program_now(), c.program);
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

TEST_F(board_link, a_wrong_access_code_sends_nothing_and_shows_only_the_refusal) {
  type("3049");
  keys({key::esc});
  probe& well = watch(206, 167, 16, 14);
  probe& wrong = watch(206, 177, 16, 14);
  auto before = gfx::screen.px;
  lnk::send();
  EXPECT_TRUE(line.opened.empty());
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(well.seen, std::vector<std::string>{rtrim(cp("    А вот и     "))});
  EXPECT_EQ(wrong.seen, std::vector<std::string>{rtrim(cp("   не верно !   "))});
  EXPECT_EQ(hh.clicks, 0);
  EXPECT_EQ(hh.now_ms(), 0);
  EXPECT_EQ(gfx::screen.px, before);
}

// ----- when a write is done -----

// Each byte takes 10 bits at 9600 baud on the line, 3125 ticks of 1/3 µs.
constexpr int64_t ms = lnk::ticks_per_ms;
constexpr int64_t byte_time = lnk::byte_ticks;

TEST_F(board_link, a_line_is_known_by_its_device_number_or_else_its_driver) {
  using k = lnk::line_kind;
  struct case_ {
    const char* what;
    lnk::tty_id id;
    k kind;
  } cases[] = {
      {"a Unix98 pseudo-terminal (/dev/pts/3)", {136, 3, ""}, k::pty},
      {"one of a high number", {143, 255, ""}, k::pty},
      {"a Unix98 master", {128, 0, ""}, k::pty},
      {"/dev/ptmx", {5, 2, ""}, k::pty},
      {"a BSD pseudo-terminal (/dev/ttyp0)", {3, 0, ""}, k::pty},
      {"/dev/tty, no line of its own", {5, 0, ""}, k::unknown},
      {"/dev/ttyS0", {4, 64, "serial"}, k::uart},
      {"/dev/ttyS1 of no driver sysfs names", {4, 65, ""}, k::uart},
      {"the virtual console /dev/tty1", {4, 1, ""}, k::unknown},
      {"/dev/ttyUSB0", {188, 0, "ftdi_sio"}, k::usb_adapter},
      {"/dev/ttyACM0", {166, 0, "cdc_acm"}, k::usb_adapter},
      {"a UART of a dynamic major", {204, 64, "uart-pl011"}, k::uart},
      {"a USB modem of a dynamic major", {240, 0, "cdc_acm"}, k::usb_adapter},
      {"a device of a dynamic major and no driver", {240, 0, ""}, k::unknown},
      {"a number a pseudo-terminal wins over a driver's name", {136, 0, "cdc_acm"}, k::pty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lnk::kind_of(c.id), c.kind);
  }
  struct rule_case {
    k kind;
    bool queue;
    int buffer;
  } rules[] = {
      {k::unknown, false, 0},
      {k::uart, true, 0},
      {k::usb_adapter, true, lnk::usb_buffer_bytes},
      {k::pty, false, 0},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    EXPECT_EQ(lnk::rule_of(r.kind).queue, r.queue);
    EXPECT_EQ(lnk::rule_of(r.kind).buffer_bytes, r.buffer);
  }
  EXPECT_EQ(lnk::usb_buffer_bytes, 640);
}

// The end of a drain, in ticks: never before every byte handed over can
// have left at the line's speed; a queue that can be told is waited on too,
// and a USB adapter's own buffer after it.
TEST_F(board_link, a_drain_ends_when_the_bytes_handed_over_can_have_left) {
  using k = lnk::line_kind;
  struct case_ {
    const char* what;
    k kind;
    std::vector<int64_t> handed;  // the tick each byte was handed over
    int64_t queue_empty;          // when the driver's queue was found empty
    int64_t end;
  } cases[] = {
      {"nothing handed over", k::pty, {}, 5 * ms, std::numeric_limits<int64_t>::min() / 2},
      {"3 bytes at once on a pseudo-terminal", k::pty, {0, 0, 0}, 0, 3 * byte_time},
      {"a byte that waits for the one before", k::pty, {0, 1000}, 0, 2 * byte_time},
      {"a byte handed over after a pause", k::pty, {0, 10 * ms}, 0, 10 * ms + byte_time},
      {"a pseudo-terminal's queue is not waited on", k::pty, {0}, 9 * ms, byte_time},
      {"an unknown line's neither", k::unknown, {0}, 9 * ms, byte_time},
      {"a UART whose queue empties early: the byte time",
       k::uart,
       {0, 0, 0},
       1 * ms,
       3 * byte_time},
      {"a UART whose queue empties late", k::uart, {0, 0, 0}, 9 * ms, 9 * ms},
      {"a USB adapter: its queue, then what it holds",
       k::usb_adapter,
       {0, 0, 0},
       1 * ms,
       1 * ms + 3 * byte_time},
      {"a USB adapter holds 640 bytes at most", k::usb_adapter, std::vector<int64_t>(1000, 0),
       900 * byte_time, 900 * byte_time + 640 * byte_time},
      {"but never leaves a byte sooner than its time", k::usb_adapter,
       std::vector<int64_t>(1000, 0), 0, 1000 * byte_time},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lnk::line_pace p;
    for (int64_t t : c.handed) p.handed(t);
    EXPECT_EQ(p.held(), c.handed.size());
    EXPECT_EQ(lnk::drain_end(p, lnk::rule_of(c.kind), c.queue_empty), c.end);
  }
  // A drain ended: the adapter holds nothing handed over before.
  lnk::line_pace p;
  for (int n = 0; n < 10; ++n) p.handed(0);
  p.emptied();
  p.handed(100 * ms);
  EXPECT_EQ(lnk::drain_end(p, lnk::rule_of(k::usb_adapter), 100 * ms), 100 * ms + byte_time);
  EXPECT_EQ(lnk::ceil_ms(6146 * ms), 6146);
  EXPECT_EQ(lnk::ceil_ms(6146 * ms + 1), 6147);
}

// On a line that tells no queue (the scripted line, like a pseudo-terminal,
// takes every byte at once), a write is done at the first whole millisecond
// at which the bytes handed over can all have left at 9600 baud: the data
// all handed over at 920 ms, 150 + 500 ms after the request, and n bytes of
// 1041 2/3 µs each after that. The window's F3 and the command line alike.
TEST_F(board_link, a_write_is_done_only_once_its_bytes_can_have_left_at_9600_baud) {
  struct case_ {
    const char* what;
    std::string program;
    int64_t done_at;
  } cases[] = {
      {"the empty program: 1 byte, 1.04 ms", "", 920 + 2},
      {"AB: 3 bytes, 3.125 ms", "AB", 920 + 4},
      {"a full program: 5901 bytes, 6146.875 ms", std::string(board::capacity, 'x'), 920 + 6147},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program(c.program);
    line.reply_after(3, 20, {CC, CC, OK});
    type("3048");
    keys({key::enter});
    probe& done = done_line();
    lnk::send();
    ASSERT_EQ(line.sent.size(), 3 + c.program.size() + 1);
    EXPECT_EQ(line.sent_at.back(), 920);
    EXPECT_EQ(line.drained_at, std::vector<int64_t>{c.done_at});
    EXPECT_EQ(done.shown_at(rtrim(cp(" Данные записаны в ТАБЛО"))), c.done_at);

    fresh();  // the command line's write
    line.reply_after(3, 20, {CC, CC, OK});
    const bytes data(c.program.begin(), c.program.end());
    EXPECT_EQ(lnk::write_exchange(data), lnk::ending::done);
    EXPECT_EQ(hh.now_ms(), c.done_at);
  }
}

// The wait for the bytes to leave keeps to the exchange's time limit: a
// board that answers at the last moment and trickles its reply leaves too
// little time for a full program, which ends as too slow at the limit.
TEST_F(board_link, the_wait_for_the_bytes_to_leave_ends_by_the_time_limit) {
  const auto slow_board = [](lnk::ScriptedLine& l) {
    l.reply_after(3, 2999, {CC});
    l.arrive(request_at + 2999 + 1900, {CC});
    l.arrive(request_at + 2999 + 3800, {OK});  // the data handed over at 7699 ms
  };
  program(std::string(board::capacity, 'x'));
  slow_board(line);
  EXPECT_EQ(lnk::write_exchange(std::span<const uint8_t>(prog.text_buf)), lnk::ending::too_slow);
  EXPECT_EQ(hh.now_ms(), lnk::wire::exchange_limit_ms);
  EXPECT_EQ(line.sent_at.back(), 7699);
  EXPECT_TRUE(line.drained_at.empty());

  fresh();
  program(std::string(board::capacity, 'x'));
  slow_board(line);
  type("3048");
  keys({key::enter});
  probe& err = error_line();
  lnk::send();
  EXPECT_EQ(err.shown_at(cp("    Ошибка данных")), lnk::wire::exchange_limit_ms);
}

// A pseudo-terminal's other end may take the bytes and hang up before their
// time has passed: that is no failure of the write.
TEST_F(board_link, a_hang_up_while_the_bytes_time_passes_is_no_failure) {
  program(std::string(200, 'x'));
  line.reply_after(3, 20, {CC, CC, OK});
  line.lost_at = 920 + 100;  // the 201 bytes take 209.4 ms from 920 on
  EXPECT_EQ(lnk::write_exchange(std::span<const uint8_t>(prog.text_buf)), lnk::ending::done);
  EXPECT_EQ(hh.now_ms(), 920 + 210);
}

// ----- reading -----

TEST_F(board_link, a_read_keeps_every_byte_the_board_sends_and_resets_the_position) {
  struct case_ {
    const char* what;
    bytes data;  // what follows CC CC 55
    std::string program;
  } cases[] = {
      {"ABC", {0x41, 0x42, 0x43, 0x00}, "ABC"},
      {"nothing", {0x00}, ""},
      {"5900 bytes", cat({bytes(5900, 'x'), {0}}), std::string(5900, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program("old program");
    board::set_position(7, 0);
    files::fst.tek_file = "MINE.$$$";
    files::fst.new_file = 1;
    files::fst.yes_edit = 1;
    keys({key::enter});
    line.reply_after(3, 100, cat({{CC, CC, OK}, c.data}));
    probe& done = done_line();
    EXPECT_EQ(lnk::read_tablo(), 0);
    EXPECT_EQ(line.sent, (bytes{CC, CC, RD}));
    EXPECT_EQ(line.sent_at.front(), request_at);
    EXPECT_EQ(program_now(), c.program);
    EXPECT_EQ(prog.xvost, static_cast<int>(c.program.size()) - 1);
    EXPECT_EQ(prog.text_buf[c.program.size()], 0);
    EXPECT_EQ(prog.adr_text, 0);
    EXPECT_EQ(prog.golova, 0);
    EXPECT_EQ(prog.curx, 50);
    EXPECT_EQ(prog.cury, 50);
    EXPECT_EQ(files::fst.tek_file, "MINE.$$$");
    EXPECT_EQ(files::fst.new_file, 1);
    EXPECT_EQ(files::fst.yes_edit, 1);
    EXPECT_TRUE(done.saw(cp("Данные прочитаны из ТАБЛО"))) << ::testing::PrintToString(done.seen);
    EXPECT_EQ(hh.clicks, 4);
  }
}

// ----- what goes wrong -----

// One exchange, in either direction, on a board that answers as the case says.
struct failure {
  const char* what;
  std::function<void(lnk::ScriptedLine&)> board;
  const char* box;  // the error box's message, nullptr for none
  int read_result;
  int64_t ends_at;  // the host clock when the exchange is over
};

const failure failures[] = {
    {"no answer", [](lnk::ScriptedLine&) {}, " Нет связи с ТАБЛО!", 1, request_at + 3000},
    {"an answer 3001 ms late",
     [](lnk::ScriptedLine& l) {
       l.reply_after(3, 3001, {CC, CC, OK, 0});
     },
     " Нет связи с ТАБЛО!", 1, request_at + 3000},
    {"a first byte that is not CC",
     [](lnk::ScriptedLine& l) {
       l.reply_after(3, 20, {OK, CC, OK});
     },
     "    Ошибка данных", 0, request_at + 20},
    // An unconfirmed exchange is never taken for a finished one.
    {"CC 00",
     [](lnk::ScriptedLine& l) {
       l.reply_after(3, 20, {CC, 0x00});
     },
     "    Ошибка данных", 0, request_at + 20},
    {"CC CC 00",
     [](lnk::ScriptedLine& l) {
       l.reply_after(3, 20, {CC, CC, 0x00});
     },
     "    Ошибка данных", 0, request_at + 20},
    {"a board that stops after its first byte",
     [](lnk::ScriptedLine& l) { l.reply_after(3, 20, {CC}); }, "    Ошибка данных", 0,
     request_at + 20 + 2000},
    {"a third byte after 2001 ms of silence",
     [](lnk::ScriptedLine& l) {
       l.reply_after(3, 20, {CC, CC});
       l.arrive(request_at + 20 + 2001, {OK, 0});
     },
     "    Ошибка данных", 0, request_at + 20 + 2000},
    {"a device that cannot be opened", [](lnk::ScriptedLine& l) { l.can_open = false; },
     " Нет связи с ТАБЛО!", 1, 0},
    {"a device that hangs up during the reply wait", [](lnk::ScriptedLine& l) { l.lost_at = 1000; },
     " Нет связи с ТАБЛО!", 1, 1000},
};

TEST_F(board_link, a_read_that_fails_leaves_the_program_and_says_why) {
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    fresh();
    program("old");
    c.board(line);
    if (c.box) keys({key::right});  // an arrow key closes the box and leaves nothing behind
    if (c.read_result == 1) keys({key::right});  // and the box of the device and the reason
    probe& err = error_line();
    auto before = gfx::screen.px;
    EXPECT_EQ(lnk::read_tablo(), c.read_result);
    EXPECT_EQ(hh.now_ms(), c.ends_at);
    if (c.box) {
      EXPECT_TRUE(err.saw(cp(c.box))) << ::testing::PrintToString(err.seen);
      EXPECT_EQ(hh.clicks, 5);
    } else {
      EXPECT_TRUE(err.seen.empty()) << ::testing::PrintToString(err.seen);
      EXPECT_EQ(hh.clicks, 0);
    }
    EXPECT_EQ(program_now(), "old");
    EXPECT_EQ(gfx::screen.px, before);  // the wait notice and the box both gone
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

TEST_F(board_link, a_write_that_fails_says_why_and_sends_no_program) {
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    fresh();
    program("AB");
    c.board(line);
    type("3048");
    if (c.box) keys({key::right});
    if (c.read_result == 1) keys({key::right});  // the box of the device and the reason
    probe& err = error_line();
    lnk::send();
    EXPECT_EQ(hh.now_ms(), c.ends_at);
    if (c.box) {
      EXPECT_TRUE(err.saw(cp(c.box))) << ::testing::PrintToString(err.seen);
    } else {
      EXPECT_TRUE(err.seen.empty()) << ::testing::PrintToString(err.seen);
    }
    EXPECT_LE(line.sent.size(), 3u);
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

// A board that trickles, each byte just inside the 2 seconds a byte may take,
// is given up once the exchange's time limit has passed: the data error, the
// program kept.
TEST_F(board_link, a_board_that_trickles_is_given_up_at_the_time_limit) {
  program("old");
  line.reply_after(3, 20, {CC, CC, OK});
  for (int k = 1; k < 100; ++k) line.arrive(request_at + 20 + 1900 * k, {'x'});
  keys({key::right});
  probe& err = error_line();
  lnk::exchange_end how;
  EXPECT_EQ(lnk::read_tablo(&how), 0);
  EXPECT_FALSE(how.done);
  EXPECT_EQ(hh.now_ms(), lnk::wire::exchange_limit_ms);
  EXPECT_TRUE(err.saw(cp("    Ошибка данных")));
  EXPECT_EQ(program_now(), "old");
  EXPECT_EQ(lnk::port.deadline_ms, std::numeric_limits<int64_t>::max());  // no limit after it
}

// A device that cannot be opened is told in one English line too, with the
// reason, and for a refused access how to get it.
TEST_F(board_link, a_device_that_cannot_be_opened_is_told_with_its_reason) {
  const std::string device = "/tmp/tablo_link_test_device_" + std::to_string(getpid());
  ASSERT_TRUE(test::write_file(device, ""));
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown(device.c_str(), 0, 20), 0);  // the group dialout
  }
  struct case_ {
    int err;
    std::string line;
  } cases[] = {
      {ENOENT, "Cannot open the board's line COM1: " + device + ": No such file or directory."},
      {EACCES, "Cannot open the board's line COM1: " + device +
                   ": Permission denied. Add your user to the group dialout that owns " + device +
                   " (sudo usermod -aG dialout $USER), then log in again."},
  };
  for (const auto& c : cases) {
    if (c.err == EACCES && !root) continue;  // the device's group is then the user's own
    SCOPED_TRACE(c.err);
    fresh();
    lnk::ScriptedLine l;
    lnk::set_line(&l);
    l.can_open = false;
    l.open_errno = c.err;
    port.com1 = device;
    keys({key::right, key::right});  // the box, and the box of the device and the reason
    lnk::exchange_end how;
    EXPECT_EQ(lnk::read_tablo(&how), 1);
    EXPECT_EQ(how.line_error, c.line);
    lnk::set_line(&line);
  }
  std::remove(device.c_str());
}

// The line's reason goes to the terminal as the " Нет связи с ТАБЛО!" box
// appears, while it waits for its key, and once: "Cannot open" for a device
// that could not be opened, "failed" for one that failed during the
// exchange, with how it failed.
TEST_F(board_link, the_line_reason_is_told_as_its_box_appears_in_the_words_of_what_happened) {
  struct case_ {
    const char* what;
    bool write;
    std::function<void(lnk::ScriptedLine&)> board;
    std::string line;
  } cases[] = {
      {"a read from a device that cannot be opened", false,
       [](lnk::ScriptedLine& l) { l.can_open = false; },
       "Cannot open the board's line COM1: scripted-COM1: No such file or directory."},
      {"a write to it", true, [](lnk::ScriptedLine& l) { l.can_open = false; },
       "Cannot open the board's line COM1: scripted-COM1: No such file or directory."},
      {"a device that hangs up in the reply wait", false,
       [](lnk::ScriptedLine& l) { l.lost_at = 1000; },
       "The board's line COM1: scripted-COM1 failed: it hung up."},
      {"a device that fails in the middle of the board's program", false,
       [](lnk::ScriptedLine& l) {
         l.reply_after(3, 10, {CC, CC, OK, 'A', 'B'});
         l.lost_at = request_at + 500;
         l.lost_errno = EIO;
       },
       "The board's line COM1: scripted-COM1 failed: Input/output error."},
      {"a device that fails as the program goes out", true,
       [](lnk::ScriptedLine& l) {
         l.reply_after(3, 100, {CC, CC, OK});
         l.lost_at = request_at + 100 + 500;
         l.lost_errno = EIO;
       },
       "The board's line COM1: scripted-COM1 failed: Input/output error."},
      {"a device that hangs up before the program goes", true,
       [](lnk::ScriptedLine& l) {
         l.reply_after(3, 100, {CC, CC, OK});
         l.lost_at = request_at + 100 + 200;
       },
       "The board's line COM1: scripted-COM1 failed: it hung up."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    program("AB");
    c.board(line);
    if (c.write) type("3048");
    keys({key::right, key::right});  // the box, and the box of the device and the reason
    probe& err = error_line();
    lnk::exchange_end how;
    if (c.write) {
      lnk::send(&how);
    } else {
      EXPECT_EQ(lnk::read_tablo(&how), 1);
    }
    EXPECT_EQ(how.line_error, c.line);
    // Nothing told before the box; the line with the box, before its key.
    ASSERT_EQ(err.seen, std::vector<std::string>{rtrim(cp(" Нет связи с ТАБЛО!"))});
    EXPECT_EQ(err.reported.front(), c.line + "\n");
    EXPECT_EQ(reported.str(), c.line + "\n");
    EXPECT_EQ(hh.script_left(), 0u);
  }
  // COM2 by its own name and device.
  fresh();
  port.ComPort = 2;
  line.lost_at = 1000;
  keys({key::right, key::right});
  EXPECT_EQ(lnk::read_tablo(), 1);
  EXPECT_EQ(reported.str(), "The board's line COM2: scripted-COM2 failed: it hung up.\n");
}

// Through the main loop, F3 and the file menu's read alike: the line is on
// the terminal while the box is on the screen, and told once.
TEST_F(board_link, scenario_the_line_reason_is_on_the_terminal_while_its_box_is_shown) {
  for (const char* script :
       {"F3 \"3048\" Enter Alt-X", "F1 Down Down Down Down Down Enter Enter Esc Alt-X"}) {
    SCOPED_TRACE(script);
    fresh();
    line.lost_at = 0;
    line.lost_errno = EIO;
    probe& err = error_line();
    app::options o;
    std::string error;
    ASSERT_TRUE(host::parse_script(script, o.keys, error)) << error;
    EXPECT_EQ(app::run_headless(o, hh, reported), 0);
    const std::string told = "The board's line COM1: scripted-COM1 failed: Input/output error.\n";
    EXPECT_EQ(reported.str(), told);
    EXPECT_EQ(err.told_when(rtrim(cp(" Нет связи с ТАБЛО!"))), told);
    EXPECT_EQ(hh.script_left(), 0u);
  }
}

TEST_F(board_link, the_reply_wait_takes_a_byte_there_at_exactly_3_seconds) {
  line.reply_after(3, 3000, {CC, CC, OK, 'A', 0});
  keys({key::enter});
  EXPECT_EQ(lnk::read_tablo(), 0);
  EXPECT_EQ(program_now(), "A");
  EXPECT_EQ(lnk::xfer.end - lnk::xfer.start, 3000);
}

TEST_F(board_link, a_read_reply_over_5900_bytes_is_refused_whole) {
  program("old");
  line.reply_after(3, 10, cat({{CC, CC, OK}, bytes(5901, 'x'), {0}}));
  keys({key::enter});
  probe& err = error_line();
  EXPECT_EQ(lnk::read_tablo(), 0);
  EXPECT_TRUE(err.saw(cp("    Ошибка данных")));
  EXPECT_EQ(program_now(), "old");
  EXPECT_EQ(prog.xvost, 2);
}

TEST_F(board_link, a_board_that_stops_in_mid_transfer_ends_the_read_on_the_clock) {
  program("old");
  line.reply_after(3, 10, {CC, CC, OK, 'N', 'E'});
  line.arrive(request_at + 10 + 5, {'W'});
  keys({key::enter});
  probe& err = error_line();
  EXPECT_EQ(lnk::read_tablo(), 0);
  EXPECT_EQ(hh.now_ms(), request_at + 15 + port.byte_limit_ms);
  EXPECT_TRUE(err.saw(cp("    Ошибка данных")));
  EXPECT_EQ(program_now(), "old");
}

TEST_F(board_link, a_device_lost_while_the_program_goes_out_is_no_connection) {
  program("AB");
  line.reply_after(3, 100, {CC, CC, OK});
  line.lost_at = request_at + 100 + 200;  // during the 500 ms before the data
  type("3048");
  keys({key::enter, key::enter});  // the box, and the box of the device and the reason
  probe& err = error_line();
  lnk::send();
  EXPECT_EQ(line.sent, (bytes{CC, CC, WR}));
  EXPECT_TRUE(err.saw(cp(" Нет связи с ТАБЛО!")));
}

TEST_F(board_link, stray_bytes_waiting_before_the_request_are_not_taken_for_the_reply) {
  struct case_ {
    const char* what;
    int64_t at;
    bytes stray;
  } cases[] = {
      {"one byte at the start", 0, {OK}},
      {"one between the two reads", 300, {0x11}},
      {"three at the start (a kernel buffer holds more than the UART did)", 0, {OK, 0x00, CC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    line.arrive(c.at, c.stray);
    line.reply_after(3, 10, {CC, CC, OK, 'Z', 0});
    keys({key::enter});
    EXPECT_EQ(lnk::read_tablo(), 0);
    EXPECT_EQ(program_now(), "Z");
  }
}

// ----- the boxes -----

TEST_F(board_link, each_box_is_a_popup_with_its_rectangle_frame_texts_and_sounds) {
  struct line_ {
    int x, y, fg;
    const char* text;
  };
  struct case_ {
    const char* what;
    std::function<void()> show;
    int x1, y1, x2, y2, fill, frame;
    std::vector<line_> texts;
    int clicks_before_key, clicks_after;
  } cases[] = {
      {"err_connect(0)",
       [] { lnk::err_connect(0); },
       250,
       100,
       442,
       150,
       4,
       14,
       {{264, 117, 14, " Нет связи с ТАБЛО!"}, {264, 127, 14, "Нажмите любую клавишу"}},
       5,
       5},
      {"err_connect(1)",
       [] { lnk::err_connect(1); },
       250,
       100,
       442,
       150,
       4,
       14,
       {{264, 117, 14, "    Ошибка данных"}, {264, 127, 14, "Нажмите любую клавишу"}},
       5,
       5},
      {"end_load_tablo(0)",
       [] { lnk::end_load_tablo(0); },
       200,
       150,
       408,
       180,
       2,
       0,
       {{206, 157, 0, "Данные прочитаны из ТАБЛО"}, {206, 167, 0, "  Нажмите любую клавишу"}},
       3,
       4},
      {"end_load_tablo(1)",
       [] { lnk::end_load_tablo(1); },
       200,
       150,
       408,
       180,
       2,
       0,
       {{206, 157, 0, " Данные записаны в ТАБЛО"}, {206, 167, 0, "  Нажмите любую клавишу"}},
       3,
       4},
      {"modem()",
       [] { lnk::modem(); },
       200,
       150,
       512,
       200,
       1,
       15,
       {{206, 157, 12, "Извените, но в данной версии программы"},
        {206, 167, 12, "      этот режим отсутствует"},
        {206, 187, 12, "      Нажмите любую клавишу"}},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    for (int y = 0; y < gfx::screen_h; ++y)
      for (int x = 0; x < gfx::screen_w; ++x)
        gfx::drwpoint(gfx::mode::set, 64 + (x + y) % 64, x, y);
    auto before = gfx::screen.px;
    bool seen = false;
    hh.on_present = [&](const gfx::Frame& f, int64_t) {
      seen = true;
      EXPECT_EQ(hh.clicks, c.clicks_before_key);
      for (auto [x, y] :
           {std::pair{c.x1, c.y1}, {c.x2, c.y2}, {c.x1 + 1, c.y2 - 1}, {c.x1 + 3, c.y1 + 3}})
        EXPECT_EQ(f.at(x, y), c.fill) << x << "," << y;
      for (auto [x, y] :
           {std::pair{c.x1 + 2, c.y1 + 2}, {c.x2 - 2, c.y2 - 2}, {c.x1 + 2, c.y2 - 2}})
        EXPECT_EQ(f.at(x, y), c.frame) << x << "," << y;
      EXPECT_EQ(f.at(c.x1 - 1, c.y1), before[c.y1 * gfx::screen_w + c.x1 - 1]);
      EXPECT_EQ(f.at(c.x2 + 1, c.y2), before[c.y2 * gfx::screen_w + c.x2 + 1]);
      for (const auto& t : c.texts) {
        std::string want = cp(t.text);
        EXPECT_EQ(test::text_at(t.x, t.y, static_cast<int>(want.size()), t.fg), want);
      }
    };
    keys({key::f1});
    c.show();
    EXPECT_TRUE(seen);
    EXPECT_EQ(hh.clicks, c.clicks_after);
    EXPECT_EQ(hh.script_left(), 0u);
    EXPECT_EQ(gfx::screen.px, before);
  }
}

TEST_F(board_link, the_wait_notice_stays_until_closed_and_puts_back_what_it_covered) {
  gfx::drwfillbox(gfx::mode::set, 7, 0, 0, 639, 479);
  auto before = gfx::screen.px;
  lnk::waite_con(0);
  EXPECT_EQ(gfx::screen.at(250, 100), 13);
  EXPECT_EQ(gfx::screen.at(402, 140), 13);
  EXPECT_EQ(gfx::screen.at(252, 102), 15);
  EXPECT_EQ(gfx::screen.at(400, 138), 15);
  EXPECT_EQ(gfx::screen.at(403, 140), 7);
  std::string want = cp("  Ж д и т е ...");
  EXPECT_EQ(test::text_at(264, 117, static_cast<int>(want.size()), 15), want);
  lnk::waite_con(1);
  EXPECT_EQ(gfx::screen.px, before);
  lnk::waite_con(1);  // closing twice changes nothing
  EXPECT_EQ(gfx::screen.px, before);
  EXPECT_EQ(hh.clicks, 0);
}

// ----- the access code -----

TEST_F(board_link, field_keys_move_the_mark_and_keep_only_digits) {
  struct case_ {
    const char* what;
    std::vector<int> keys;
    const char* field;
    const char* digits;
  } cases[] = {
      {"nothing typed", {}, "_   ", ""},
      {"two digits", {'3', '0'}, "**_ ", "30"},
      {"four digits", {'3', '0', '4', '8'}, "****_", "3048"},
      {"a fifth digit is not taken", {'1', '2', '3', '4', '5'}, "****_", "1234"},
      {"Backspace drops the last digit", {'3', '9', key::backspace}, "*_  ", "3"},
      {"Backspace on an empty field", {key::backspace, key::backspace}, "_   ", ""},
      {"Esc, Enter, letters and extended keys",
       {key::esc, key::enter, 'a', '/', ':', key::f1, key::ext + '0', key::ext + '9', key::del},
       "_   ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lnk::code_field f;
    for (int k : c.keys) lnk::field_key(f, k);
    EXPECT_STREQ(f.tek_p.data(), c.field);
    EXPECT_EQ(std::string(f.tek_par.data(), f.mk), c.digits);
  }
}

TEST_F(board_link, the_prompt_shows_a_star_per_digit_and_answers_after_the_fourth) {
  struct case_ {
    const char* what;
    int rez;
    std::vector<int> keys;
    int result;
    std::vector<const char*> fields;  // the field each time a key is awaited
    const char* title;
  } cases[] = {
      {"the code", 1, {'3', '0', '4', '8'}, 0, {"_", "*_", "**_", "***_"}, " Загрузка ТАБЛО!"},
      {"two digits, Backspace, three more",
       1,
       {'3', '9', key::backspace, '0', '4', '8'},
       0,
       {"_", "*_", "**_", "*_", "**_", "***_"},
       " Загрузка ТАБЛО!"},
      {"keys that are no digits are ignored",
       0,
       {key::esc, key::enter, 'x', key::f3, key::ext + '3', '3', '0', '4', '8'},
       0,
       {"_", "*_", "**_", "***_"},
       "Сохранение  файла"},
      {"a wrong digit",
       0,
       {'3', '0', '4', '9'},
       1,
       {"_", "*_", "**_", "***_"},
       "Сохранение  файла"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    probe& field = watch(254, 187, 5, 0);
    probe& title = watch(206, 157, 17, 15);
    probe& ask = watch(206, 167, 16, 15);
    keys(c.keys);
    if (c.result) keys({key::down});  // closes the refusal
    keys({'z'});                      // not read by the prompt
    auto before = gfx::screen.px;
    EXPECT_EQ(lnk::parol(c.rez), c.result);
    EXPECT_EQ(hh.script_left(), 1u);
    std::vector<std::string> want(c.fields.begin(), c.fields.end());
    if (c.result) want.push_back("");  // the refusal clears the field
    std::erase(want, "");
    for (auto& w : want) w = rtrim(w);
    EXPECT_EQ(field.seen, want);
    EXPECT_TRUE(title.saw(rtrim(cp(c.title)))) << ::testing::PrintToString(title.seen);
    EXPECT_TRUE(ask.saw(cp(" Пароль доступа?")));
    EXPECT_EQ(gfx::screen.px, before);
    EXPECT_EQ(hh.clicks, 0);
  }
}

TEST_F(board_link, the_prompt_box_is_red_framed_in_white) {
  keys({'3', '0', '4', '8'});
  bool seen = false;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    if (seen) return;
    seen = true;
    EXPECT_EQ(f.at(200, 150), 4);
    EXPECT_EQ(f.at(344, 202), 4);
    EXPECT_EQ(f.at(202, 152), 15);
    EXPECT_EQ(f.at(342, 200), 15);
    EXPECT_EQ(f.at(345, 202), 0);
  };
  EXPECT_EQ(lnk::parol(1), 0);
  EXPECT_TRUE(seen);
}

// ----- the settings -----

using test::env_var;

TEST_F(board_link, settings_take_an_access_code_of_exactly_four_digits) {
  struct case_ {
    const char* value;  // nullptr: not set
    bool ok;
    const char* code;  // the code the prompt then accepts
  } cases[] = {
      {nullptr, true, "3048"}, {"3048", true, "3048"},   {"7351", true, "7351"},
      {"", false, "3048"},     {"304", false, "3048"},   {"30481", false, "3048"},
      {"30a8", false, "3048"}, {" 3048", false, "3048"}, {"3048\n", false, "3048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "not set");
    fresh();
    env_var code("TABLO_ACCESS_CODE", c.value);
    std::string error;
    EXPECT_EQ(lnk::read_settings(error), c.ok);
    if (!c.ok) {
      EXPECT_NE(error.find("TABLO_ACCESS_CODE"), std::string::npos) << error;
      if (c.value && *c.value) {
        EXPECT_EQ(error.find(c.value), std::string::npos) << error;
      }
    }
    type(c.code);
    EXPECT_EQ(lnk::parol(1), 0);
  }
}

TEST_F(board_link, settings_name_the_devices_behind_com1_and_com2) {
  struct case_ {
    const char *com1, *com2;  // nullptr: not set
    bool ok;
    const char *dev1, *dev2;
  } cases[] = {
      {nullptr, nullptr, true, "/dev/ttyS0", "/dev/ttyS1"},
      {"/dev/pts/7", nullptr, true, "/dev/pts/7", "/dev/ttyS1"},
      {nullptr, "/dev/ttyUSB0", true, "/dev/ttyS0", "/dev/ttyUSB0"},
      {"", "/dev/ttyUSB0", false, "/dev/ttyS0", "/dev/ttyS1"},
      {"/dev/pts/7", "", false, "/dev/ttyS0", "/dev/ttyS1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.com1 ? c.com1 : "-") + " " + (c.com2 ? c.com2 : "-"));
    env_var com1("TABLO_COM1", c.com1), com2("TABLO_COM2", c.com2);
    port = {};  // the start-up's defaults
    std::string error;
    EXPECT_EQ(lnk::read_settings(error), c.ok) << error;
    EXPECT_EQ(port.com1, c.dev1);
    EXPECT_EQ(port.com2, c.dev2);
    if (!c.ok) {
      EXPECT_NE(error.find(c.com1 && *c.com1 ? "TABLO_COM2" : "TABLO_COM1"), std::string::npos)
          << error;
    }
  }
}

TEST_F(board_link, the_access_code_never_prints) {
  std::ostringstream os;
  os << lnk::acc.parol_dostupa;
  EXPECT_EQ(os.str(), "****");
  EXPECT_EQ(lnk::settings_help().find("3048"), std::string::npos);
}

// ----- the board simulator's side -----

TEST_F(board_link, the_board_finds_requests_among_the_bytes_it_receives) {
  struct case_ {
    const char* what;
    bytes in;
    std::vector<int> found;
  } cases[] = {
      {"a write", {CC, CC, WR}, {WR}},
      {"a read after three syncs", {CC, CC, CC, RD}, {RD}},
      {"one sync is not enough", {CC, WR}, {}},
      {"an unknown command, then a read", {CC, CC, 0x99, CC, CC, RD}, {RD}},
      {"a gap between the syncs", {CC, 0x00, CC, WR}, {}},
      {"two requests", {CC, CC, WR, 'A', 0, CC, CC, RD}, {WR, RD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::request_scanner s;
    std::vector<int> found;
    for (uint8_t b : c.in)
      if (int cmd = s.feed(b); cmd >= 0) found.push_back(cmd);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(board_link, the_board_shows_a_program_as_text_with_commands_by_name) {
  struct case_ {
    bytes program;
    const char* text;
  } cases[] = {
      {of(cp("Привет")), "Привет\n"},
      {cat({{board::CMD_CLEAR}, of("Hi")}), "{Очистка экрана}\nHi\n"},
      {cat({of("a"), {board::CMD_FONT2}, of("b")}), "a\n{FONT2}\nb\n"},
      {cat({{board::CMD_CURTAIN}, of("0123456789ABCDEF"), of("!")}),
       "{Шторка}0123456789ABCDEF\n!\n"},
      {cat({{board::CMD_OPEN_CENTER}, of("AB"), {board::CMD_PAUSE}}),
       "{Раскрытие из центра}AB{07}{END}\n"},
      {{4, 0x7F}, "{04}{7F}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(files::to_text(std::string(c.program.begin(), c.program.end())), c.text);
  }
}

TEST_F(board_link, the_board_knows_its_faults_by_name) {
  struct case_ {
    const char* text;
    bool ok;
    sim::fault f;
    int late_ms, stall_after, changed_at;
  } cases[] = {
      {"silent", true, sim::fault::silent, 0, 16, 0},
      {"wrong-first", true, sim::fault::wrong_first, 0, 16, 0},
      {"wrong-third", true, sim::fault::wrong_third, 0, 16, 0},
      {"stall", true, sim::fault::stall, 0, 16, 0},
      {"stall=100", true, sim::fault::stall, 0, 100, 0},
      {"late=2500", true, sim::fault::late, 2500, 16, 0},
      {"changed", true, sim::fault::changed, 0, 16, 0},
      {"changed=513", true, sim::fault::changed, 0, 16, 513},
      {"changed=x", false, sim::fault::none, 0, 16, 0},
      {"late", false, sim::fault::none, 0, 16, 0},
      {"late=-5", false, sim::fault::none, 0, 16, 0},
      {"silent=1", false, sim::fault::none, 0, 16, 0},
      {"loud", false, sim::fault::none, 0, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sim::behaviour b;
    EXPECT_EQ(sim::parse_fault(c.text, b), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(b.f, c.f);
    EXPECT_EQ(b.late_ms, c.late_ms);
    EXPECT_EQ(b.stall_after, c.stall_after);
    EXPECT_EQ(b.changed_at, c.changed_at);
  }
}

// ----- through a real pseudo-terminal, the board simulator at the other end -----

// The termios line on COM1, a pseudo-terminal whose other end the board
// plays in a thread of its own.
class board_link_pty : public board_link {
 protected:
  void SetUp() override {
    board_link::SetUp();
    lnk::set_line(nullptr);
    std::string error;
    ASSERT_TRUE(sim::open_pty(pty, error)) << error;
    port.com1 = pty.path;
    port.byte_limit_ms = 300;  // a stall found in 0.3 s of real time
  }
  void TearDown() override {
    if (board.joinable()) board.join();
    board_link::TearDown();
  }

  // A board of its own for one write: it waits for the request, answers
  // ready (noting the time in *reply_at), counts the data bytes up to the
  // zero into got, and hangs up after them when hang_up.
  void answer_one_write(size_t& got, int64_t* reply_at, bool hang_up) {
    board = std::thread([this, &got, reply_at, hang_up] {
      lnk::fd_reader in;
      in.reset(pty.master.get());
      sim::request_scanner s;
      for (int n = 0; n < 100; ++n) {
        lnk::rx r = in.get(5000);
        ASSERT_EQ(r.status, lnk::io::ok);
        if (s.feed(r.byte) >= 0) break;
      }
      const uint8_t reply[] = {CC, CC, OK};
      if (reply_at) *reply_at = lnk::real_ms();
      ASSERT_EQ(lnk::write_bytes(pty.master.get(), reply, 3, 1000), lnk::io::ok);
      for (;;) {
        lnk::rx r = in.get(5000);
        ASSERT_EQ(r.status, lnk::io::ok);
        if (r.byte == 0) break;
        ++got;
      }
      if (hang_up) {
        pty.master.reset();
        pty.slave.reset();
      }
    });
  }

  // The board serves exchanges, one after the other, each answered from the
  // program stored by the write before. It waits for each request longer
  // than a whole write lasts, which waits the byte time of a full program
  // (6.15 s) before it is done.
  void run_board(sim::behaviour b, int exchanges) {
    b.silence_ms = 300;
    board = std::thread([this, b, exchanges] {
      sim::Board sim(pty.master.get(), b);
      for (int k = 0; k < exchanges; ++k) {
        auto x = sim.serve([this] { return stored; }, 15000);
        if (x.result == sim::outcome::stored) stored = x.program;
        seen.push_back(x);
      }
    });
  }

  sim::pty pty;
  std::thread board;
  bytes stored;                     // the board's program
  std::vector<sim::exchange> seen;  // read only after the board is joined
};

TEST_F(board_link_pty, a_program_written_and_read_back_is_the_same_program_every_byte_value_in_it) {
  // A full program, every value 1..255 in it: CR, LF, XON, XOFF, Ctrl-C, DEL
  // and the sync byte must all pass untranslated.
  std::string full;
  for (int k = 0; k < board::capacity; ++k) full += static_cast<char>(1 + k % 255);
  program(full);
  bytes board_program = of(cp("Табло"));
  stored = board_program;
  run_board({}, 3);

  keys({key::enter});  // read: the board's own program first
  EXPECT_EQ(lnk::read_tablo(), 0);
  EXPECT_EQ(program_now(), std::string(board_program.begin(), board_program.end()));

  program(full);
  type("3048");
  keys({key::enter});
  probe& done = done_line();
  lnk::send();
  EXPECT_TRUE(done.saw(cp(" Данные записаны в ТАБЛО")));

  board::make_empty();
  keys({key::enter});
  EXPECT_EQ(lnk::read_tablo(), 0);
  EXPECT_EQ(board::length(), board::capacity);
  EXPECT_EQ(program_now(), full);
  EXPECT_EQ(prog.xvost, board::capacity - 1);

  board.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].result, sim::outcome::answered);
  EXPECT_EQ(seen[1].result, sim::outcome::stored);
  EXPECT_EQ(seen[1].program, of(full));
  EXPECT_EQ(seen[2].result, sim::outcome::answered);
}

TEST_F(board_link_pty, a_misbehaving_board_is_reported_and_the_program_kept) {
  struct case_ {
    const char* what;
    const char* fault;
    bool write;
    const char* box;   // the error box, nullptr for none
    const char* done;  // the completion box, nullptr for none
    sim::outcome board_saw;
  } cases[] = {
      {"wrong first byte, read", "wrong-first", false, "    Ошибка данных", nullptr,
       sim::outcome::wrong_reply},
      {"CC 00, write", "wrong-second", true, "    Ошибка данных", nullptr,
       sim::outcome::wrong_reply},
      {"a stall in the read data", "stall=2", false, "    Ошибка данных", nullptr,
       sim::outcome::stalled},
      {"a stall in the write data goes unseen by the PC", "stall=2", true, nullptr,
       " Данные записаны в ТАБЛО", sim::outcome::stalled},
      {"a reply 150 ms late", "late=150", false, nullptr, "Данные прочитаны из ТАБЛО",
       sim::outcome::answered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    seen.clear();
    program("old");
    stored = of("NEW PROGRAM");
    sim::behaviour b;
    ASSERT_TRUE(sim::parse_fault(c.fault, b));
    run_board(b, 1);
    if (c.write) type("3048");
    keys({key::enter});
    probe& err = error_line();
    probe& done = done_line();
    const int64_t t0 = lnk::real_ms();
    if (c.write)
      lnk::send();
    else
      lnk::read_tablo();
    EXPECT_LT(lnk::real_ms() - t0, 2000);
    if (c.box) {
      EXPECT_TRUE(err.saw(cp(c.box))) << ::testing::PrintToString(err.seen);
    } else {
      EXPECT_TRUE(err.seen.empty()) << ::testing::PrintToString(err.seen);
    }
    if (c.done) {
      EXPECT_TRUE(done.saw(cp(c.done))) << ::testing::PrintToString(done.seen);
    }
    EXPECT_EQ(program_now(), !c.write && c.done ? "NEW PROGRAM" : "old");
    board.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].result, c.board_saw) << sim::name(seen[0].result);
  }
}

TEST_F(board_link_pty, the_host_clock_follows_a_real_wait) {
  sim::behaviour b;
  ASSERT_TRUE(sim::parse_fault("late=300", b));
  run_board(b, 1);
  keys({key::enter});
  EXPECT_EQ(lnk::read_tablo(), 0);
  // The virtual clock moved by the real wait (less a little: the two sides
  // start their clocks apart, and each rounds to milliseconds).
  EXPECT_GE(lnk::xfer.end - lnk::xfer.start, 250);
  EXPECT_LT(lnk::xfer.end - lnk::xfer.start, 3000);
}

// With a real device open, the exchange's own waits are real waits of their
// full length, in a headless run as well: a byte the board sends before the
// request (within the 400 ms of the two waits) is dropped, and the data of a
// write follows the ready reply only after 500 ms.
TEST_F(board_link_pty, the_waits_of_an_exchange_are_real_on_a_real_device) {
  program("AB");
  type("3048");
  keys({key::enter});
  const int64_t start = lnk::real_ms();
  int64_t request_at = 0, reply_at = 0, data_at = 0;
  bytes data;
  board = std::thread([&] {
    lnk::fd_reader in;
    in.reset(pty.master.get());
    // A stray byte 100 ms into the waits: it must not pass for the reply.
    while (lnk::real_ms() < start + 100) lnk::real_wait(5);
    const uint8_t stray = CC;
    ASSERT_EQ(lnk::write_bytes(pty.master.get(), &stray, 1, 1000), lnk::io::ok);
    sim::request_scanner s;
    for (int n = 0; n < 100; ++n) {
      lnk::rx r = in.get(5000);
      ASSERT_EQ(r.status, lnk::io::ok);
      if (s.feed(r.byte) >= 0) break;
    }
    request_at = lnk::real_ms();
    const uint8_t reply[] = {CC, CC, OK};
    ASSERT_EQ(lnk::write_bytes(pty.master.get(), reply, 3, 1000), lnk::io::ok);
    reply_at = lnk::real_ms();
    for (;;) {
      lnk::rx r = in.get(5000);
      ASSERT_EQ(r.status, lnk::io::ok);
      if (data.empty()) data_at = lnk::real_ms();
      if (r.byte == 0) break;
      data.push_back(r.byte);
    }
  });
  lnk::exchange_end how;
  lnk::send(&how);
  board.join();
  EXPECT_TRUE(how.done);
  EXPECT_EQ(data, (bytes{'A', 'B'}));
  EXPECT_GE(request_at - start, 400);
  EXPECT_GE(data_at - reply_at, 500);
  EXPECT_LT(data_at - reply_at, 1500);
}

TEST_F(board_link_pty, a_board_that_hangs_up_is_no_connection_at_once) {
  board = std::thread([this] {
    sim::Board sim(pty.master.get(), {});
    sim::request_scanner s;
    // Waits for the request, then the board goes away: both its ends close.
    lnk::fd_reader in;
    in.reset(pty.master.get());
    for (int n = 0; n < 100; ++n) {
      lnk::rx r = in.get(5000);
      if (r.status != lnk::io::ok || s.feed(r.byte) >= 0) break;
    }
    pty.master.reset();
    pty.slave.reset();
  });
  keys({key::enter, key::enter});  // the box, and the box of the device and the reason
  probe& err = error_line();
  const int64_t t0 = lnk::real_ms();
  lnk::exchange_end how;
  EXPECT_EQ(lnk::read_tablo(&how), 1);
  EXPECT_LT(lnk::real_ms() - t0, 1500);
  EXPECT_LT(lnk::xfer.end - lnk::xfer.start, 1500);
  EXPECT_TRUE(err.saw(cp(" Нет связи с ТАБЛО!")));
  EXPECT_TRUE(port.lost);
  // The device failed during the exchange: told so, with the box.
  const std::string failed = "The board's line COM1: " + pty.path + " failed: ";
  EXPECT_TRUE(how.line_error.starts_with(failed)) << how.line_error;
  EXPECT_EQ(err.told_when(rtrim(cp(" Нет связи с ТАБЛО!"))), how.line_error + "\n");
}

// Through a real pseudo-terminal, which takes the bytes at once and tells
// no queue, a write is done no sooner than its bytes can have left at 9600
// baud: the data follows the ready reply by 500 ms at least and its 481
// bytes take 501 ms more. (A lower bound only: the real clock says nothing
// exact.)
TEST_F(board_link_pty, a_write_is_done_no_sooner_than_its_bytes_can_have_left_at_9600_baud) {
  {
    // The line knows the device for a pseudo-terminal.
    lnk::TermiosLine l;
    ASSERT_TRUE(l.open(pty.path)) << l.error();
    EXPECT_EQ(l.kind(), lnk::line_kind::pty);
    EXPECT_EQ(lnk::kind_of(lnk::identify(pty.slave.get())), lnk::line_kind::pty);
  }
  program(std::string(480, 'x'));
  type("3048");
  keys({key::enter});
  int64_t reply_at = 0;
  size_t got = 0;
  answer_one_write(got, &reply_at, false);
  probe& done = done_line();
  lnk::exchange_end how;
  lnk::send(&how);
  const int64_t done_at = lnk::real_ms();
  board.join();
  EXPECT_TRUE(how.done);
  EXPECT_EQ(got, 480u);
  EXPECT_TRUE(done.saw(cp(" Данные записаны в ТАБЛО")));
  EXPECT_GE(done_at - reply_at, 500 + lnk::ceil_ms(481 * byte_time));
}

// A board that takes the whole program and then hangs up (a simulator run
// for one exchange) has it: the hang-up while the bytes' time passes is no
// failure.
TEST_F(board_link_pty, a_board_that_hangs_up_once_it_has_the_program_has_it) {
  program(std::string(200, 'x'));
  type("3048");
  keys({key::enter});
  size_t got = 0;
  answer_one_write(got, nullptr, true);
  probe& done = done_line();
  lnk::exchange_end how;
  lnk::send(&how);
  board.join();
  EXPECT_EQ(got, 200u);
  EXPECT_TRUE(how.done) << how.line_error;
  EXPECT_TRUE(done.saw(cp(" Данные записаны в ТАБЛО")));
  EXPECT_EQ(reported.str(), "");
}

TEST_F(board_link_pty, a_device_that_cannot_be_opened_is_no_connection_without_a_wait) {
  struct case_ {
    const char* what;
    const char* device;
  } cases[] = {
      {"no such device", "/nonexistent/tablo-test-port"},
      {"not a terminal", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.com1 = c.device;
    keys({key::enter, key::enter});  // the box, and the box of the device and the reason
    probe& err = error_line();
    const int64_t t0 = hh.now_ms();
    EXPECT_EQ(lnk::read_tablo(), 1);
    EXPECT_EQ(hh.now_ms(), t0);
    EXPECT_TRUE(err.saw(cp(" Нет связи с ТАБЛО!")));
    EXPECT_FALSE(port.error.empty());
  }
}

}  // namespace
