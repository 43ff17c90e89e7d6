/*
 * Paints the main screen at fixed pixel positions on a 640 x 480 picture and redraws its parts as
 * the state behind them changes. set_screen lays down the background, the frames and then each
 * part on top, so it must come before the partial redraws. Those take their state afresh from the
 * port, the fonts and the program, and most of them draw their text under a font_scope of font 0.
 * Button captions are centred by the cell size kept in scr, which has to be read before a button
 * is drawn. button_key uses the same rectangles the buttons are drawn from, so a press is matched
 * to what is seen.
 */
#include "screen/screen.h"

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/devices.h"
#include "link/port_state.h"
#include "ui/layout.h"
#include "ui/texts.h"

namespace app {

// Filled by read_font_size, which set_screen calls right after making font 0 current. test_font
// changes the font without refreshing it, so the captions keep being centred by font 0's cell.
screen_state scr;

namespace {

using namespace texts;

// x and y go to put_sim_ten, which draws one pixel further right and down: F1 at 555, 45 has its
// text at 556, 46.
struct legend_label {
  const char* text;
  int16_t x, y;
  bool group_a;  // the main screen's keys; the others are the editor's
};
constexpr legend_label legend[] = {
    {"F1", 555, 45, true},    {"F2", 555, 75, true},   {"F3", 555, 105, true},
    {"F4", 555, 135, true},   {"F5", 555, 165, false}, {"Alt-X", 583, 210, true},
    {"F6", 555, 225, false},  {"F7", 555, 285, false}, {"F8", 555, 315, false},
    {"Ins", 575, 360, false}, {"F10", 555, 462, true},
};

// The device line. The main screen has no free row under the board window
// (its bezel reaches row 477 of 479): the line stands in the free row above
// it, right of the code-name line, on the code-name line's text row.
constexpr int device_x = 370, device_y = 376;
// 22 cells of 8 pixels from x 370 take 176 pixels, 370 to 545. A longer line would run over the
// outline at 550.
constexpr size_t device_chars = 22;  // to x 545, short of the work area's outline at 550

// The capacity emblem: the glyphs "1" and "6" of font 0, each dot a 3 x 3 square.
void capacity_emblem() {
  // The digits start 24 pixels apart, which is 8 dots of 3 pixels, so their cells adjoin without
  // overlapping.
  const int xs[2] = {478, 502};
  const uint8_t chars[2] = {'1', '6'};
  for (int n = 0; n < 2; ++n) {
    // Picks the glyph whose dots get_pixel gives below, so it has to come before the loops. Font 0
    // must be current by then; set_screen sees to that.
    board::get_simbol(chars[n]);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        board::p_pixel(gfx::mode::set,
                       board::get_pixel(c, r) == board::lit ? vga::black : vga::dark_grey,
                       xs[n] + 3 * c, 320 + 3 * r);
  }
}

}  // namespace

// Measures whichever font is current, so font 0 has to be made current first.
void read_font_size() {
  int w = 0, h = 0;
  gfx::fontgetinfo(w, h);
  scr.fontwidth = static_cast<int16_t>(w);
  scr.fontheight = static_cast<int16_t>(h);
}

std::string com_caption() { return "Com" + std::to_string(lnk::port.ComPort); }

void set_screen() {
  gfx::drwfillbox(gfx::mode::set, vga::dark_grey, 0, 0, 639, 479);
  gfx::drwbox(gfx::mode::set, vga::light_grey, 0, 0, 639, 479);
  gfx::drwbox(gfx::mode::set, vga::light_grey, 3, 3, 550, 450);

  const box& w = boxes[board_box];
  draw_box(w.x - 10, w.y - 10, w.w + 20, w.h + 20, 4, vga::light_grey);
  // The fill and the two outlines leave a ring three pixels wide between them, 14 to 16 on the
  // left and 536 to 538 on the right, in the colour already there. The outlines at 13 and 12 touch
  // and read as one line two pixels thick.
  gfx::drwfillbox(gfx::mode::set, vga::black, 17, 401, 535, 470);
  gfx::drwbox(gfx::mode::set, vga::black, 13, 397, 539, 474);
  gfx::drwbox(gfx::mode::set, vga::black, 12, 396, 540, 475);

  fill(layout::editor_window, vga::light_grey);
  fill(layout::code_name_line, vga::black);
  gfx::drwbox(gfx::mode::set, vga::black, 44, 44, 461, 361);
  gfx::drwbox(gfx::mode::set, vga::light_grey, 143, 368, 363, 388);

  // Both steps come before the first draw_button, which draws in the current font and centres by
  // the size read here.
  board::set_font(0);
  read_font_size();

  draw_button(button::font, t_font, 0);
  draw_button(button::start, t_start, 0);
  draw_button(button::file, "File", 0);
  draw_button(button::edit, "Edit", 0);
  draw_button(button::send, "Send", 0);
  draw_button(button::modem, "Modem", 0);
  draw_button(button::exit, "Exit", 0);
  draw_button(button::mode, t_replace, 0);
  draw_button(button::character, t_char, 0);
  draw_button(button::command, t_mode, 0);
  draw_button(button::com, com_caption(), 0);
  put_device();

  name_key(1);
  put_font();

  gfx::drwstring(gfx::mode::set, vga::black, vga::dark_grey, credits[0], 80, 22);
  gfx::drwstring(gfx::mode::set, vga::black, vga::dark_grey, credits[1], 80, 32);
  gfx::drwstring(gfx::mode::set, vga::light_magenta, vga::dark_grey, credits[2], 360, 10);

  capacity_emblem();
  gfx::drwstring(gfx::mode::set, vga::black, vga::dark_grey, t_chars, 470, 350);

  limit(0);
}

void put_device() {
  board::font_scope f0(0);
  // Any port number but 2 counts as COM1, so the device looked up is one of the two.
  const int com = lnk::port.ComPort == 2 ? 2 : 1;
  const std::string head = "COM" + std::to_string(com) + ": ";
  std::string line = head + lnk::shown_device(lnk::device_of_com(com), device_chars - head.size());
  // Blanks up to the full width wipe what a longer name left behind. The head "COM1: " takes 6 of
  // the 22 characters, leaving 16 for the name.
  line.resize(device_chars, ' ');
  gfx::drwstring(gfx::mode::set, vga::light_cyan, vga::dark_grey, line, device_x, device_y);
}

void draw_box(int x, int y, int w, int h, int depth, int inside_color) {
  gfx::drwfillbox(gfx::mode::set, inside_color, x + depth, y + depth, x + w - depth, y + h - depth);
  // Ring i lies i pixels further in, so with depth 4 the rings take offsets 0 to 3 and the fill
  // starts at 4. Dark above and left with white below and right makes the box look sunken.
  for (int i = 0; i < depth; ++i) {
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + i, y + i, x + w - i, y + i);
    gfx::drwline(gfx::mode::set, vga::white, x + i, y + h - i, x + w - i, y + h - i);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + i, y + i, x + i, y + h - i);
    gfx::drwline(gfx::mode::set, vga::white, x + w - i, y + i, x + w - i, y + h - i);
  }
}

