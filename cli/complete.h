// tablo --complete boards [--config FILE]: what the shell's completion asks
// the program and cannot find by itself, one word a line on standard
// output. It is no subcommand of the help: the completion scripts of
// dist/completion/ call it while the operator presses Tab, so it opens no
// device, asks nothing and prints nothing on standard output but the words.
#pragma once

#include "cli/cli.h"

namespace cli {

// The word that asks for it, in the place of a subcommand.
inline constexpr std::string_view complete_word = "--complete";

// Runs it with argv[0] == complete_word: "boards" prints the names of the
// boards of the settings files (those of --config FILE alone when given),
// sorted, one a line, and nothing at all when a settings file is malformed
// or cannot be read. Status 0; 2 for a list it does not know.
int run_complete(int argc, const char* const* argv, const console& c);

}  // namespace cli
