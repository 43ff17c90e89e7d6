#include "board/program.h"

#include "host/cp866.h"

namespace board {

program_state prog;

namespace {

struct row {
  uint8_t kod;
  const char* utf8;
};

constexpr row rezim_rows[] = {
    {CMD_CLEAR, "Очистка экрана"},           {CMD_OPEN_CENTER, "Раскрытие из центра"},
    {CMD_CLOSE_CENTER, "Закрытие к центру"}, {CMD_ROTATE_HORIZ, "Горизонт. вращение"},
    {CMD_BOTH_LINES, "В обе строки"},        {CMD_ROTATE_VERT, "Вертикал. вращение"},
    {CMD_PAUSE, "Пауза 1 секунда"},          {CMD_DOWN_LEFT, "Символы вниз слева"},
    {CMD_DOWN_RIGHT, "Символы вниз справа"}, {CMD_UP_LEFT, "Символы вверх слева"},
    {CMD_UP_RIGHT, "Символы вверх справа"},  {CMD_RISE_LINE, "Всплывающая строка"},
    {CMD_FALL_LINE, "Падающая строка"},      {CMD_FLICKER, "Мерцание"},
    {CMD_TYPEWRITER, "Пишущая машинка"},     {CMD_ERASE_EACH, "Стирание по одному"},
    {CMD_FAST_FILL, "Быстрая набивка"},      {CMD_FLY_LEFT, "Быстрый вылет влево"},
    {CMD_INSTANT_LINE, "Мгновенная строка"}, {CMD_UPPER_LINE, "Верхняя строка"},
    {CMD_LOWER_LINE, "Нижняя строка"},       {CMD_BUBBLE_DOWN, "Пузырь вниз"},
    {CMD_BUBBLE_UP, "Пузырь вверх"},         {CMD_SCISSORS, "Ножницы"},
    {CMD_CURTAIN, "Шторка"},                 {CMD_RANDOM_DOTS, "Случайные точки"},
};
static_assert(std::size(rezim_rows) == max_box_text + 1);

// Codes followed by a 16-byte operand: 2, 5, 8 to 16, 22, 24, 25, 27, 29, 30, 31.
constexpr std::array<bool, 32> operand_codes = [] {
  std::array<bool, 32> t{};
  for (int c : {2, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 22, 24, 25, 27, 29, 30, 31}) t[c] = true;
  return t;
}();

}  // namespace

const std::array<box_text, max_box_text + 1> rezim = [] {
  std::array<box_text, max_box_text + 1> t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = {rezim_rows[i].kod, cp866::from_utf8(rezim_rows[i].utf8)};
  return t;
}();

bool is_empty() { return (prog.xvost == 0 || prog.xvost == -1) && prog.text_buf[0] == 0; }

int length() { return is_empty() ? 0 : prog.xvost + 1; }

void make_empty() {
  prog.text_buf[0] = 0;
  prog.xvost = 0;
}

void set_position(int adr_text, int golova) {
  prog.adr_text = static_cast<int16_t>(adr_text);
  prog.golova = static_cast<int16_t>(golova);
  int d = adr_text - golova;
  prog.curx = static_cast<int16_t>(50 + 8 * (d % 50));
  prog.cury = static_cast<int16_t>(50 + 10 * (d / 50));
}

bool has_operand(uint8_t code) { return code < operand_codes.size() && operand_codes[code]; }

const box_text* find_rezim(uint8_t kod) {
  for (const auto& r : rezim)
    if (r.kod == kod) return &r;
  return nullptr;
}

}  // namespace board
