// The board transfer: the program written into the board and read back, and
// the boxes of the link.
#pragma once

#include <cstdint>
#include <string>

#include "link/exchange.h"
#include "link/transfer_state.h"

namespace lnk {

// How an exchange ended, for its caller.
struct exchange_end {
  bool done = false;       // the program went over whole: written, or read and put in place
  std::string line_error;  // the board's line could not be opened or failed: one English
                           // line naming the port, the device and the reason (and how to
                           // get access when it was refused); empty otherwise. It has
                           // gone to app::report already, as the error box appeared.
};

// Every exchange ends within wire::exchange_limit_ms (a board on the network
// has wire::connect_limit_ms more, for connecting), however the board
// trickles its bytes: then with the data error, the program unchanged.

// F3: asks for the access code and writes the program into the board; how,
// when given, tells how it ended (not done when the code was refused).
void send(exchange_end* how = nullptr);
// Replaces the program by the board's. 1 when no connection was made (the
// board did not answer within 3 seconds, or its device is missing or gone),
// 0 in every other case; how, when given, tells how it ended (a data error
// keeps the program, not done).
uint8_t read_tablo(exchange_end* how = nullptr);

// The wait notice: luma 0 opens it, anything else closes it.
void waite_con(int luma);
// An error box, five beeps, one key: luma 0 no connection, 1 a data error.
void err_connect(int luma);
// The completion box: rez 0 after a read, anything else after a write.
void end_load_tablo(int rez);
// F4: the notice that this version has no modem mode; one key.
void modem();

}  // namespace lnk
