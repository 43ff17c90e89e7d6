// The board's side of the wire format, for the board simulator and the link
// tests: requests found in the PC's bytes, the ready reply (or a wrong one,
// on demand), a program taken or sent. It runs on a descriptor with waits on
// real time and touches no global state, so it may run in a thread of its own
// beside the system.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"
#include "link/fd.h"
#include "link/net_line.h"

namespace sim {

// How the board misbehaves.
enum class fault {
  none = 0,
  silent,        // answers no request
  wrong_first,   // replies 55
  wrong_second,  // replies CC 00
  wrong_third,   // replies CC CC 00
  stall,         // stops in the middle of the data
  late,          // replies late_ms after the request
  changed,       // answers a read with data byte changed_at changed
  trickle,       // sends every byte trickle_ms after the one before
};

struct behaviour {
  fault f = fault::none;
  int late_ms = 0;       // late: the wait before the reply
  int stall_after = 16;  // stall: the data bytes taken or sent before the board stops
  int changed_at = 0;    // changed: the data byte of a read's answer that is changed
  int first_byte_ms =
      5000;               // a write's first data byte must come within this (the PC waits 500 ms)
  int silence_ms = 2000;  // the longest gap between later data bytes
  // trickle: the gap between the bytes the board sends, just inside the 2 s
  // the PC waits for each, so that only the exchange's time limit ends it.
  int trickle_ms = 1900;
};

// Reads a fault's name: none, silent, wrong-first, wrong-second, wrong-third,
// stall, stall=N (stop after N data bytes), late=MS, changed, changed=N
// (answer a read with data byte N, 0 unless given, changed), trickle,
// trickle=MS (every byte MS after the one before). False when unknown.
bool parse_fault(std::string_view text, behaviour& b);

// Finds requests in the bytes the PC sends: two sync bytes, then a command.
class request_scanner {
 public:
  // The command byte once b completes a request, else -1.
  int feed(uint8_t b);

 private:
  int syncs_ = 0;  // sync bytes in a row just seen, at most 2
};

// What the board answers a request with: CC CC 55, or the wrong reply of the
// fault; nothing when silent.
std::vector<uint8_t> reply_for(fault f);

// A byte the board sends, at_ms after the request.
struct timed_byte {
  int at_ms;
  uint8_t byte;
  bool operator==(const timed_byte&) const = default;
};

// Everything the board sends in answer to a request with command, each byte
// at its time: the reply of the fault, and after a right reply to a read the
// program (its zero bytes left out, as the board holds none) and the zero
// that ends it, as the fault changes or cuts them (a trickle ends where the
// exchange's time limit would have passed). The board simulator plays it on
// its line; a test plays it on a line of its own clock.
std::vector<timed_byte> answer_for(const behaviour& b, uint8_t command,
                                   const std::vector<uint8_t>& program);

enum class outcome {
  idle = 0,     // no request came in the time given
  stored,       // a write received whole
  answered,     // a read answered whole
  ignored,      // a request left unanswered (silent)
  wrong_reply,  // a wrong reply sent, nothing more done
  stalled,      // stopped in the middle of the data, as asked
  cut_short,    // a write whose bytes stopped before the zero byte
  too_long,     // a write of more bytes than a program holds
  lost,         // the line failed
};

const char* name(outcome o);

struct exchange {
  uint8_t command = 0;  // the request's command byte; 0 when idle
  outcome result = outcome::idle;
  std::vector<uint8_t> program;  // a write: the bytes received; a read: the program sent
};

// What the board's end of the line is.
enum class end_kind {
  device = 0,  // a terminal: a pseudo-terminal, or a serial device
  tcp,         // a TCP connection carrying the bytes as they are
  rfc2217,     // a TCP connection with telnet's COM-PORT option: the serial server's side
};

// The board on one end of a line.
class Board {
 public:
  Board(int fd, behaviour b, end_kind k = end_kind::device)
      : fd_(fd), b_(b), kind_(k), tn_(lnk::telnet::end::server) {
    in_.reset(fd);
  }

  // Waits up to wait_ms (below 0: without limit) for a request and plays
  // one exchange; answer gives the program a read is answered with.
  exchange serve(const std::function<std::vector<uint8_t>()>& answer, int wait_ms);
  // On an rfc2217 end: what the program has set the line to.
  const lnk::telnet::line_settings& line() const { return tn_.settings(); }

