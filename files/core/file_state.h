// The file state shared by the shell, the main screen and the file dialogs.
#pragma once

#include <cstdint>
#include <string>

namespace files {

constexpr size_t tek_file_max = 13;  // characters the current file name holds

struct file_state {
  std::string tek_file = "noname";  // the current program file's name as shown, at most 13
                                    // characters of CP866
  std::string path;      // the file system's own name of the current file (UTF-8 or whatever bytes
                         // it has), as it was opened; empty for a program of no file
  uint8_t new_file = 0;  // 1 once the program came from a named file
  uint8_t yes_edit = 0;  // 1 while the program holds unsaved changes
};
extern file_state fst;

// The directory the current file belongs to, where the file lists look and
// saves go: the directory part of path, "." for a program of no file or of
// no directory part.
std::string program_dir();

// The search mask of program files.
constexpr const char* PACH = "*.$$$";

}  // namespace files
