// Block operations of the editor: marking a run of bytes from the cursor
// rightwards, deleting it, and copying it to the cursor. The state lives in
// editor/block_state.h. Ctrl-C puts a marked block on the clipboard (editor/clipboard.h).
#pragma once

namespace editor {

// Marks a block from the cursor with Right and Left until Ctrl-F7 or its
// second key (marked) or Esc (no block). The cursor stays hidden meanwhile.
void WorkBlock();
// Deletes the marked block (never the end cell) and fills the window for the
// editor's refresh; the cursor keeps its index where the program still
// reaches it (see settle_position).
void BlockDel();
// Inserts a copy of the marked block at the cursor, or shows why not.
void BlockCopy();
// The block's message in the board window: "Блок отмечен" when marked, else
// none.
void block_message(bool marked);

// The part of the block that lies on the program, end cell included: the
// block's end clipped to xvost. False when the block starts past xvost.
bool block_on_program(int& beg, int& end);

// After the program has shrunk: a cursor beyond the end cell goes onto it,
// and a window that starts past the cursor goes back until the cursor shows
// on its bottom row (as End leaves it); curx and cury follow.
void settle_position();

}  // namespace editor