  // The board's end of the line, for a test that plays the board by hand: a
  // data byte from the PC within timeout_ms (below 0: no limit), telnet
  // answered on the way on an rfc2217 end (whose server requests go first);
  // and data bytes sent to the PC.
  lnk::rx receive(int timeout_ms);
  lnk::io send(const std::vector<uint8_t>& bytes);

 private:
  void take_write(exchange& x);
  // Sends each byte at its time after t0_ms on the real clock.
  lnk::io play(const std::vector<timed_byte>& bytes, int64_t t0_ms);
  // Drops what the PC still sends, until it has been silent for a while.
  void drop_rest();
  lnk::io send_raw(const std::vector<uint8_t>& bytes);

  int fd_;
  behaviour b_;
  end_kind kind_;
  lnk::fd_reader in_;
  request_scanner scan_;
  lnk::telnet tn_;
  bool greeted_ = false;      // the server's requests sent
  std::deque<uint8_t> data_;  // data bytes received through telnet, not taken yet
};

// A listening socket of the board simulator on the network.
struct listener {
  host::unique_fd fd;
  end_kind kind = end_kind::tcp;
  std::string address;  // as the program names it, its port filled in: tcp://127.0.0.1:40123
};
// Listens on tcp://HOST:PORT or rfc2217://HOST:PORT, a loopback address
// only (127.0.0.1, ::1, localhost); port 0 takes a free port. One
// connection is served at a time. False, with one line in error, when it
// cannot.
bool listen_on(const std::string& address, listener& l, std::string& error);
// Waits up to wait_ms (below 0: no limit) for the next connection; false
// on time-out or failure.
bool accept_one(const listener& l, host::unique_fd& conn, int wait_ms);

// A pseudo-terminal pair on the board's line settings. The board reads and
// writes the master and holds the slave open, so the system may open and close
// the slave by its path as often as it likes.
struct pty {
  host::unique_fd master, slave;
  std::string path;  // the slave's device, for TABLO_COM1 or TABLO_COM2
};
bool open_pty(pty& p, std::string& error);
// Waits until the system has taken every byte the board sent through the
// pty (a hang-up would throw away bytes still on their way); false after
// limit_ms.
bool wait_delivered(const pty& p, int limit_ms);
// Opens a named device as the board's end of the line.
bool open_device(const std::string& path, host::unique_fd& fd, std::string& error);

// ----- the program tablo-boardsim -----

// What its command line asks.
struct options {
  std::string device;  // the board's device; empty: a pseudo-terminal of its own
  std::string listen;  // --listen: the board on the network at this address instead
  std::string store;   // --store as given; empty: board.$$$ here
  std::string answer;  // the program file reads are answered with; empty: the program stored last
  bool overwrite = false;  // the store file may be any file
  bool once = false;       // end after one exchange
  behaviour b;
};

extern const char* const usage;

// Reads the arguments after the program's name into o. -1 to run; else the
// exit status: 0 after --help or --version, their text on out; 2 after a
// usage error, told in one line on err.
int read_options(int argc, const char* const* argv, options& o, std::ostream& out,
                 std::ostream& err);

// The file the programs written to the simulator go to. The simulator
// replaces only a file it stored itself, in this run or an earlier one, and
// that no one has changed since: a file of the user's that stands at its
// name is never overwritten (unless overwrite). The files it stored are
// known by their identity (device, inode, size, change time) in a record of
// its own (store_record()).
class store_file {
 public:
  store_file(std::string path, std::string record, bool overwrite)
      : path_(std::move(path)), record_(std::move(record)), overwrite_(overwrite) {}

  const std::string& path() const { return path_; }
  // Whether a program may be stored now; why tells why not.
  bool usable(std::string& why) const;
  // Stores program when it may be, and records the file as the simulator's;
  // false, with why, when it is not stored. Stored but not recorded (the
  // record cannot be written), it is true with why telling so.
  bool keep(std::span<const uint8_t> program, std::string& why) const;

 private:
  std::string path_, record_;
  bool overwrite_;
};

// Where the simulator records the files it stored:
// $XDG_STATE_HOME/tablo/boardsim-stores, else
// ~/.local/state/tablo/boardsim-stores; empty when neither is known.
std::string store_record();
// The store file of a --store argument: FILE, or board.$$$ in DIR.
std::string store_path(const std::string& arg);

}  // namespace sim