void draw_button(int x, int y, int w, int h, std::string_view caption, int down) {
  int n = static_cast<int>(caption.size());
  // The width's halving is unsigned 16-bit, the height's signed.
  uint16_t across = static_cast<uint16_t>(w - n * scr.fontwidth + 1);
  // With w 60 and "File" in cells of 8 pixels, across is 60 - 32 + 1 = 29 and the text starts 14
  // pixels in. The caption must fit the button: a remainder below 0 would wrap to a large number
  // before the halving.
  int textx = static_cast<int16_t>(x + across / 2);
  int texty = y + 1 + (h - scr.fontheight + 1) / 2;

  // Wipes the old caption and the inner edge lines, so that a button can be redrawn in its other
  // state. It reaches x + w, which also clears the dark right edge of a released button, but stops
  // short of the bottom edge at y + h.
  gfx::drwfillbox(gfx::mode::set, vga::light_grey, x + 1, y + 1, x + w, y + h - 1);
  // Pressed, the caption moves one pixel right and down, and the bottom edge, which the fill left
  // alone, is painted over in the face's colour.
  if (down != 0) {
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_grey, caption, textx + 1, texty + 1);
    gfx::drwline(gfx::mode::set, vga::light_grey, x + 1, y + h, x + w - 1, y + h);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + 1, y, x + w - 1, y);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x, y + 1, x, y + h - 1);
  } else {
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_grey, caption, textx, texty);
    gfx::drwline(gfx::mode::set, vga::white, x, y + 1, x, y + h - 1);
    gfx::drwline(gfx::mode::set, vga::white, x + 1, y, x + 1, y + h - 1);
    gfx::drwline(gfx::mode::set, vga::white, x + 1, y, x + w - 1, y);
    gfx::drwline(gfx::mode::set, vga::white, x + 1, y + 1, x + w, y + 1);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + 1, y + h, x + w - 1, y + h);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + 1, y + h - 1, x + w, y + h - 1);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + w, y + 1, x + w, y + h - 1);
    gfx::drwline(gfx::mode::set, vga::dark_grey, x + w - 1, y + 1, x + w - 1, y + h - 1);
  }
  // The black outline lies one pixel outside the rectangle, so a button covers x - 1 to x + w + 1.
  // Its lines stop short of the corners, and the four points set on the rectangle's own corners
  // make it look rounded.
  gfx::drwline(gfx::mode::set, vga::black, x + 1, y - 1, x + w - 1, y - 1);
  gfx::drwline(gfx::mode::set, vga::black, x + 1, y + h + 1, x + w - 1, y + h + 1);
  gfx::drwline(gfx::mode::set, vga::black, x - 1, y + 1, x - 1, y + h - 1);
  gfx::drwline(gfx::mode::set, vga::black, x + w + 1, y + 1, x + w + 1, y + h - 1);
  gfx::drwpoint(gfx::mode::set, vga::black, x, y);
  gfx::drwpoint(gfx::mode::set, vga::black, x + w, y);
  gfx::drwpoint(gfx::mode::set, vga::black, x, y + h);
  gfx::drwpoint(gfx::mode::set, vga::black, x + w, y + h);
}

