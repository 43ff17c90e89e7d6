// The access code of a write from the command line: asked on the terminal
// without echo, or read from a file of the user's that no one else may read
// or write. Never from the command line or the environment, never printed.
#pragma once

#include <string>

#include "link/code_file.h"

namespace cli {

using lnk::typed_code;

// How getting the code ended.
enum class code_source {
  got = 0,      // the code is in typed
  no_terminal,  // there is no terminal to ask on
  failed,       // the file cannot be used: error says why
};

// Asks for the code on the terminal fd (both its input and its output),
// echo off while it is typed, and takes the line typed. The terminal's
// settings come back however the reading ends, an interrupt included, and
// whenever the program stops (Ctrl-Z); going on after a stop turns echo
// off again and asks anew.
code_source ask_code(int tty_fd, typed_code& typed);

// Opens the process's terminal and asks on it (no_terminal when it has none).
code_source ask_code_on_terminal(typed_code& typed);

// Reads the code from a file: a regular file of the user's own that no one
// else may read or write, holding four digits and at most one line end
// (failed, with error, for any other file).
code_source read_code_file(const std::string& path, typed_code& typed, std::string& error);

}  // namespace cli
