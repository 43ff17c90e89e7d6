// The preview player: plays the board program from the current position to
// its end on the simulated board, characters as running text and commands
// with their effects, the editor cursor following the item played.
#pragma once

namespace effects {

// The editor's cursor as the player moves it: the editor starts the preview
// and hands these over, so that the player follows the item played with the
// cursor and leaves it where the preview stopped.
struct cursor_moves {
  void (*step)(int cells);  // moves the position by cells, the window scrolling with it
  void (*show)();           // draws the cursor on the position
  void (*hide)();           // takes it away
};

// Plays from adr_text (the program in its editor form) until the end or F5
// between two items; leaves the position on the last byte played (or the end
// cell), the line cleared, the line mode and font as the program last set
// them, and the preview button showing "Пуск".
void imitat(const cursor_moves& cursor);

}  // namespace effects
