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
// answer has been carried out: "Нет" (the changes stay unsaved, yes_edit 1),
// or "Да" and the program saved. False when the question was taken back with
// Esc, or "Да" was chosen but nothing was saved (the access code was refused,
// the name dialog left, the file not written): the caller goes back.
bool no_save_file();

}  // namespace files
