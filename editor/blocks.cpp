/*
 * Marks a run of program bytes, then deletes it or inserts a copy of it at the cursor. WorkBlock
 * reads keys in a loop of its own and leaves the first and last index in blk. BlockDel and
 * BlockCopy fetch them through block_on_program, which clips them to the program as it stands by
 * then. Neither looks at MarkBlock: the editor clears it just before calling them, and the indices
 * outlive it.
 */
#include "editor/blocks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "board/program.h"
#include "editor/block_state.h"
#include "editor/texts.h"
#include "editor/typing.h"
#include "editor/view.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"
#include "ui/added_keys.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace editor {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;
const std::string t_blank = "            ";  // 12 spaces erase either message

// A message in the board window.
void say(int colour, const std::string& text) {
  const app::box& w = app::boxes[app::board_box];
  type(colour, vga::black, w.x, w.y, w.w, w.h, text);
}

}  // namespace

bool block_on_program(int& beg, int& end) {
  beg = std::max<int>(blk.BegBlock, 0);
  end = std::min<int>(blk.EndBlock, prog.xvost);
  return beg <= end;
}

void settle_position() {
  // The inner max keeps the upper bound from falling below 0, since clamp needs ordered bounds.
  int adr = std::clamp<int>(prog.adr_text, 0, std::max<int>(prog.xvost, 0));
  int start = prog.golova;
  // A start that is still a whole row and shows the cursor is kept. Otherwise the cursor's row
  // becomes the bottom one: with 31 rows, a cursor in row 40 gives a start at row 10.
  if (start < 0 || start % cols != 0 || start > adr || adr >= start + cells)
    start = std::max(0, (adr / cols - (rows - 1)) * cols);
  board::set_position(adr, start);
}

void WorkBlock() {
  clr_cursor();
  blk.MarkBlock = 1;
  blk.BegBlock = blk.EndBlock = prog.adr_text;
  put_text(prog.golova);
  say(vga::light_blue, t_block_start);
  for (;;) {
    switch (app::block_key(app::wait_key())) {  // Shift-F7 ends it as Ctrl-F7 does
      case key::right:
        if (blk.EndBlock < prog.xvost) {
          ++blk.EndBlock;
          put_text(prog.golova);
        }
        break;
      case key::left:
        if (blk.EndBlock > blk.BegBlock) {
          --blk.EndBlock;
          put_text(prog.golova);
        }
        break;
      case key::ctrl_f7:
        say(vga::light_blue, t_block_marked);
        app::beep();
        return;
      case key::close:
      case key::esc:
        say(vga::blue, t_blank);
        blk.MarkBlock = 0;
        app::beep();
        return;
      default:
        break;
    }
  }
}

void block_message(bool marked) {
  if (marked)
    say(vga::light_blue, t_block_marked);
  else
    say(vga::blue, t_blank);
}

void BlockDel() {
  int beg, end;
  if (!block_on_program(beg, end)) return;
  // With xvost 10, a block 7 to 10 erases bytes 7 to 9.
  if (end == prog.xvost) --end;  // the end cell stays
  board::erase_bytes(beg, end - beg + 1);
  app::fill(app::layout::editor_window, vga::light_grey);
  settle_position();
}

void BlockCopy() {
  int beg, end;
  if (!block_on_program(beg, end)) return;
  int n = end - beg + 1;
  // Checked before anything is inserted, so a refused copy leaves the program unchanged.
  if (n + prog.xvost >= board::capacity) {
    app::editor_box(t_too_large);
    return;
  }
  // Copied out first: the block may lie where the insertion moves bytes.
  const std::vector<uint8_t> copy(prog.text_buf.begin() + beg, prog.text_buf.begin() + end + 1);
  board::insert_bytes(prog.adr_text, copy);
}

}  // namespace editor
