#include "board/program.h"

#include "app/layout.h"
#include "host/cp866.h"

namespace board {

program_state prog;

const std::array<box_text, max_box_text + 1> rezim = [] {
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

const box_text* find_rezim(uint8_t kod) {
  for (const auto& r : rezim)
    if (r.kod == kod) return &r;
  return nullptr;
}

}  // namespace board
