#include "link/comport.h"

#include <algorithm>

#include "gfx/kit.h"
#include "host/host.h"
#include "link/line.h"

namespace lnk {

namespace {

// Notes a device that failed; it stays lost until the next Init232.
void note_lost() {
  port.lost = true;
  port.error = line().error();
  port.err = line().error_number();
}

// The end of a wait of length ms from now: no later than the exchange's deadline.
int64_t until(int64_t ms) { return std::min(host::current().now_ms() + ms, port.deadline_ms); }

uint8_t take(rx r) {
  if (r.status == io::ok) {
    port.flag_t = 0;
    return r.byte;
  }
  if (r.status == io::lost) note_lost();
  port.flag_t = 1;
  return 0;
}

}  // namespace

bool Init232() {
  if (port.ComPort == 1) port.device = port.com1;
  if (port.ComPort == 2) port.device = port.com2;
  port.lost = false;
  port.at_open = false;
  port.error.clear();
  port.err = 0;
  if (!line().open(port.device)) {
    note_lost();
    port.at_open = true;
    return false;
  }
  return true;
}

bool OutPort(uint8_t dano) {
  if (port.lost) return false;
  const io r = line().put(dano, port.deadline_ms);
  if (r == io::lost) note_lost();
  return r == io::ok;
}

uint8_t InPortUntil(int64_t deadline_ms) {
  if (port.lost) {
    port.flag_t = 1;
    return 0;
  }
  return take(line().get(std::min(deadline_ms, port.deadline_ms)));
}

uint8_t InPort() { return InPortUntil(host::current().now_ms()); }

uint8_t InPortW() { return InPortUntil(until(port.byte_limit_ms)); }

void pause(int ms) {
  const int64_t end = host::current().now_ms() + ms;
  gfx::show();
  line().wait_until(end);
}

void drop_waiting() {
  // Bounded, so a device that streams without end cannot hold us here.
  for (int n = 0; n < 65536; ++n) {
    InPort();
    if (port.flag_t) return;
  }
}

bool drain_port() {
  if (port.lost) return false;
  const io r = line().drain(port.deadline_ms);
  if (r == io::lost) note_lost();
  return r == io::ok;
}

}  // namespace lnk
