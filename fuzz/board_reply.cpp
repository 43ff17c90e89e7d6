// The board's reply to a read (lnk::read_tablo) and to a write (lnk::send)
// on a scripted line whose incoming bytes, their arrival times and a hang-up
// time come from the input. A read leaves the program as it was or makes it
// exactly the data bytes of the reply; a write never changes the program and
// sends it only after the ready reply; no program grows past 5900 bytes; and
// every exchange ends within its time limit (lnk::wire::exchange_limit_ms,
// about 12 s), and the virtual clock stays far below 60 s.
//
// The input: one byte of flags, two bytes of hang-up time when its flag is
// set, then pairs (time step, byte): each byte arrives the step after the one
// before it, the first the step after the request (or after the start). The
// step 255 is a run instead: two bytes of count, then the byte, that many
// times at once, so that a short input gives a reply of a whole program.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board/program.h"
#include "common.h"
#include "host/keys.h"
#include "link/scripted_line.h"
#include "link/transfer.h"
#include "link/wire.h"

namespace {

using fuzz::check;

constexpr int64_t request_ms = 400;     // the request goes out after the two settle waits
constexpr int64_t clock_limit = 60000;  // no exchange may keep the clock going past this

// A step of the input's time scale: fine steps, steps around the 2-second
// silence limit, and long ones past the 3-second reply wait.
int64_t step_ms(uint8_t s) {
  if (s < 128) return s;
  if (s < 192) return (s - 128) * 32;  // 0 .. 2016
  return (s - 192) * 100;              // 0 .. 6200
}

constexpr uint8_t run_step = 255;
// Bytes enough for a reply of a whole program and more, and few enough to
// keep each input fast.
constexpr size_t max_arrivals = 12000;

struct arrival {
  int64_t at;
  uint8_t byte;
};

// What the board said after the request: the ready reply and the data up to
// its zero byte, as far as it is well formed.
struct reply {
  bool ready = false;         // it began CC CC 55
  int64_t ready_at = -1;      // when the 55 came
  bool ended = false;         // a zero byte followed the data
  std::string data;           // the bytes between the 55 and the zero
  bool ready_timely = false;  // the ready reply came well within the time limits
  bool timely = false;        // every byte came well within every time limit of a read
};

reply reply_after(const std::vector<arrival>& arrivals, int64_t req, int64_t lost_at) {
  reply r;
  std::vector<arrival> after;
  for (const auto& a : arrivals)
    if (a.at > req) after.push_back(a);
  if (after.size() < 3 || after[0].byte != lnk::wire::sync || after[1].byte != lnk::wire::sync ||
      after[2].byte != lnk::wire::ready)
    return r;
  r.ready = true;
  r.ready_at = after[2].at;
  // Well inside the limits: the first byte long before 3 s, no silence near
  // 2 s, all of it early in the exchange and before any hang-up.
  bool timely = after[0].at <= req + 2900;
  int64_t prev = after[0].at;
  for (size_t i = 0; i < after.size(); ++i) {
    timely = timely && after[i].at - prev <= 1900 && after[i].at <= req + 4000 &&
             (lost_at < 0 || after[i].at + 100 < lost_at);
    prev = after[i].at;
    if (i == 2) r.ready_timely = timely;
    if (i < 3) continue;
    if (after[i].byte == lnk::wire::end) {
      r.ended = true;
      break;
    }
    r.data += static_cast<char>(after[i].byte);
  }
  r.timely = timely && r.ended;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_all();
  fuzz::headless_scope host;
  fuzz::fake_fonts();
  host::Headless& hh = host.hh;
  lnk::ScriptedLine line;
  lnk::set_line(&line);
  lnk::port.com1 = "scripted-COM1";
  lnk::port.com2 = "scripted-COM2";

  fuzz::reader in{data, size};
  const uint8_t flags = in.byte();
  const bool writing = flags & 1;
  if (flags & 2) line.lost_at = in.le16();
  int64_t t = flags & 4 ? 0 : request_ms;
  std::vector<arrival> arrivals;
  while (!in.empty()) {
    const uint8_t step = in.byte();
    const size_t room = max_arrivals - std::min(arrivals.size(), max_arrivals);
    const size_t n = std::min<size_t>(step == run_step ? in.le16() : 1, room);
    if (step != run_step) t += step_ms(step);
    const uint8_t b = in.byte();
    for (size_t k = 0; k < n; ++k) arrivals.push_back({t, b});
    line.arrive(t, std::vector<uint8_t>(n, b));
  }

  std::string old;
  switch (flags >> 3 & 3) {
    case 0:
      old = "old program \x02 operand";
      break;
    case 1:
      old = "";
      break;
    case 2:
      old = std::string(board::capacity, 'x');
      break;
    default:
      old = "AB";
      break;
  }
  fuzz::set_program(old);
  const auto before = board::prog;

  // The access code of a write, then keys for whatever box ends the exchange.
  if (writing)
    for (char c : std::string("3048")) hh.script({{c, 0}});
  for (int k = 0; k < 3; ++k) hh.script({{key::right, 0}});

  try {
    if (writing)
      lnk::send();
    else
      lnk::read_tablo();
  } catch (const host::script_end&) {
    fuzz::fail("the exchange asked for more keys than its boxes take");
  }
  lnk::set_line(nullptr);

  check(hh.now_ms() < clock_limit, "the exchange kept the clock going past 60 s");
  // It began at 0: the access code is typed at once.
  check(hh.now_ms() <= lnk::wire::exchange_limit_ms, "the exchange outlasted its time limit");
  check(board::length() <= board::capacity, "the program holds more than 5900 bytes");
  check(board::prog.text_buf[board::length()] == 0, "the program has no terminating zero");

  const std::vector<uint8_t>& sent = line.sent;
  const int64_t req = sent.size() >= 3 ? line.sent_at[2] : -1;
  if (sent.size() >= 3) {
    const uint8_t cmd = writing ? lnk::wire::cmd_write : lnk::wire::cmd_read;
    check(sent[0] == lnk::wire::sync && sent[1] == lnk::wire::sync && sent[2] == cmd,
          "the request is not CC CC and the command");
  }
  const reply r = req >= 0 ? reply_after(arrivals, req, line.lost_at) : reply{};
  const std::string now = fuzz::program_text();

  if (!writing) {
    check(sent.size() <= 3, "a read sent more than its request");
    const bool unchanged =
        board::prog.text_buf == before.text_buf && board::prog.xvost == before.xvost;
    if (!unchanged) {
      check(r.ready && r.ended, "a read replaced the program without a whole reply");
      check(now == r.data, "a read replaced the program by bytes other than the reply's data");
      check(board::prog.adr_text == 0 && board::prog.golova == 0,
            "a read left the position off the start of the new program");
    }
    if (r.timely && r.data.size() <= static_cast<size_t>(board::capacity))
      check(now == r.data, "a whole reply in good time did not replace the program");
  } else {
    check(board::prog.text_buf == before.text_buf && board::prog.xvost == before.xvost,
          "a write changed the program");
    const std::string program = old + '\0';
    check(sent.size() <= 3 + program.size(), "a write sent more than the program and its zero");
    if (sent.size() > 3) {
      check(r.ready, "a write sent the program without the ready reply");
      check(line.sent_at[3] >= r.ready_at + lnk::wire::write_pause_ms,
            "a write sent the program sooner than 500 ms after the ready reply");
      check(std::equal(sent.begin() + 3, sent.end(), program.begin()),
            "a write sent bytes other than the program's");
    }
    // The ready reply in good time, and the line there until long after
    // the write's pause: the whole program goes out.
    const bool line_stays = line.lost_at < 0 || line.lost_at > r.ready_at + 2000;
    if (r.ready_timely && line_stays)
      check(sent.size() == 3 + program.size(),
            "a write with its ready reply in time was cut short");
  }
  return 0;
}
