// Loading and saving the program: the loader and the saver with its name
// dialog, over the program files of files/program_io.h.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Replaces the program by the non-zero bytes of the file at path (a name of
// the file system), a file of at most 5900 bytes. 0: loaded; 1: nothing
// loaded and the program unchanged (the file cannot be opened or read, or it
// is too large, which a box tells).
int load_file(const std::string& path);

// The name shown for a file named on the command line: the name as given
// when it fits the current file name, else its last part, cut to fit.
std::string display_name(std::string_view fs_name);

// The name field's start: the current name's last part up to its first '.',
// at most 8 characters.
std::string field_start(std::string_view tek_file);

// Whether the name dialog takes a key into the field holding n characters.
bool takes_name_key(int key, size_t n);

// Asks for the file name and writes the program under it in the current
// directory. The new file is written completely before it replaces the old
// one; when that fails, a box says so, the old file stays as it was, and the
// file state is unchanged. Returns true when the program was saved.
bool save_file();

}  // namespace files
