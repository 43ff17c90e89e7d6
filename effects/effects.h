// The display effects of the preview: one routine per effect command, each
// playing its animation on the current line of the simulated board and
// returning when it is over. A routine with an operand takes poz, the index
// of its command code, and shows the 16 bytes after it whatever they hold;
// mode0, mode2, mode12 and mode14 work on what the line shows. None of them
// reads the keyboard.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/kit.h"

namespace effects {

struct effects_state {
  gfx::RasterBlock blkdata;   // Flicker: the band as it stood before; held while it plays
  gfx::RasterBlock blkdata1;  // Flicker: the whole window with the new line; held while it plays
};
extern effects_state fx;

// The reveal table of Random dots: 15 steps of 8 row masks (rows 0 to 7),
// bit 7 standing for cell column 0. Every (row, column) pair is set once.
extern const std::array<uint8_t, 120> rnd;

// Line transitions.
void mode0();          // 1 clear
void mode1(int poz);   // 2 open from centre
void mode2();          // 3 close to centre
void mode7(int poz);   // 12 rising line
void mode9(int poz);   // 14 falling line
void mode10(int poz);  // 15 flicker
void mode15(int poz);  // 24 instant line
void mode22(int poz);  // 30 curtain
void mode23(int poz);  // 31 random dots

// Character-by-character effects.
void mode3(int poz);   // 8 characters down, from the right
void mode4(int poz);   // 9 characters up, from the left
void mode6(int poz);   // 11 characters up, from the right
void mode8(int poz);   // 13 characters down, from the left
void mode11(int poz);  // 16 typewriter
void mode12();         // 21 erase one by one
void mode13(int poz);  // 22 fast fill
void mode14();         // 23 fast exit to the left

// Rotation and drum effects.
void mode5(int poz);   // 10 vertical rotation
void mode18(int poz);  // 25 bubble down
void mode20(int poz);  // 27 bubble up
void mode21(int poz);  // 29 scissors
void mode24(int poz);  // 5 horizontal rotation

// An effect routine as the player calls it: poz is the index of the command
// code (the routines without operand do not look at it).
using routine = void (*)(int poz);

// The routine of command code code; nullptr for a byte that is no effect
// (the line-mode, pause and font commands, 4, 0 and the characters).
routine effect_of(uint8_t code);

}  // namespace effects
