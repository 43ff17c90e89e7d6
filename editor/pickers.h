// The two pickers of the editor: the effect picker lists the command names
// and enters the chosen code at the cursor; the character picker shows the
// characters 32..255 in the font at the cursor and enters the chosen one.
// Both stay open for several entries and close with Esc.
#pragma once

#include "host/host.h"

namespace editor {

// The effect picker (F8).
void menu_rez();
// The character picker (F7).
void show_font();

// The highlighted row of the effect picker after key k; keys other than Up
// and Down, and the list's ends, leave it.
int next_rez_row(int r, int k);
// The highlighted code of the character picker after key k. The table holds
// codes 32..255, 15 to a row; its last row holds 242..255 in columns 0..13.
int next_code(int code, int k);
// The row of the effect picker, and the code of the character picker,
// under a mouse press; -1 for a press on none.
int rez_row_at(const host::mouse_event& m);
int code_at(const host::mouse_event& m);

}  // namespace editor
