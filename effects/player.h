// The preview player: plays the board program from the current position to
// its end on the simulated board, characters as running text and commands
// with their effects, the editor cursor following the item played.
#pragma once

namespace effects {

// Plays from adr_text (the program in its editor form) until the end or F5
// between two items; leaves the position on the last byte played (or the end
// cell), the line cleared, the line mode and font as the program last set
// them, and the preview button showing "Пуск".
void imitat();

}  // namespace effects
