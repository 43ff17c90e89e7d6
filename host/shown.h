// A name as a message line shows it: a file name, a device or a word of the
// command line, which may be of any length and hold any byte.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The longest name shown whole, in bytes.
constexpr size_t shown_whole = 255;

// name as one line shows it: whole up to shown_whole bytes, else its start
// and its end around "..." and its length ("aaaa...aaaa.$$$ (1000000
// bytes)"), cut between characters of UTF-8; a control character (a line
// end, an escape) as '?', so that the line stays one line and does nothing
// to the terminal.
std::string shown_name(std::string_view name);

}  // namespace host
