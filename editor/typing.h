// Entering bytes at the cursor, shared by the key loop and the pickers.
#pragma once

#include <cstdint>

namespace editor {

// Whether the cursor stands on the end cell.
bool on_end_cell();
// Whether a byte entered now would pass the capacity: the program, end cell
// included, already holds 5900 bytes.
bool program_full();
// Puts byte b at the cursor: in front of it when insert is set (the end cell
// moving on), over it otherwise. The caller has checked the room.
void enter_byte(uint8_t b, bool insert);
// The memory-full message box.
void memory_full();

}  // namespace editor
