/*
 * Checks key input, boxes, palette fades and the speaker click on a headless host. A test queues
 * keys with press or script, makes the call, then reads the host's counters and clock and the
 * pixels of the shared gfx::screen. What a box looks like while it stands is checked in
 * on_present, set before the call, since the box is gone once the call returns.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "host/keys.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace {

using App = test::Fixture;

TEST_F(App, wait_key_yields_the_first_of_two_keys_typed_ahead) {
  hh.press('a');
  hh.press('b');
  EXPECT_EQ(app::wait_key(), 'a');
  // The 'b' is gone: wait_key drops what was typed ahead behind the key it returns.
  EXPECT_EQ(app::inkey(), 0);
}

TEST_F(App, inkey_gives_0_at_once_without_a_key) {
  EXPECT_EQ(app::inkey(), 0);
  EXPECT_EQ(hh.now_ms(), 0);
  hh.press(key::f5);
  EXPECT_EQ(app::inkey(), key::f5);
  EXPECT_EQ(app::inkey(), 0);
}

TEST_F(App, wait_key_shows_the_screen_before_it_waits) {
  hh.press('a');
  app::wait_key();
  EXPECT_EQ(hh.presents, 1);
}

TEST_F(App, popup_puts_back_exactly_what_it_covered) {
  // Neighbouring pixels differ, by 7 along a row and 3 down a column modulo 256, so a restore
  // shifted by one pixel would show.
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      gfx::drwpoint(gfx::mode::set, (x * 7 + y * 3) & 0xFF, x, y);
  auto before = gfx::screen.px;
  {
    app::Popup p(100, 50, 40, 20, 4, 14);
    EXPECT_EQ(gfx::screen.at(100, 50), 4);
    EXPECT_EQ(gfx::screen.at(102, 52), 14);
    // The far corner is inclusive: 100 + 40 and 50 + 20 still belong to the box.
    EXPECT_EQ(gfx::screen.at(140, 70), 4);
    EXPECT_EQ(gfx::screen.at(138, 68), 14);
    EXPECT_EQ(gfx::screen.at(103, 53), 4);
    EXPECT_NE(gfx::screen.px, before);
  }
  EXPECT_EQ(gfx::screen.px, before);
}

TEST_F(App, popup_closed_early_is_not_restored_twice) {
  app::Popup p(10, 10, 5, 5, 1, 2);
  p.close();
  // Drawn where the box stood: a second restore would wipe out this 9.
  gfx::drwpoint(gfx::mode::set, 9, 12, 12);
  p.close();
  EXPECT_EQ(gfx::screen.at(12, 12), 9);
}

TEST_F(App, editor_box_beeps_twice_waits_for_one_key_and_beeps_once_more) {
  int clicks_at_key = -1;
  hh.script({{key::right, 0}});  // an arrow key closes it and leaves nothing behind
  // The callback runs before the first beep, hence 0 clicks; -1 would mean it never ran.
  app::editor_box("x", [&] { clicks_at_key = hh.clicks; });
  EXPECT_EQ(clicks_at_key, 0);
  EXPECT_EQ(hh.clicks, 3);
  EXPECT_EQ(app::inkey(), 0);
  // The screen under the box is back.
  EXPECT_EQ(gfx::screen.at(122, 152), 0);
  EXPECT_EQ(gfx::screen.at(400, 180), 0);
}

TEST_F(App, editor_box_stands_in_its_place_while_it_waits) {
  bool checked = false;
  hh.on_present = [&](const gfx::Frame& f, int64_t) {
    if (checked) return;
    checked = true;
    EXPECT_EQ(f.at(120, 150), 0);
    EXPECT_EQ(f.at(122, 152), 15);
    EXPECT_EQ(f.at(123, 153), 15);
    EXPECT_EQ(f.at(124, 154), 0);
    EXPECT_EQ(f.at(398, 178), 15);
    EXPECT_EQ(f.at(397, 177), 15);
    EXPECT_EQ(f.at(400, 180), 0);
  };
  // Colour 8 is neither the box's 0 nor its 15, so each pixel checked above must come from the
  // box.
  gfx::drwfillbox(gfx::mode::set, 8, 0, 0, 639, 479);
  hh.script({{27, 0}});
  app::editor_box("x");
  EXPECT_TRUE(checked);
  EXPECT_EQ(gfx::screen.at(122, 152), 8);
}

// A box is seen: keys typed before it appeared (during an exchange with the
// board) are dropped, and only a key pressed after it closes it.
TEST_F(App, a_message_box_closes_only_on_a_key_pressed_after_it_appeared) {
  hh.press('a');
  hh.press(key::enter);
  int waits_with_the_box = 0;
  hh.on_present = [&](const gfx::Frame& f, int64_t) { waits_with_the_box += f.at(122, 152) == 15; };
  hh.script({{key::esc, 0}});
  app::editor_box("x");
  EXPECT_GE(waits_with_the_box, 1);
  EXPECT_EQ(hh.script_left(), 0u);  // the Esc pressed afterwards closed it
  EXPECT_FALSE(hh.key_waiting());   // and the keys typed before are gone
}

TEST_F(App, fades_go_to_black_and_back_to_the_saved_palette) {
  gfx::Palette pal = gfx::vga_palette();
  // One changed entry tells the saved palette from the default one.
  pal[3] = {1, 2, 3};
  gfx::palset(pal.data(), 0, 255);
  app::fade_to_black();
  gfx::Palette now;
  gfx::palget(now.data(), 0, 255);
  for (const auto& c : now) EXPECT_EQ(c, gfx::RGB{});
  EXPECT_EQ(app::ui.tmp_pal, pal);
  int64_t faded_out_at = hh.now_ms();
  EXPECT_GT(faded_out_at, gfx::retrace_ms);  // the fade takes several retraces
  app::fade_to_white();
  gfx::palget(now.data(), 0, 255);
  EXPECT_EQ(now, pal);
  // The clock started at 0, so this holds only if both fades take equally long.
  EXPECT_EQ(hh.now_ms(), 2 * faded_out_at);
}

TEST_F(App, beep_sounds_the_speaker_without_waiting) {
  app::beep();
  EXPECT_EQ(hh.clicks, 1);
  EXPECT_EQ(hh.now_ms(), 0);
}

}  // namespace
