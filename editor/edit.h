// The editor: moving the cursor over the program, typing in insert or
// replace mode, deleting, font codes; Esc closes it.
#pragma once

#include <cstdint>

namespace editor {

struct edit_state {
  uint8_t vstavka = 0;  // typing mode: 1 insert, 0 replace
};
extern edit_state ed;

// Runs the editor until Esc.
void edit();

// Opening and closing without the key loop (the end cell and its zeros).
void open_program();
void close_program();

}  // namespace editor
