// What a save that writes over a file in place keeps in the program's state
// directory (host/state_dir.h): the whole new program as a copy, NAME-saving-TAG.$$$, and
// beside it a record, NAME-saving-TAG.record, that holds the absolute name of
// the file the save was writing. Both stand while the file is being
// overwritten; a save that ends removes them, so a record found at the start
// of the program is a save that did not finish.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"
#include "host/state_dir.h"

namespace files {

using host::open_state_dir;
using host::state_dir;

// The names of a kept copy and of its record, for a file whose last part is
// file_name and a temporary file's tag.
std::string kept_copy_name(std::string_view file_name, std::string_view tag);
std::string record_name(std::string_view copy_name);

// Reads the records of the state directory, as every start of the program
// does: one line for standard error (without its newline) for each save that
// did not finish, naming the file it was meant for and the copy that holds
// its whole new program. A record of a save still under way (it and its
// copy are locked while the save runs) is passed over; one whose copy is gone (removed by the user,
// or never made because the save ended before the file was touched), or whose file holds the copy's
// bytes (it finished after all), is removed with its copy, silently.
std::vector<std::string> unfinished_saves();

}  // namespace files
