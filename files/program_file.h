// Loading and saving the program: the loader and the saver with its name
// dialog, over the program files of files/core/program_io.h.
#pragma once

#include <string>
#include <string_view>

#include "host/file_io.h"

namespace files {

// Replaces the program by the non-zero bytes of the file at path (a name of
// the file system), a file of at most 5900 bytes. 0: loaded; 1: nothing
// loaded and the program unchanged (the file cannot be opened or read, or it
// is too large, which a box tells).
// result, when given, tells what failed.
int load_file(const std::string& path, host::file_result* result = nullptr);

// The name shown for a file named on the command line: the name as given
// when it fits the current file name, else its last part, cut to fit.
std::string display_name(std::string_view fs_name);

// The name field's start: the current name's last part up to its first '.',
// at most 8 characters.
std::string field_start(std::string_view tek_file);

// Whether the name dialog takes a key into the field holding n characters:
// by its low 8 bits when they are above 32, as the keyboard's own codes are
// (the Left arrow, 331, gives 'K'), but never a key code of this program's
// own (Shift-Ins, the page keys, F11, F12, the Ctrl keys, the close
// request) and never a path separator.
bool takes_name_key(int key, size_t n);

// The file a save writes and the name shown for it; path empty when the
// field names no file.
struct name_choice {
  std::string path;      // the file system's name
  std::string shown;     // as the current-file line shows it
  bool replace = false;  // a file that stands at path may be replaced
};
// The save's file from the name field: the field's start (from the current
// name), what it holds now, whether it was edited and how many characters
// of its start it still holds. An unedited field means the current file
// itself (its bytes as they are on disk), wherever it is, or nothing. An
// edited one names field + ".$$$" in the current file's directory when that
// can be written, else in the current directory, where it replaces no file;
// a program of no file saves into the current directory. An edited field
// that still holds a stand-in of a name that could not be shown exactly
// names no file.
name_choice choose_name(std::string_view start, std::string_view field, bool edited, size_t kept);

// Asks for the file name and writes the program under it (see choose_name
// and write_program). When that fails, or the field names no file, the
// reason goes to standard error (app::report) and a box says the program
// was not saved; the old file stays as it was (or, torn by an overwrite in
// place that failed, beside a whole copy that the line names), and the file
// state is unchanged. Esc takes the save back: no box, nothing changed.
// Returns true when the program was saved.
bool save_file();

}  // namespace files
