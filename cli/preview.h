// tablo preview FILE [--watch] [--look leds|pixels] [--text]: the program
// played on a window of just the board, in real time and over and over;
// with --watch it starts again at each save of its file.
#pragma once

#include <string>

#include "cli/cli.h"

namespace cli {

struct preview_args {
  std::string file;    // the program file or readable text; - for standard input
  bool watch = false;  // start again at each save of the file or of a file its fields read
  std::string look;    // leds or pixels; empty: leds
  bool text = false;   // take the file as a readable text even without its first line
};

// The exit status.
int run_preview(const preview_args& a, const console& c);

}  // namespace cli
