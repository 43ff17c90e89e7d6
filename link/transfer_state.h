// The state of the board transfer: the last byte taken, the times of the
// reply wait, and the screen under the wait notice. Each thread has its own,
// as it has its own port (link/port_state.h).
#pragma once

#include <cstdint>

#include "gfx/kit.h"

namespace lnk {

struct transfer_state {
  uint8_t ch_com = 0;        // the last byte taken from the line
  int64_t start = 0;         // host clock at the start of the reply wait, ms
  int64_t end = 0;           // host clock at its end, ms
  gfx::RasterBlock blkwait;  // the screen under the wait notice while it is shown
};
extern thread_local transfer_state xfer;

}  // namespace lnk
