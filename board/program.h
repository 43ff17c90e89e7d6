// The board program: one string of bytes in a fixed buffer, characters and
// display commands side by side, exactly as files store it and the board
// receives it; its indexes, the length rules and the command codes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace board {

constexpr int buf_size = 6000;  // bytes of text_buf
constexpr int capacity = 5900;  // the most bytes a program holds
constexpr int end_zeros = 17;   // zero bytes behind the editor's end cell
constexpr int operand_len = 16; // bytes an effect's operand takes: one board line

// Command codes. 4 is no command; 32..255 are CP866 characters; 0 ends the program.
enum : uint8_t {
  CMD_CLEAR = 1,
  CMD_OPEN_CENTER = 2,
  CMD_CLOSE_CENTER = 3,
  CMD_ROTATE_HORIZ = 5,
  CMD_BOTH_LINES = 6,
  CMD_PAUSE = 7,
  CMD_DOWN_RIGHT = 8,
  CMD_UP_LEFT = 9,
  CMD_ROTATE_VERT = 10,
  CMD_UP_RIGHT = 11,
  CMD_RISE_LINE = 12,
  CMD_DOWN_LEFT = 13,
  CMD_FALL_LINE = 14,
  CMD_FLICKER = 15,
  CMD_TYPEWRITER = 16,
  CMD_FONT0 = 17,
  CMD_FONT1 = 18,
  CMD_FONT2 = 19,
  CMD_FONT3 = 20,
  CMD_ERASE_EACH = 21,
  CMD_FAST_FILL = 22,
  CMD_FLY_LEFT = 23,
  CMD_INSTANT_LINE = 24,
  CMD_BUBBLE_DOWN = 25,
  CMD_UPPER_LINE = 26,
  CMD_BUBBLE_UP = 27,
  CMD_LOWER_LINE = 28,
  CMD_SCISSORS = 29,
  CMD_CURTAIN = 30,
  CMD_RANDOM_DOTS = 31,
};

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

// Whether a byte value is a command that takes the 16 bytes after it.
bool has_operand(uint8_t code);
// Whether a byte value is a font command (17..20).
inline bool is_font_code(uint8_t b) { return b >= CMD_FONT0 && b <= CMD_FONT3; }

// One row of the command table: the code and its name in CP866.
struct box_text {
  uint8_t kod;
  std::string k;
};
constexpr int max_box_text = 25;  // index of the table's last row
// The command names in the order the command picker lists them.
extern const std::array<box_text, max_box_text + 1> rezim;
// The first row whose code is kod; nullptr for the font codes, 4 and the rest.
const box_text* find_rezim(uint8_t kod);

}  // namespace board
