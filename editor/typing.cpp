/*
 * Puts one byte into the program at the cursor, by insertion or overwriting, and answers
 * beforehand whether the cursor is on the end cell and whether room is left.
 */
#include "editor/typing.h"

#include <algorithm>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "editor/texts.h"
#include "editor/view.h"
#include "host/cp866.h"
#include "screen/screen.h"
#include "ui/popup.h"

namespace editor {

namespace {
using board::prog;
using namespace texts;
}  // namespace

bool on_end_cell() { return prog.adr_text == prog.xvost; }

bool program_full() { return prog.xvost >= board::capacity; }

void enter_byte(uint8_t b, bool insert) {
  // The pickers insert on the end cell, so it moves on instead of being overwritten.
  if (insert)
    board::insert_bytes(prog.adr_text, {&b, 1});
  else
    board::put_byte(prog.adr_text, b);
}

void memory_full() {
  app::editor_box(t_memory_full, [] { app::limit(1); });
}

}  // namespace editor
