#include "effects/player.h"

#include <array>
#include <string>

#include "app/screen.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/view.h"
#include "effects/band.h"
#include "effects/effects.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"

namespace effects {

namespace {

using board::prog;

const std::string t_start = cp866::from_utf8("Пуск");

// A character (and the byte 4) enters at the right edge column by column,
// pushing the whole line one dot left per column. The band rectangle reaches
// row B, one pixel row below the line: in the upper-line mode pixel row 436
// of the lower line moves with it, as the system has it.
void running_text(int poz) {
  board::get_simbol(prog.text_buf[poz]);
  for (int i = 0; i < 8; ++i) {
    gfx::scrolllt(band::x1, band::T(), band::x2, band::B(), band::MX(), board::dark);
    for (int j = 0; j < 8; ++j) board::put_pixel(1, board::get_pixel(i, j), 127, j);
    gfx::delay(20);
  }
}

void play_effect(int poz) { effect_of(prog.text_buf[poz])(poz); }
void both_lines(int) { board::set_both_lines(); }
void upper_line(int) { board::set_upper_line(); }
void lower_line(int) { board::set_lower_line(); }
// "Пауза 1 секунда" waits half a second.
void pause(int) { gfx::delay(500); }
void font(int poz) {
  board::fonts.tek_font = static_cast<uint8_t>(prog.text_buf[poz] - board::CMD_FONT0);
}

// What one item does: its action, what follows once the cursor is removed,
// and whether the position then passes a 16-byte operand.
struct action {
  void (*run)(int poz) = nullptr;
  void (*after)() = nullptr;
  bool operand = false;
};

constexpr action effect{play_effect}, effect_op{play_effect, nullptr, true};
constexpr action text{running_text}, font_code{font, board::put_font};

constexpr std::array<action, 32> actions = {{
    {},            // 0 ends the program and is never played
    effect,        // 1 clear
    effect_op,     // 2 open from centre
    effect,        // 3 close to centre
    text,          // 4 no command: its glyph runs in
    effect_op,     // 5 horizontal rotation
    {both_lines},  // 6
    {pause},       // 7
    effect_op,     // 8 down from the right
    effect_op,     // 9 up from the left
    effect_op,     // 10 vertical rotation
    effect_op,     // 11 up from the right
    effect_op,     // 12 rising line
    effect_op,     // 13 down from the left
    effect_op,     // 14 falling line
    effect_op,     // 15 flicker
    effect_op,     // 16 typewriter
    font_code,     // 17 font 0
    font_code,     // 18 font 1
    font_code,     // 19 font 2
    font_code,     // 20 font 3
    effect,        // 21 erase one by one
    effect_op,     // 22 fast fill
    effect,        // 23 fast exit to the left
    effect_op,     // 24 instant line
    effect_op,     // 25 bubble down
    {upper_line},  // 26
    effect_op,     // 27 bubble up
    {lower_line},  // 28
    effect_op,     // 29 scissors
    effect_op,     // 30 curtain
    effect_op,     // 31 random dots
}};

// F5 between two items: the stop button pressed and released, type-ahead
// dropped, the line cleared, the cursor back on the last byte played.
void stop() {
  app::show_but(4, 1);
  app::beep();
  app::show_but(3, 0);
  app::drop_typeahead();
  mode0();
  editor::kor_adr(-1);
  editor::set_cursor();
}

void finish() {
  mode0();
  editor::kor_adr(-1);
  // An operand that reached past the end leaves the position beyond the end
  // cell; kor_adr steps back one cell at a time.
  while (prog.adr_text > prog.xvost && prog.adr_text > 0) editor::kor_adr(-1);
  {
    board::font0_scope f0;
    const app::box& b = app::boxes[3];
    app::draw_button(b.x, b.y, b.w, b.h, t_start, 0);
    app::beep();
  }
  editor::set_cursor();
}

}  // namespace

void imitat() {
  editor::clr_cursor();
  while (prog.text_buf[prog.adr_text] != 0) {
    // Another key is taken and ignored, and the keys typed ahead of it with it.
    if (app::inkey() == key::f5) {
      stop();
      return;
    }
    editor::set_cursor();
    const uint8_t b = prog.text_buf[prog.adr_text];
    const action& a = b < actions.size() ? actions[b] : text;
    a.run(prog.adr_text);
    editor::clr_cursor();
    if (a.after) a.after();
    if (a.operand) editor::kor_adr(board::operand_len);
    editor::kor_adr(1);
  }
  finish();
}

}  // namespace effects
