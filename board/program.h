// The board program: one string of bytes in a fixed buffer, characters and
// display commands side by side, exactly as files store it and the board
// receives it; its indexes and the length rules. What each command code is
// stands in board/commands.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "board/commands.h"

namespace board {

constexpr int buf_size = 6000;  // bytes of text_buf
constexpr int capacity = 5900;  // the most bytes a program holds
constexpr int end_zeros = 17;   // zero bytes behind the editor's end cell

struct program_state {
  std::array<uint8_t, buf_size> text_buf{};  // the program from index 0, then a zero byte
  int16_t xvost = 0;     // index of the last program byte (the end cell while the editor is open)
  int16_t adr_text = 0;  // the current position: the editor cursor, where the preview starts
  int16_t golova = 0;    // first index shown in the editor window; a multiple of 50
  int16_t curx = 50;     // the editor cursor cell's top-left pixel, kept with adr_text
  int16_t cury = 50;
};
extern program_state prog;

// The program is empty when xvost is 0 or -1 and text_buf[0] is 0.
bool is_empty();
// L, the number of program bytes outside the editor: 0 for the empty
// program, xvost + 1 otherwise.
int length();
// The empty program of start-up and "Новый": text_buf[0] = 0, xvost = 0.
void make_empty();
// Sets adr_text and golova and puts the cursor cell on adr_text.
void set_position(int adr_text, int golova);

// The buffer verbs: every change of the program's bytes goes through them.
// They work on the bytes that count, text_buf[0] .. text_buf[length() - 1]
// (the end cell among them while the editor is open), keep xvost on the last
// of them, and (but for put_byte, which changes its one byte alone) leave
// the 17 bytes behind it zero, as the editor needs them and as a program's
// terminating zero is. Callers check the room first.
//
// Inserts bytes in front of index at (0 .. length()); they must not lie in
// text_buf.
void insert_bytes(int at, std::span<const uint8_t> bytes);
// Erases the n bytes from index at on.
void erase_bytes(int at, int n);
// Replaces the byte at index at.
void put_byte(int at, uint8_t b);
// Replaces the whole program by bytes; none gives the empty program with
// xvost = -1, as a file without a byte does.
void assign(std::span<const uint8_t> bytes);

// One row of the effect picker: the code and its name in CP866.
struct box_text {
  uint8_t kod;
  std::string k;
};
// The command names in the order the effect picker lists them.
extern const std::array<box_text, max_box_text + 1> rezim;
// The first row whose code is kod; nullptr for the font codes, 4 and the rest.
const box_text* find_rezim(uint8_t kod);

}  // namespace board
