// The command table: for every byte value below 32 what it is to the system,
// in one place. The effect picker's list, the code name line, the editor's
// operand marking, the preview's actions, the effect routines by code and
// the readable program text all read it.
#pragma once

#include <array>
#include <cstdint>

namespace board {

constexpr int operand_len = 16;  // bytes an effect's operand takes: one board line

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

// What the preview does with a byte.
enum class play : uint8_t {
  none = 0,    // 0 ends the program and is never played
  effect,      // the effect routine mode<N> of the row
  glyph,       // 4 and the characters: the glyph runs in from the right
  both_lines,  // the line mode of both lines in double height
  upper_line,
  lower_line,
  pause,  // a wait of 500 ms
  font,   // font code - 17 becomes current
};

struct command {
  uint8_t code = 0;
  const char* id = nullptr;    // the identifier without its prefix CMD_; none for 0 and 4
  const char* name = nullptr;  // as the effect picker and the code name line show it, in
                               // UTF-8; none for 0, 4 and the font codes
  int8_t row = -1;             // the effect picker's row; -1: not in the picker
  bool operand = false;        // takes the 16 bytes after it
  bool marks = false;          // the editor marks the 16 bytes after it
  play action = play::none;
  int8_t mode = -1;  // play::effect: the routine mode<N> (mode0 .. mode24)
};

namespace detail {
constexpr command effect(uint8_t code, const char* id, const char* name, int row, bool operand,
                         int mode) {
  return {code,    id,      name,         static_cast<int8_t>(row),
          operand, operand, play::effect, static_cast<int8_t>(mode)};
}
constexpr command state(uint8_t code, const char* id, const char* name, int row, play action,
                        bool marks = false) {
  return {code, id, name, static_cast<int8_t>(row), false, marks, action, -1};
}
}  // namespace detail

// Indexed by the byte value. The line codes 26 and 28 take no operand, yet
// the editor marks the 16 bytes after them as it does an operand.
constexpr std::array<command, 32> commands = [] {
  using namespace detail;
  std::array<command, 32> t{};
  t[0] = {};
  t[CMD_CLEAR] = effect(CMD_CLEAR, "CLEAR", "Очистка экрана", 0, false, 0);
  t[CMD_OPEN_CENTER] = effect(CMD_OPEN_CENTER, "OPEN_CENTER", "Раскрытие из центра", 1, true, 1);
  t[CMD_CLOSE_CENTER] = effect(CMD_CLOSE_CENTER, "CLOSE_CENTER", "Закрытие к центру", 2, false, 2);
  t[4] = {4, nullptr, nullptr, -1, false, false, play::glyph, -1};
  t[CMD_ROTATE_HORIZ] = effect(CMD_ROTATE_HORIZ, "ROTATE_HORIZ", "Горизонт. вращение", 3, true, 24);
  t[CMD_BOTH_LINES] = state(CMD_BOTH_LINES, "BOTH_LINES", "В обе строки", 4, play::both_lines);
  t[CMD_PAUSE] = state(CMD_PAUSE, "PAUSE", "Пауза 1 секунда", 6, play::pause);
  t[CMD_DOWN_RIGHT] = effect(CMD_DOWN_RIGHT, "DOWN_RIGHT", "Символы вниз справа", 8, true, 3);
  t[CMD_UP_LEFT] = effect(CMD_UP_LEFT, "UP_LEFT", "Символы вверх слева", 9, true, 4);
  t[CMD_ROTATE_VERT] = effect(CMD_ROTATE_VERT, "ROTATE_VERT", "Вертикал. вращение", 5, true, 5);
  t[CMD_UP_RIGHT] = effect(CMD_UP_RIGHT, "UP_RIGHT", "Символы вверх справа", 10, true, 6);
  t[CMD_RISE_LINE] = effect(CMD_RISE_LINE, "RISE_LINE", "Всплывающая строка", 11, true, 7);
  t[CMD_DOWN_LEFT] = effect(CMD_DOWN_LEFT, "DOWN_LEFT", "Символы вниз слева", 7, true, 8);
  t[CMD_FALL_LINE] = effect(CMD_FALL_LINE, "FALL_LINE", "Падающая строка", 12, true, 9);
  t[CMD_FLICKER] = effect(CMD_FLICKER, "FLICKER", "Мерцание", 13, true, 10);
  t[CMD_TYPEWRITER] = effect(CMD_TYPEWRITER, "TYPEWRITER", "Пишущая машинка", 14, true, 11);
  t[CMD_FONT0] = state(CMD_FONT0, "FONT0", nullptr, -1, play::font);
  t[CMD_FONT1] = state(CMD_FONT1, "FONT1", nullptr, -1, play::font);
  t[CMD_FONT2] = state(CMD_FONT2, "FONT2", nullptr, -1, play::font);
  t[CMD_FONT3] = state(CMD_FONT3, "FONT3", nullptr, -1, play::font);
  t[CMD_ERASE_EACH] = effect(CMD_ERASE_EACH, "ERASE_EACH", "Стирание по одному", 15, false, 12);
  t[CMD_FAST_FILL] = effect(CMD_FAST_FILL, "FAST_FILL", "Быстрая набивка", 16, true, 13);
  t[CMD_FLY_LEFT] = effect(CMD_FLY_LEFT, "FLY_LEFT", "Быстрый вылет влево", 17, false, 14);
  t[CMD_INSTANT_LINE] = effect(CMD_INSTANT_LINE, "INSTANT_LINE", "Мгновенная строка", 18, true, 15);
  t[CMD_BUBBLE_DOWN] = effect(CMD_BUBBLE_DOWN, "BUBBLE_DOWN", "Пузырь вниз", 21, true, 18);
  t[CMD_UPPER_LINE] =
      state(CMD_UPPER_LINE, "UPPER_LINE", "Верхняя строка", 19, play::upper_line, true);
  t[CMD_BUBBLE_UP] = effect(CMD_BUBBLE_UP, "BUBBLE_UP", "Пузырь вверх", 22, true, 20);
  t[CMD_LOWER_LINE] =
      state(CMD_LOWER_LINE, "LOWER_LINE", "Нижняя строка", 20, play::lower_line, true);
  t[CMD_SCISSORS] = effect(CMD_SCISSORS, "SCISSORS", "Ножницы", 23, true, 21);
  t[CMD_CURTAIN] = effect(CMD_CURTAIN, "CURTAIN", "Шторка", 24, true, 22);
  t[CMD_RANDOM_DOTS] = effect(CMD_RANDOM_DOTS, "RANDOM_DOTS", "Случайные точки", 25, true, 23);
  return t;
}();

constexpr int max_box_text = 25;  // index of the effect picker's last row

// What a character (32..255) is to the table: no command, its glyph runs in.
inline constexpr command character{0, nullptr, nullptr, -1, false, false, play::glyph, -1};

// The row of byte value b; character for 32..255.
constexpr const command& command_of(uint8_t b) {
  return b < commands.size() ? commands[b] : character;
}

// Whether a byte value is a command that takes the 16 bytes after it.
constexpr bool has_operand(uint8_t b) { return command_of(b).operand; }
// Whether the editor marks the 16 bytes after a byte value as an operand.
constexpr bool marks_operand(uint8_t b) { return command_of(b).marks; }
// Whether a byte value is a font command (17..20).
constexpr bool is_font_code(uint8_t b) { return command_of(b).action == play::font; }

namespace detail {
// Every picker row once, every code at its own index.
constexpr bool well_formed() {
  int rows = 0;
  for (int r = 0; r <= max_box_text; ++r) {
    int n = 0;
    for (const command& c : commands) n += c.row == r;
    if (n != 1) return false;
    ++rows;
  }
  for (size_t b = 0; b < commands.size(); ++b) {
    const command& c = commands[b];
    if (c.action != play::none && c.code != b) return false;
    if ((c.row >= 0) != (c.name != nullptr)) return false;
    if ((c.action == play::effect) != (c.mode >= 0)) return false;
    if (c.operand && !c.marks) return false;
  }
  return rows == max_box_text + 1;
}
static_assert(well_formed());
}  // namespace detail

}  // namespace board
