/*
 * Keeps the program's bytes in prog.text_buf with xvost on the last one, and changes them in
 * place. insert_bytes, erase_bytes and assign move or copy the bytes and then call end_at, which
 * sets xvost and clears what follows. insert_bytes and erase_bytes take length() first, as it is
 * worked out from xvost.
 */
#include "board/program.h"

#include <algorithm>

#include "host/cp866.h"
#include "ui/layout.h"

namespace board {

program_state prog;

const std::array<box_text, max_box_text + 1> rezim = [] {
  // Commands with a negative row are left out of the picker's list.
  std::array<box_text, max_box_text + 1> t;
  for (const command& c : commands)
    if (c.row >= 0) t[c.row] = {c.code, cp866::from_utf8(c.name)};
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
  namespace grid = app::layout;
  int d = adr_text - golova;
  prog.curx = static_cast<int16_t>(grid::grid_x + grid::cell_w * (d % grid::grid_cols));
  prog.cury = static_cast<int16_t>(grid::grid_y + grid::cell_h * (d / grid::grid_cols));
}

namespace {

// xvost on the last of n bytes, and zeros behind them.
void end_at(int n) {
  prog.xvost = static_cast<int16_t>(n - 1);
  // The zeros stop at the buffer's end: n = 5990 gets 10 of them, not 17.
  std::fill(prog.text_buf.begin() + n, prog.text_buf.begin() + std::min(n + end_zeros, buf_size),
            0);
}

}  // namespace

void insert_bytes(int at, std::span<const uint8_t> bytes) {
  const int n = length(), k = static_cast<int>(bytes.size());
  auto& t = prog.text_buf;
  // Copied from the back, since the bytes move right over their own tail; a forward copy would
  // overwrite some before they were moved.
  std::copy_backward(t.begin() + at, t.begin() + n, t.begin() + n + k);
  std::copy(bytes.begin(), bytes.end(), t.begin() + at);
  end_at(n + k);
}

void erase_bytes(int at, int n) {
  const int len = length();
  auto& t = prog.text_buf;
  std::copy(t.begin() + at + n, t.begin() + len, t.begin() + at);
  end_at(len - n);
}

void put_byte(int at, uint8_t b) { prog.text_buf[at] = b; }

void assign(std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), prog.text_buf.begin());
  end_at(static_cast<int>(bytes.size()));
}

const box_text* find_rezim(uint8_t kod) {
  for (const auto& r : rezim)
    if (r.kod == kod) return &r;
  return nullptr;
}

}  // namespace board
