#include "editor/typing.h"

#include <algorithm>
#include <string>

#include "app/popup.h"
#include "app/screen.h"
#include "board/fonts.h"
#include "board/program.h"
#include "editor/view.h"
#include "host/cp866.h"
#include "editor/texts.h"

namespace editor {

namespace {
using board::prog;
using namespace texts;
}  // namespace

bool on_end_cell() { return prog.adr_text == prog.xvost; }

bool program_full() { return prog.xvost >= board::capacity; }

void clear_behind_end() {
  std::fill_n(prog.text_buf.begin() + prog.xvost + 1, board::end_zeros, 0);
}

void enter_byte(uint8_t b, bool insert) {
  if (insert) {
    std::copy_backward(prog.text_buf.begin() + prog.adr_text, prog.text_buf.begin() + prog.xvost + 1,
                       prog.text_buf.begin() + prog.xvost + 2);
    prog.xvost = static_cast<int16_t>(prog.xvost + 1);
    clear_behind_end();
  }
  prog.text_buf[prog.adr_text] = b;
}

void memory_full() { app::editor_box(t_memory_full, [] { app::limit(1); }); }

}  // namespace editor
