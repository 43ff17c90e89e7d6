// The layout of the main screen in one place: the colours by name, the
// rectangles of the areas that several subsystems draw on, the editor's text
// grid, and the push buttons with their rectangles.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/kit.h"

namespace app {

// The 16 colours of the standard VGA palette, by palette index.
namespace vga {
constexpr int black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5, brown = 6,
              light_grey = 7, dark_grey = 8, light_blue = 9, light_green = 10, light_cyan = 11,
              light_red = 12, light_magenta = 13, yellow = 14, white = 15;
}  // namespace vga

// A screen rectangle: right edge x + w, bottom edge y + h.
struct box {
  int16_t x, y, w, h;
};

// The push buttons, numbered by their rows of boxes.
enum class button : uint8_t {
  font = 2,        // "Шрифт", F6
  start = 3,       // "Пуск", F5: the preview idle
  stop = 4,        // "Стоп" in the same place: the preview running
  file = 5,        // F1
  edit = 6,        // F2
  send = 7,        // F3
  modem = 8,       // F4
  exit = 9,        // Alt-X
  mode = 10,       // "Замена" or "Вставка", Ins; 64 wide
  character = 11,  // "Знак", F7
  command = 12,    // "Режим", F8
  com = 13,        // "Com1" or "Com2", F10
};

// 0 unused; 1 the board window, where the block messages stand too; then the
// buttons.
constexpr int board_box = 1;
constexpr std::array<box, 14> boxes = {{
    {0, 0, 0, 0},
    {20, 404, 512, 63},
    {575, 220, 56, 16},
    {575, 160, 56, 16},
    {575, 160, 56, 16},
    {575, 40, 56, 16},
    {575, 70, 56, 16},
    {575, 100, 56, 16},
    {575, 130, 56, 16},
    {575, 190, 56, 16},
    {575, 340, 64, 16},
    {575, 280, 56, 16},
    {575, 310, 56, 16},
    {583, 457, 56, 16},
}};
constexpr const box& box_of(button b) { return boxes[static_cast<int>(b)]; }

// A screen area, inclusive of both corners.
struct area {
  int16_t x1, y1, x2, y2;
};

namespace layout {

// The editor window's light grey field, and the strip of its last text row.
constexpr area editor_window{45, 45, 460, 360};
constexpr area editor_last_row{45, 350, 460, 360};
// The two outlines around it: light green while the editor is open, dark grey
// otherwise.
constexpr area editor_frames[2] = {{43, 43, 462, 362}, {41, 41, 464, 364}};
// The code name line under the window, where a command's name is shown.
constexpr area code_name_line{145, 370, 361, 386};

// The editor's text grid: 50 x 31 cells of 8 x 10 pixels, the first at (50, 50).
constexpr int grid_x = 50, grid_y = 50;
constexpr int cell_w = 8, cell_h = 10;
constexpr int grid_cols = 50, grid_rows = 31;

// The simulated board: 128 x 16 dots of 4 x 4 pixels.
constexpr area board_window{20, 404, 531, 467};

}  // namespace layout

// An area filled with colour, and its outline, drawn over what is there.
inline void fill(const area& a, int colour) {
  gfx::drwfillbox(gfx::mode::set, colour, a.x1, a.y1, a.x2, a.y2);
}
inline void outline(const area& a, int colour) {
  gfx::drwbox(gfx::mode::set, colour, a.x1, a.y1, a.x2, a.y2);
}

}  // namespace app
