// The fixed main screen and its routines: the screen rectangles, the sunken
// frame, push buttons, the key legend and the status texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"
#include "ui/layout.h"

namespace app {

struct screen_state {
  int16_t fontwidth = 8;  // cell size of board font 0; every centring uses it
  int16_t fontheight = 8;
};
extern screen_state scr;

// Reads the cell size of the current font into fontwidth and fontheight.
void read_font_size();

// Draws the whole main screen.
void set_screen();
// A sunken frame from (x, y) to (x + w, y + h), its bevel depth pixels wide.
void draw_box(int x, int y, int w, int h, int depth, int inside_color);
// One push button over a box's rectangle in the current font; down 1 pressed.
void draw_button(int x, int y, int w, int h, std::string_view caption, int down);
void draw_button(button b, std::string_view caption, int down);
// A button of the main screen with its caption, in font 0: start, stop,
// file, edit, send, modem, exit and com (and with com the device line). The others (font, mode,
// character, command), whose captions the editor chooses, draw nothing.
void show_but(button b, int down);
// The key of the push button under a mouse press, as the key legend names
// it: on the main screen File F1, Edit F2, Send F3, Modem F4, Exit Alt-X and
// Com F10; in the editor (in_editor) Пуск F5, Шрифт F6, Знак F7, Режим F8 and
// the typing mode Ins. 0 for a press on none of them.
int button_key(const host::mouse_event& m, bool in_editor);
// The key legend: rez 1 the main screen's colouring, else the editor's.
void name_key(int rez);
// text in colt on colf at (x + 1, y + 1).
void put_sim_ten(int colf, int colt, int x, int y, std::string_view text);
// The font indicator "1 2 3 4" beside the editor window, the current font's
// digit lit.
void put_font();
// Makes the font in force at adr_text current and shows it on the indicator;
// when font 0 stays current, draws nothing.
void test_font();
// The current-file line, naming the file name.
void put_tek_file(std::string_view name);
// The free-space counter; kor 1 while the editor is open.
void limit(int kor);
// The caption of button 13, "Com1" or "Com2".
std::string com_caption();
// The device line: "COM1: " and the device behind the port chosen, by its
// shown name, right of the code-name line between the editor window and
// the board window; show_but redraws it with the Com button.
void put_device();

}  // namespace app
