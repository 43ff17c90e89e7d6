#include "effects/player.h"

#include <array>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "effects/band.h"
#include "effects/effects.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "screen/screen.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace effects {

namespace {

using board::prog;

using app::texts::t_start;

// A character (and the byte 4) enters at the right edge column by column,
// pushing the whole line one dot left per column. The band rectangle reaches
// row B, one pixel row below the line: in the upper-line mode pixel row 436
// of the lower line moves with it, as the system has it.
void running_text(int poz) {
  board::get_simbol(prog.text_buf[poz]);
  for (int i = 0; i < 8; ++i) {
    gfx::scrolllt(band::x1, band::T(), band::x2, band::B(), band::MX(), board::dark);
    for (int j = 0; j < 8; ++j) board::put_pixel(gfx::mode::set, board::get_pixel(i, j), 127, j);
    gfx::delay(20);
  }
}

// Plays the item at poz as the command table says.
void play_item(board::play what, int poz) {
  using board::play;
  switch (what) {
    case play::effect:
      effect_of(prog.text_buf[poz])(poz);
      break;
    case play::glyph:
      running_text(poz);
      break;
    case play::both_lines:
      board::set_both_lines();
      break;
    case play::upper_line:
      board::set_upper_line();
      break;
    case play::lower_line:
      board::set_lower_line();
      break;
    // "Пауза 1 секунда" waits half a second.
    case play::pause:
      gfx::delay(500);
      break;
    case play::font:
      board::set_font(prog.text_buf[poz] - board::CMD_FONT0);
      break;
    case play::none:
      break;
  }
}

// F5 between two items: the stop button pressed and released, type-ahead
// dropped, the line cleared, the cursor back on the last byte played.
void stop(const cursor_moves& cursor) {
  app::show_but(app::button::stop, 1);
  app::beep();
  app::show_but(app::button::start, 0);
  app::drop_typeahead();
  mode0();
  cursor.step(-1);
  cursor.show();
}

void finish(const cursor_moves& cursor) {
  mode0();
  cursor.step(-1);
  // An operand that reached past the end leaves the position beyond the end
  // cell; kor_adr steps back one cell at a time.
  while (prog.adr_text > prog.xvost && prog.adr_text > 0) cursor.step(-1);
  {
    board::font_scope f0(0);
    app::draw_button(app::button::start, t_start, 0);
    app::beep();
  }
  cursor.show();
}

}  // namespace

void imitat(const cursor_moves& cursor) {
  cursor.hide();
  while (prog.text_buf[prog.adr_text] != 0) {
    // Another key is taken and ignored, and the keys typed ahead of it with it.
    if (const int k = app::inkey(); k == key::f5 || k == key::close) {
      stop(cursor);
      return;
    }
    cursor.show();
    const board::command& c = board::command_of(prog.text_buf[prog.adr_text]);
    play_item(c.action, prog.adr_text);
    cursor.hide();
    if (c.action == board::play::font) app::put_font();
    if (c.operand) cursor.step(board::operand_len);
    cursor.step(1);
  }
  finish(cursor);
}

}  // namespace effects
