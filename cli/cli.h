// The command line's subcommands: the board written and read without a
// window, programs as readable text and back, and the preview as a GIF.
//   tablo send FILE.$$$ [--port P]... [--one-by-one] [--verify] [--code-file F] [--quiet]
//   tablo read OUT.$$$ [--port P] [--force] [--quiet]
//   tablo text FILE.$$$ [-o OUT.txt]
//   tablo build SOURCE.txt -o OUT.$$$
//   tablo render FILE.$$$ -o OUT.gif [--scale N] [--look pixels|leds]
//   tablo preview FILE [--watch] [--look leds|pixels] [--text]
//   tablo ports
//   tablo serve [--check]
//   tablo urgent BOARD FILE.$$$ --for DURATION
//   tablo help [SUBCOMMAND]
// They use the link and the file module of the screen, so that the two can
// never differ about a byte.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/code.h"
#include "host/board_window.h"

namespace cli {

// The largest readable text a subcommand takes; a larger one is refused.
inline constexpr size_t most_source = 1 << 20;

// Where a subcommand reads and writes.
struct console {
  int in_fd = 0;                // standard input: a program or a source named "-"
  int out_fd = 1;               // standard output: what "-" names as the output
  std::ostream* err = nullptr;  // messages: errors, and progress and results when shown
  bool terminal = false;        // the messages go to a terminal: progress and results shown
  // Asks for the access code on the operator's terminal.
  std::function<code_source(typed_code&)> ask = ask_code_on_terminal;
  // The help of the whole program, which `tablo help` prints: the entry
  // point's, which names the subcommands in turn.
  std::function<std::string()> usage;
  // Makes the board's own window of tablo preview: the entry point's SDL
  // window; none where the program has no window.
  host::board_window_maker board_window;
};

// True for the words that the command line answers: the subcommands, and a
// slip of one (within two letters of a subcommand, no file of that name,
// no '.', no '/', no option), which run() refuses as a usage error. Any
// other first argument is a file or an option of the window's program.
// Also --complete, which the shell's completion asks (cli/complete.h).
bool is_subcommand(std::string_view word);

// Runs the subcommand argv[0] with its arguments; the exit status.
int run(int argc, const char* const* argv, const console& c);

// What "tablo help" adds to the program's own help: the subcommands.
std::string subcommands_help();
// The exit statuses, as --help lists them.
std::string statuses_help();

}  // namespace cli
