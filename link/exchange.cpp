#include "link/exchange.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "host/host.h"
#include "link/comport.h"
#include "link/confirmed.h"
#include "link/line.h"
#include "link/net_line.h"
#include "link/transfer_state.h"
#include "link/wire.h"

namespace lnk {

thread_local transfer_state xfer;

namespace {

using wire::settle_ms;

// A byte that did not come or go: the device failed, the time limit
// passed, or the board fell silent.
ending missing() {
  if (port.lost) return ending::no_line;
  if (host::current().now_ms() >= port.deadline_ms) return ending::too_slow;
  return ending::stopped;
}

// While it lives, every wait of the exchange ends by its time limit. The
// line is opened for this exchange alone and closed as it ends: a board on
// the network is connected to for it, and the device's lock goes with it,
// so that another process's exchange may follow.
class time_limit {
 public:
  time_limit() { port.deadline_ms = host::current().now_ms() + wire::exchange_limit_ms; }
  ~time_limit() {
    port.deadline_ms = std::numeric_limits<int64_t>::max();
    line().close();
  }
  time_limit(const time_limit&) = delete;
  time_limit& operator=(const time_limit&) = delete;
};

// Opens the line, empties the receiver, sends the request and takes the
// ready reply.
ending open_exchange(uint8_t command) {
  if (!Init232()) return ending::no_line;
  // Connecting to a board on the network had an allowance of its own.
  if (network_device(port.device)) port.deadline_ms += wire::connect_limit_ms;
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

}  // namespace

ending write_exchange(std::span<const uint8_t> program, const byte_count& moved) {
  time_limit limit;
  ending e = open_exchange(wire::cmd_write);
  if (e != ending::done) return e;
  pause(wire::write_pause_ms);
  for (size_t i = 0;; ++i) {
    // A program without a zero byte still ends with one on the line.
    xfer.ch_com = i < program.size() ? program[i] : wire::end;
    if (!OutPort(xfer.ch_com)) return missing();
    if (xfer.ch_com == wire::end) break;
    if (moved) moved(i + 1);
  }
  if (!drain_port()) return missing();
  confirm_program(port.device, program);
  return ending::done;
}

ending read_exchange(std::vector<uint8_t>& got, size_t most, const byte_count& moved) {
  got.clear();
  time_limit limit;
  ending e = open_exchange(wire::cmd_read);
  if (e != ending::done) return e;
  for (;;) {
    xfer.ch_com = InPortW();
    if (port.flag_t) return missing();
    if (xfer.ch_com == wire::end) {
      // What was read is what the board holds.
      confirm_program(port.device, got);
      return ending::done;
    }
    if (got.size() == most) return ending::too_long;
    got.push_back(xfer.ch_com);
    if (moved) moved(got.size());
  }
}

std::string line_reason() {
  if (!port.at_open) return port.device + " failed: " + port.error + ".";
  std::string why = port.error + ".";
  if ((port.err == EACCES || port.err == EPERM) && !network_device(port.device)) {
    // The device belongs to a group its users must be in.
    std::string group = "dialout";
    struct stat st {};
    if (::stat(port.device.c_str(), &st) == 0) {
      // The reentrant form: boards written side by side each tell theirs.
      struct group g {};
      struct group* found = nullptr;
      std::vector<char> buf(16384);
      if (::getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) == 0 && found)
        group = found->gr_name;
    }
    why += " Add your user to the group " + group + " that owns " + port.device +
           " (sudo usermod -aG " + group + " $USER), then log in again.";
  }
  return why;
}

}  // namespace lnk
