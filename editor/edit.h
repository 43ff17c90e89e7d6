// The editor: moving the cursor over the program, typing in insert or
// replace mode, deleting, font codes; Esc closes it.
#pragma once

#include "editor/edit_state.h"
#include "effects/player.h"

namespace editor {

// Runs the editor until Esc.
void edit();

// Opening and closing without the key loop (the end cell and its zeros).
void open_program();
void close_program();

// The editor's cursor, as the preview (F5) moves it.
const effects::cursor_moves& preview_cursor();

}  // namespace editor
