// The file state shared by the shell, the main screen and the file dialogs.
#pragma once

#include <cstdint>
#include <string>

namespace files {

constexpr size_t tek_file_max = 13;  // characters the current file name holds

struct file_state {
  std::string tek_file = "noname";  // the current program file's name, at most 13 characters
  uint8_t new_file = 0;             // 1 once the program came from a named file
  uint8_t yes_edit = 0;             // 1 while the program holds unsaved changes
};
extern file_state fst;

// The search mask of program files.
constexpr const char* PACH = "*.$$$";

}  // namespace files
