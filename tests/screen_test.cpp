/*
 * Draws the parts of the program's screen into the picture gfx::screen and checks them there, by
 * the colour of single dots or by captions read back with test::text_at at a place and in a
 * colour. The drawing calls take much of their input from shared state, such as the program bytes
 * in board::prog and the current font in board::fonts, so a test sets that state first and draws
 * after. Later calls paint over earlier ones, and several tests rely on this to show that old dots
 * are gone. The scenario tests at the end feed scripted keys to app::run_headless instead and look
 * at the picture it leaves.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "board/fonts.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "shell/shell.h"

namespace {

class Screen : public test::Fixture {};

// The caption is centred: four characters of 8 dots take 32 of the 56, which leaves (56 - 32) / 2
// = 12 on each side. A pressed button moves its caption one dot right and down, hence 112 + down
// and 105 + down. Each pass starts from a reset picture, so the raised caption cannot mix with the
// pressed one.
TEST_F(Screen, caption_of_four_characters_starts_12_in_raised_and_13_pressed) {
  for (int down : {0, 1}) {
    SCOPED_TRACE(down);
    gfx::reset();
    board::load_font();
    app::draw_button(100, 100, 56, 16, "ABCD", down);
    EXPECT_EQ(test::text_at(112 + down, 105 + down, 4, 0), "ABCD");
  }
}

// The far edges are inclusive: at 100,100 with size 56 by 16 the button reaches x 156 and y 116,
// with the black outline one dot outside. Raised, the left and top edges are 15 and the right and
// bottom 8; pressed, they are 8 and 7. The pressed button is drawn over the raised one, so its
// edges must replace the old colours.
TEST_F(Screen, raised_and_pressed_buttons_have_their_edges) {
  app::draw_button(100, 100, 56, 16, "", 0);
  struct case_ {
    int x, y, colour;
  } raised[] = {{100, 101, 15}, {101, 100, 15}, {156, 101, 8}, {155, 115, 8}, {101, 116, 8},
                {101, 99, 0},   {101, 117, 0},  {99, 101, 0},  {157, 101, 0}, {100, 100, 0},
                {156, 116, 0},  {130, 108, 7},  {102, 102, 7}, {154, 114, 7}};
  for (const auto& c : raised) EXPECT_EQ(gfx::screen.at(c.x, c.y), c.colour) << c.x << "," << c.y;
  app::draw_button(100, 100, 56, 16, "", 1);
  struct case_ pressed[] = {
      {101, 116, 7}, {101, 100, 8}, {100, 101, 8}, {156, 101, 7}, {101, 117, 0}};
  for (const auto& c : pressed) EXPECT_EQ(gfx::screen.at(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST_F(Screen, show_but_of_a_button_without_its_own_caption_draws_nothing_and_keeps_the_font) {
  board::set_font(2);
  auto before = gfx::screen.px;
  using app::button;
  for (button b :
       {static_cast<button>(0), static_cast<button>(1), button::font, button::mode,
        button::character, button::command, static_cast<button>(14), static_cast<button>(200)})
    app::show_but(b, 1);
  EXPECT_EQ(gfx::screen.px, before);
  EXPECT_EQ(board::fonts.tek_font, 2);
  app::show_but(app::button::file, 0);
  EXPECT_EQ(board::fonts.tek_font, 2);
  EXPECT_EQ(test::text_at(587, 45, 4, 0), "File");  // drawn in font 0 all the same
}

// Stop on an empty picture is the reference; any dot of start left showing beneath it would make
// the two pictures differ.
TEST_F(Screen, stop_drawn_over_start_leaves_only_stop) {
  app::show_but(app::button::stop, 0);
  auto stop_alone = gfx::screen.px;
  gfx::reset();
  board::load_font();
  app::show_but(app::button::start, 0);
  app::show_but(app::button::stop, 0);
  EXPECT_EQ(gfx::screen.px, stop_alone);
}

// xvost is the index of the last byte, so the number shown is 5900 - (xvost + 1 - kor): 5899 with
// kor 0 gives 0, and 1 with kor 1 gives 5899. A zero first byte with xvost 0 counts as an empty
// program. Short numbers are padded to four places, so that "0" leaves no digits of the number
// before it.
TEST_F(Screen, free_space_counts_down_from_5900) {
  struct case_ {
    int xvost;
    uint8_t first;
    int kor;
    const char* shown;
  } cases[] = {
      {0, 0, 0, "5900"},   {-1, 0, 0, "5900"},  {0, 'A', 0, "5899"},    {5899, 'A', 0, "0   "},
      {1, 'A', 1, "5899"}, {0, ' ', 1, "5900"}, {5900, 'A', 1, "0   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    board::prog.xvost = static_cast<int16_t>(c.xvost);
    board::prog.text_buf[0] = c.first;
    app::limit(c.kor);
    EXPECT_EQ(test::text_at(491, 80, 4, 15), c.shown);
    EXPECT_EQ(test::text_at(475, 70, 8, 0), cp866::from_utf8("Свободно"));
    EXPECT_EQ(test::text_at(491, 90, 4, 0), cp866::from_utf8("байт"));
  }
}

TEST_F(Screen, current_file_line_shows_the_name) {
  files::fst.tek_file = "PROG.$$$";
  app::put_tek_file(files::fst.tek_file);
  EXPECT_EQ(test::text_at(10, 10, 13, 14), cp866::from_utf8("Текущий файл:"));
  EXPECT_EQ(test::text_at(129, 10, 8, 14), "PROG.$$$");
  files::fst.tek_file = "AB";
  app::put_tek_file(files::fst.tek_file);  // the spaces behind the label erase the old name
  EXPECT_EQ(test::text_at(129, 10, 2, 14), "AB");
  // "AB" covers x 129 to 144, two characters of 8 dots, so the cleared stretch begins at 145.
  for (int x = 145; x < 234; ++x)
    for (int y = 10; y < 18; ++y) ASSERT_EQ(gfx::screen.at(x, y), 8) << x << "," << y;
}

// The second call redraws the legend in place: colour 15 marks the group in force and 9 the other.
TEST_F(Screen, legend_switches_its_bright_group) {
  app::name_key(1);
  EXPECT_EQ(test::text_at(556, 46, 2, 15), "F1");
  EXPECT_EQ(test::text_at(556, 166, 2, 9), "F5");
  app::name_key(2);
  EXPECT_EQ(test::text_at(556, 46, 2, 9), "F1");
  EXPECT_EQ(test::text_at(556, 166, 2, 15), "F5");
  EXPECT_EQ(test::text_at(584, 211, 5, 9), "Alt-X");
  EXPECT_EQ(test::text_at(576, 361, 3, 15), "Ins");
}

// Bytes 17 to 20 select fonts 0 to 3, and only those before adr_text count. In {65, 18, 66, 67}
// the 18 at index 1 gives font 1 from position 2 on, but font 0 at position 1. The last selection
// wins, so {20, 17, 65} gives 0, while the 2 in {20, 2, 65} selects nothing and font 3 stays.
TEST_F(Screen, test_font_finds_the_font_in_force_before_the_position) {
  struct case_ {
    std::vector<uint8_t> program;
    int adr_text;
    int font;
  } cases[] = {
      {{65, 18, 66, 67}, 3, 1}, {{65, 18, 66, 67}, 2, 1}, {{65, 18, 66, 67}, 1, 0},
      {{65, 18, 66, 67}, 0, 0}, {{19, 65, 66}, 2, 2},     {{20, 17, 65}, 2, 0},
      {{20, 2, 65}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adr_text);
    fresh();
    std::copy(c.program.begin(), c.program.end(), board::prog.text_buf.begin());
    board::prog.xvost = static_cast<int16_t>(c.program.size() - 1);
    board::prog.adr_text = static_cast<int16_t>(c.adr_text);
    board::set_font(2);  // something else was current
    app::test_font();
    EXPECT_EQ(board::fonts.tek_font, c.font);
  }
}

// The only byte before position 1 is 'A', which selects no font, so the result is font 0.
TEST_F(Screen, test_font_draws_nothing_when_font_0_stays) {
  board::prog.text_buf[0] = 'A';
  board::prog.adr_text = 1;
  int before = 0;
  for (auto p : gfx::screen.px) before += p;
  app::test_font();
  int after = 0;
  for (auto p : gfx::screen.px) after += p;
  EXPECT_EQ(before, after);
}

TEST_F(Screen, put_font_lights_the_current_digit_and_keeps_the_font) {
  board::set_font(3);
  app::put_font();
  EXPECT_EQ(board::fonts.tek_font, 3);
  // Glyph '1' row 0 is 0x31: its third dot is lit, so (575 + 2, 385) shows the colour.
  const int xs[4] = {575, 585, 595, 605};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(gfx::screen.at(xs[n] + 2, 385), n == 3 ? 10 : 4) << n;
  // Dot 0 of row 0 is dark ('1' = 0x31, bit 7 clear): the background 8.
  EXPECT_EQ(gfx::screen.at(575, 385), 8);
}

TEST_F(Screen, main_screen_stands_where_its_rules_put_it) {
  app::set_screen();
  struct case_ {
    int x, y, colour;
    const char* what;
  } cases[] = {
      {0, 0, 7, "screen outline"},
      {639, 479, 7, "screen outline"},
      {1, 1, 8, "background"},
      {3, 200, 7, "work area outline"},
      {550, 200, 7, "work area outline"},
      {10, 394, 8, "bezel top-left"},
      {542, 477, 15, "bezel bottom-right"},
      {15, 399, 7, "bezel inside"},
      {20, 404, 0, "board window"},
      {535, 470, 0, "board window fill"},
      {13, 397, 0, "outline"},
      {12, 396, 0, "outline"},
      {45, 45, 7, "editor window"},
      {460, 360, 7, "editor window"},
      {44, 44, 0, "editor outline"},
      {461, 361, 0, "editor outline"},
      {145, 370, 0, "code name line"},
      {143, 368, 7, "code name outline"},
      {478, 320, 8, "emblem dark dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx::screen.at(c.x, c.y), c.colour) << c.what;
  // These captions stand where the tests of show_but and limit find them, so set_screen must have
  // drawn those parts too.
  EXPECT_EQ(test::text_at(587, 45, 4, 0), "File");
  EXPECT_EQ(test::text_at(595, 462, 4, 0), "Com1");
  EXPECT_EQ(test::text_at(470, 350, 8, 0), cp866::from_utf8("символов"));
  EXPECT_EQ(test::text_at(491, 80, 4, 15), "5900");
  EXPECT_EQ(board::fonts.tek_font, 0);
}

// Each font dot becomes a 3 by 3 block, so a glyph is 24 wide and the '6' starts at 478 + 24 =
// 502. Lit dots are 0 and dark ones 8.
TEST_F(Screen, capacity_emblem_enlarges_the_glyphs_1_and_6) {
  app::set_screen();
  const auto& f = board::fonts.font[0];
  for (int n = 0; n < 2; ++n)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        // A glyph takes 16 bytes of the font, of which the first 8 rows are compared; bit 7 is the
        // leftmost dot.
        bool on = (f.data[16 * (n ? '6' : '1') + r] >> (7 - c)) & 1;
        int x = (n ? 502 : 478) + 3 * c, y = 320 + 3 * r;
        // One diagonal touches every row and column of the block.
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(gfx::screen.at(x + i, y + i), on ? 0 : 8) << n << " " << c << "," << r;
      }
}

TEST_F(Screen, scenario_f10_twice_returns_to_com1) {
  host::data = {};  // the real fonts
  app::options o;
  o.keys = {{key::f10, 0}, {key::f10, 0}};
  std::ostringstream out;
  ASSERT_EQ(app::run_headless(o, hh, out), 0) << out.str();
  EXPECT_EQ(test::text_at(595, 462, 4, 0), "Com1");
  EXPECT_EQ(lnk::port.ComPort, 1);
  EXPECT_EQ(hh.clicks, 2);
}

TEST_F(Screen, scenario_f10_once_shows_com2) {
  host::data = {};
  app::options o;
  o.keys = {{key::f10, 0}};
  std::ostringstream out;
  ASSERT_EQ(app::run_headless(o, hh, out), 0) << out.str();
  EXPECT_EQ(test::text_at(595, 462, 4, 0), "Com2");
  EXPECT_EQ(lnk::port.ComPort, 2);
}

TEST_F(Screen, scenario_function_keys_press_and_release_their_buttons) {
  host::data = {};
  app::options o;
  // Each action's dialog takes the key after it: the menu Esc, the modem
  // notice a key, the access code four digits (a wrong code, so nothing is
  // sent) and the refusal a key, the editor Esc.
  for (int k : {key::f1, key::esc, key::f4, key::enter, key::f3, int{'1'}, int{'1'}, int{'1'},
                int{'1'}, key::enter, key::f2, key::esc})
    o.keys.push_back({k, 0});
  std::ostringstream out;
  ASSERT_EQ(app::run_headless(o, hh, out), 0) << out.str();
  // An empty script shows that each dialog took its keys and none was left over.
  EXPECT_EQ(hh.script_left(), 0u);
  // A click for each button, the menu's Esc, one more after F3's work, the editor's Esc.
  EXPECT_EQ(hh.clicks, 7);
  EXPECT_EQ(test::text_at(587, 45, 4, 0), "File");  // released again
  // Colour 15 is the light edge of a raised button; a pressed one has 8 there.
  EXPECT_EQ(gfx::screen.at(576, 40), 15);
}

}  // namespace