void draw_button(button b, std::string_view caption, int down) {
  const box& r = box_of(b);
  draw_button(r.x, r.y, r.w, r.h, caption, down);
}

// Looks only at the position; whether the event is a press is for the caller to know. The edges
// count as inside, and the other mode's buttons are passed over, so a press on File while editing
// gives 0.
int button_key(const host::mouse_event& m, bool in_editor) {
  struct row {
    button b;
    int code;
    bool in_editor;
  };
  static constexpr row rows[] = {
      {button::file, key::f1, false},     {button::edit, key::f2, false},
      {button::send, key::f3, false},     {button::modem, key::f4, false},
      {button::exit, key::alt_x, false},  {button::com, key::f10, false},
      {button::start, key::f5, true},     {button::font, key::f6, true},
      {button::character, key::f7, true}, {button::command, key::f8, true},
      {button::mode, key::ins, true},
  };
  for (const row& r : rows) {
    const box& b = box_of(r.b);
    if (r.in_editor == in_editor && m.x >= b.x && m.x <= b.x + b.w && m.y >= b.y &&
        m.y <= b.y + b.h)
      return r.code;
  }
  return 0;
}

void show_but(button b, int down) {
  struct row {
    button b;
    const std::string* caption;
  };
  // The table below is built once and keeps pointers to the captions, so these strings must be
  // static to outlive the call.
  static const std::string file = "File", edit = "Edit", send = "Send", modem = "Modem",
                           exit = "Exit";
  static const row rows[] = {{button::start, &t_start}, {button::stop, &t_stop},
                             {button::file, &file},     {button::edit, &edit},
                             {button::send, &send},     {button::modem, &modem},
                             {button::exit, &exit}};
  // Com stands outside the table because its caption is made from the port number at each call.
  // The device line depends on the same port and is redrawn with it.
  if (b == button::com) {
    board::font_scope f0(0);
    draw_button(button::com, com_caption(), down);
    put_device();
    return;
  }
  for (const row& r : rows)
    if (r.b == b) {
      board::font_scope f0(0);
      draw_button(b, *r.caption, down);
      return;
    }
}

void name_key(int rez) {
  board::font_scope f0(0);
  int a = rez == 1 ? vga::white : vga::light_blue, b = rez == 1 ? vga::light_blue : vga::white;
  for (const legend_label& l : legend)
    put_sim_ten(vga::dark_grey, l.group_a ? a : b, l.x, l.y, l.text);
}

void put_font() {
  // Read before font_scope switches to font 0; read after it, the first digit would be lit
  // whatever font was in use.
  const int current = board::fonts.tek_font;
  board::font_scope f0(0);
  const char digits[4][2] = {"1", "2", "3", "4"};
  for (int n = 0; n < 4; ++n)
    gfx::drwstring(gfx::mode::set, n == current ? vga::light_green : vga::red, vga::dark_grey,
                   digits[n], 575 + 10 * n, 385);
}

void test_font() {
  int found = board::font_before(board::prog.adr_text);
  // A negative result means that no font is set before adr_text, so font 0 is in force. Only this
  // case can return without drawing; a font found that is already current still has the indicator
  // redrawn.
  if (found < 0) {
    if (board::fonts.tek_font == 0) return;
    found = 0;
  } else if (found == board::fonts.tek_font) {
    put_font();
    return;
  }
  board::set_font(found);
  put_font();
}

void put_sim_ten(int colf, int colt, int x, int y, std::string_view text) {
  gfx::drwstring(gfx::mode::set, colt, colf, text, x + 1, y + 1);
}

void put_tek_file(std::string_view name) {
  board::font_scope f0(0);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::dark_grey, t_current_file, 10, 10);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::dark_grey, name, 129, 10);
}

void limit(int kor) {
  board::font_scope f0(0);
  // With kor 1 the length is taken from xvost, else from board::length().
  int used = kor == 1 ? board::prog.xvost : board::length();
  gfx::drwstring(gfx::mode::set, vga::black, vga::dark_grey, t_free, 475, 70);
  // Four blanks clear the old number first: 999 written straight over 1000 would read 9990.
  gfx::drwstring(gfx::mode::set, vga::white, vga::dark_grey, "    ", 491, 80);
  gfx::drwstring(gfx::mode::set, vga::black, vga::dark_grey, t_bytes, 491, 90);
  gfx::drwstring(gfx::mode::set, vga::white, vga::dark_grey, std::to_string(board::capacity - used),
                 491, 80);
}

}  // namespace app
