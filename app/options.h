// The command line of the program: its options read into what a run is
// told, and the help.
#pragma once

#include <string>

#include "shell/run_options.h"

namespace app {

enum class parse_result { run, help, version, error };

// Reads argv into o. Unknown options and bad scripts give error with a message.
parse_result parse_options(int argc, const char* const* argv, options& o, std::string& error);

// What --help prints.
std::string usage();

}  // namespace app
