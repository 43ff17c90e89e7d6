// The board simulator: plays the display board's side of the wire format on
// a pseudo-terminal of its own (or a named device, or on the network as a
// serial server would put it there), so that the program's link can be
// tried without a board. Programs written to it are stored in a
// program file and shown as text; reads are answered with the program stored
// last, or with a given file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "files/core/program_io.h"
#include "files/core/program_text.h"
#include "link/wire.h"
#include "tools/lib/boardsim.h"

namespace {

namespace fs = std::filesystem;
using namespace sim;

// Keeps the line open for ms, dropping whatever arrives, until the other
// end closes it.
void linger(Board& board, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (board.serve({}, static_cast<int>(left)).result == outcome::lost) return;
  }
}

// Closing the line after one exchange is a hang-up: first let the program,
// which waits 3 s for a reply and 2 s for each later byte, see silence
// rather than a hang-up until its wait is over.
void linger_after(Board& board, const exchange& x) {
  linger(board, x.result == outcome::ignored ? 3500 : x.result == outcome::stalled ? 2500 : 500);
}

std::string bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string line_text(const lnk::telnet::line_settings& s) {
  return lnk::framing(s) + ", DTR " + (s.dtr ? "on" : "off") + ", RTS " + (s.rts ? "on" : "off");
}

}  // namespace

int main(int argc, char** argv) {
  options a;
  if (const int status = read_options(argc, argv, a, std::cout, std::cerr); status >= 0)
    return status;
  // A store file that stands there from an earlier run of the simulator is
  // its own and is replaced; any other file is the user's and is kept.
  const store_file store(store_path(a.store), store_record(), a.overwrite);
  if (std::string why; !store.usable(why)) {
    std::cerr << "tablo-boardsim: " << why << "\n";
    return 1;
  }

  std::string error;
  pty p;
  host::unique_fd dev;
  listener net;
  int fd = -1;
  if (!a.listen.empty()) {
    if (!listen_on(a.listen, net, error)) {
      std::cerr << "tablo-boardsim: " << error << "\n";
      return 1;
    }
    std::cout << "board on " << net.address << "\n"
              << "  start the program with TABLO_COM1=" << net.address
              << " (or TABLO_COM2 and F10)\n";
  } else if (a.device.empty()) {
    if (!open_pty(p, error)) {
      std::cerr << "tablo-boardsim: " << error << "\n";
      return 1;
    }
    fd = p.master.get();
    std::cout << "COM1: " << p.path << "\n"
              << "  start the program with TABLO_COM1=" << p.path << " (or TABLO_COM2 and F10)\n";
  } else {
    if (!open_device(a.device, dev, error)) {
      std::cerr << "tablo-boardsim: " << error << "\n";
      return 1;
    }
    fd = dev.get();
    std::cout << "board on " << a.device << "\n";
  }
  std::cout << "programs written are stored in " << store.path() << "\n" << std::flush;

  std::vector<uint8_t> stored;
  auto answer = [&] {
    if (a.answer.empty()) return stored;
    std::vector<uint8_t> prog;
    if (const files::file_result r = files::read_program(a.answer, prog); !r)
      std::cout << "cannot read the answer: " << a.answer << ": " << host::reason(r) << "\n";
    return prog;
  };

  auto report = [&](const exchange& x) {
    const bool write = x.command == lnk::wire::cmd_write;
    std::cout << (write ? "write" : "read") << ": ";
    switch (x.result) {
      case outcome::stored:
        if (std::string why; store.keep(x.program, why)) {
          stored = x.program;
          std::cout << bytes(x.program.size()) << ", stored in " << store.path() << "\n";
          if (!why.empty()) std::cout << "  " << why << "\n";
        } else {
          std::cout << bytes(x.program.size()) << ", not stored: " << why << "\n";
        }
        std::cout << files::to_text(std::string(x.program.begin(), x.program.end()));
        break;
      case outcome::answered:
        std::cout << "answered with " << bytes(x.program.size()) << "\n";
        break;
      case outcome::stalled:
        std::cout << "stalled as asked; nothing stored\n";
        break;
      case outcome::cut_short:
      case outcome::too_long:
        std::cout << name(x.result) << " after " << bytes(x.program.size()) << "; nothing stored\n";
        break;
      default:
        std::cout << name(x.result) << "\n";
        break;
    }
    std::cout << std::flush;
  };

  if (!a.listen.empty()) {
    // The program connects for each exchange and closes after it: one
    // connection at a time, each served until it closes.
    for (;;) {
      host::unique_fd conn;
      if (!accept_one(net, conn, -1)) {
        std::cout << "cannot take a connection: " << std::strerror(errno) << "\n";
        return 1;
      }
      Board board(conn.get(), a.b, net.kind);
      for (;;) {
        exchange x = board.serve(answer, -1);
        if (x.result == outcome::lost) {
          if (x.command) report(x);  // closed in the middle of an exchange
          break;                     // else the program is done with it
        }
        report(x);
        if (net.kind == end_kind::rfc2217 && !(board.line() == lnk::telnet::board_line))
          std::cout << "  the line is set to " << line_text(board.line())
                    << ", not 9600 8N1 with DTR and RTS on\n"
                    << std::flush;
        if (a.once) {
          linger_after(board, x);
          return 0;
        }
      }
    }
  }

  Board board(fd, a.b);
  for (;;) {
    exchange x = board.serve(answer, -1);
    if (x.result == outcome::lost) {
      std::cout << "the line failed\n";
      return 1;
    }
    report(x);
    if (a.once) {
      // Closing the line is a hang-up: first let the program take what was
      // sent.
      if (a.device.empty()) wait_delivered(p, 5000);
      linger_after(board, x);
      return 0;
    }
  }
}
