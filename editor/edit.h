// The editor: moving the cursor over the program, typing in insert or
// replace mode, deleting, font codes; Esc closes it.
#pragma once

#include "editor/edit_state.h"

namespace editor {

// Runs the editor until Esc.
void edit();

// Opening and closing without the key loop (the end cell and its zeros).
void open_program();
void close_program();

}  // namespace editor
