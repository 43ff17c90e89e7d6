/*
 * Checks the shipped demo program three ways: its bytes equal the build of demo.txt, its commands
 * cover the set, and it plays through to a dark board. The playing test works on global state, so
 * the fonts, the view and the program buffer are filled before the program is opened and played.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "effects/player.h"
#include "files/core/program_text.h"
#include "fixture.h"

namespace {

using Demo = test::Fixture;
using board::prog;

std::string read(const std::string& path) { return test::read_file(path); }

const std::string demo_dir = std::string(TABLO_SOURCE_DIR) + "/data/";

TEST_F(Demo, demo_file_is_the_build_of_its_source) {
  const files::text_build b = files::from_text(read(demo_dir + "demo.txt"), board::capacity - 1);
  ASSERT_EQ(b.line, 0) << b.error;
  EXPECT_EQ(read(demo_dir + "demo.$$$"), b.bytes);
}

// Every command 1 to 31 but 4 is played as a command somewhere (not only as an
// operand's glyph); the file loads (at most 5900 bytes, no zero byte).
TEST_F(Demo, demo_plays_every_command) {
  const std::string p = read(demo_dir + "demo.$$$");
  EXPECT_LE(p.size(), 5900u);
  EXPECT_EQ(p.find('\0'), std::string::npos);
  std::set<int> played;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if (b < 32) played.insert(b);
    // Steps over the operand, whose bytes may be below 32 without being commands; the loop's own
    // ++i then passes the command byte.
    if (board::has_operand(b)) i += board::operand_len;
  }
  std::set<int> all;
  for (int c = 1; c < 32; ++c)
    if (c != 4) all.insert(c);
  // Equality works both ways: a missing command fails, and so does a 4 that is played.
  EXPECT_EQ(played, all);
}

TEST_F(Demo, scenario_the_demo_plays_to_its_end_with_the_real_fonts) {
  std::string error;
  ASSERT_TRUE(board::read_fonts(error)) << error;
  board::load_font();
  editor::view = {};
  const std::string p = read(demo_dir + "demo.$$$");
  std::copy(p.begin(), p.end(), prog.text_buf.begin());
  // The index of the last byte, not the length: 5900 bytes would give 5899.
  prog.xvost = static_cast<int16_t>(p.size() - 1);
  editor::open_program();
  effects::imitat(editor::preview_cursor());
  EXPECT_EQ(prog.adr_text, prog.xvost);
  EXPECT_EQ(board::brd.MY, 8) << "it ends in both lines";
  EXPECT_EQ(board::fonts.tek_font, 0);
  // The area is 512 by 64 pixels; ASSERT stops at the first lit one instead of reporting up to
  // 32768.
  for (int y = 404; y <= 467; ++y)
    for (int x = 20; x <= 531; ++x) ASSERT_EQ(gfx::screen.at(x, y), 0) << x << "," << y;
  EXPECT_GT(hh.now_ms(), 60'000);
}

}  // namespace
