// The board transfer: the program written into the board and read back, and
// the boxes of the link.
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
extern transfer_state xfer;

// F3: asks for the access code and writes the program into the board.
void send();
// Replaces the program by the board's. 1 when no connection was made (the
// board did not answer within 3 seconds, or its device is missing or gone),
// 0 in every other case; replaced, when given, tells whether the program was
// replaced (a data error keeps it).
uint8_t read_tablo(bool* replaced = nullptr);

// The wait notice: luma 0 opens it, anything else closes it.
void waite_con(int luma);
// An error box, five beeps, one key: luma 0 no connection, 1 a data error.
void err_connect(int luma);
// The completion box: rez 0 after a read, anything else after a write.
void end_load_tablo(int rez);
// F4: the notice that this version has no modem mode; one key.
void modem();

}  // namespace lnk
