// The board simulator: plays the display board's side of the wire format on
// a pseudo-terminal of its own (or a named device), so that the program's
// link can be tried without a board. Programs written to it are stored in a
// program file and shown as text; reads are answered with the program stored
// last, or with a given file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "files/program_io.h"
#include "files/program_text.h"
#include "link/wire.h"
#include "tools/lib/boardsim.h"

namespace {

namespace fs = std::filesystem;
using namespace sim;

const char* const usage = R"(Usage: tablo-boardsim [--device PATH] [--store DIR|FILE] [--overwrite]
                      [--answer FILE.$$$] [--fault FAULT] [--once]

Plays the running-text board on a serial line. Without --device it makes a
pseudo-terminal and prints its device, for TABLO_COM1 or TABLO_COM2:
  COM1: /dev/pts/7

  --device PATH      be the board on this device instead (9600 8N1, raw)
  --store DIR|FILE   where programs written to the board are stored: FILE,
                     or board.$$$ in DIR (default: board.$$$ here)
  --overwrite        the store file may be one that exists already
  --answer FILE.$$$  answer reads with this file's program (read afresh each
                     time) instead of the program stored last
  --fault FAULT      misbehave (none: behave): silent (answer nothing), wrong-first (reply 55),
                     wrong-second (reply CC 00), wrong-third (reply CC CC 00),
                     stall or stall=N (stop after N data bytes, 16 unless
                     given, in either direction), late=MS (reply MS ms late),
                     changed or changed=N (answer reads with data byte N, 0
                     unless given, changed)
  --once             end after one exchange
  --help             this text
)";

struct args {
  std::string device, store, answer;
  bool overwrite = false, once = false;
  behaviour b;
};

// Reads argv; 0 to run, 1 on an error (message written), 2 for --help.
int parse(int argc, char** argv, args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        std::cerr << "tablo-boardsim: " << s << " needs a value\n";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string f;
    if (s == "--help" || s == "-h") return 2;
    if (s == "--overwrite") {
      a.overwrite = true;
    } else if (s == "--once") {
      a.once = true;
    } else if (s == "--device" || s == "--store" || s == "--answer") {
      if (!value(s == "--device" ? a.device : s == "--store" ? a.store : a.answer)) return 1;
    } else if (s == "--fault") {
      if (!value(f)) return 1;
      if (!parse_fault(f, a.b)) {
        std::cerr << "tablo-boardsim: unknown fault " << f << " (see --help)\n";
        return 1;
      }
    } else {
      std::cerr << "tablo-boardsim: unknown argument " << s << " (see --help)\n";
      return 1;
    }
  }
  return 0;
}

std::string store_path(const std::string& arg) {
  if (arg.empty()) return "board.$$$";
  std::error_code ec;
  if (fs::is_directory(arg, ec)) return (fs::path(arg) / "board.$$$").string();
  return arg;
}

// Keeps the line open for ms, dropping whatever arrives.
void linger(Board& board, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    board.serve({}, static_cast<int>(left));
  }
}

std::string bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

int main(int argc, char** argv) {
  args a;
  if (int r = parse(argc, argv, a); r != 0) {
    if (r == 2) std::cout << usage;
    return r == 2 ? 0 : 1;
  }
  const std::string store = store_path(a.store);
  std::error_code ec;
  if (!a.overwrite && fs::exists(store, ec)) {
    std::cerr << "tablo-boardsim: " << store << " exists; give --overwrite or another --store\n";
    return 1;
  }

  std::string error;
  pty p;
  host::unique_fd dev;
  int fd = -1;
  if (a.device.empty()) {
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
  std::cout << "programs written are stored in " << store << "\n" << std::flush;

  std::vector<uint8_t> stored;
  auto answer = [&] {
    if (a.answer.empty()) return stored;
    std::vector<uint8_t> prog;
    if (const files::file_result r = files::read_program(a.answer, prog); !r)
      std::cout << "cannot read the answer: " << a.answer << ": " << host::reason(r) << "\n";
    return prog;
  };

  Board board(fd, a.b);
  for (;;) {
    exchange x = board.serve(answer, -1);
    if (x.result == outcome::lost) {
      std::cout << "the line failed\n";
      return 1;
    }
    const bool write = x.command == lnk::wire::cmd_write;
    std::cout << (write ? "write" : "read") << ": ";
    switch (x.result) {
      case outcome::stored:
        if (const files::file_result r = files::write_program(store, x.program); r) {
          stored = x.program;
          std::cout << bytes(x.program.size()) << ", stored in " << store << "\n";
        } else {
          std::cout << bytes(x.program.size()) << ", not stored: " << store << ": "
                    << host::reason(r) << "\n";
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
    if (a.once) {
      // Closing the line is a hang-up: first let the program take what was
      // sent, and let one that waits for an answer see silence, not a
      // hang-up, until its wait is over.
      if (a.device.empty()) wait_delivered(p, 5000);
      // The program waits 3 s for a reply and 2 s for each later byte.
      linger(board, x.result == outcome::ignored   ? 3500
                    : x.result == outcome::stalled ? 2500
                                                   : 500);
      return 0;
    }
  }
}
