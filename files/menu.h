// The file menu, the file list and the save prompt.
#pragma once

#include <cstdint>

namespace files {

// F1: the menu of six entries; Esc closes it.
void menu_file();
// The list of program files; Enter loads the highlighted one. 0 when a file
// was loaded, 1 when nothing was (no files, or Esc).
uint8_t dir_file();
// Asks whether the changed program is to be saved. True when the operator's
// answer has been carried out: "Нет", or "Да" and the program saved. False
// when "Да" was chosen but nothing was saved (the access code was refused or
// the file could not be written): the changes are still unsaved.
bool no_save_file();

}  // namespace files
