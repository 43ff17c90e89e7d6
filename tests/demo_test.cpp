#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/edit.h"
#include "editor/view.h"
#include "effects/player.h"
#include "effects/program_source.h"
#include "fixture.h"
#include "host/cp866.h"

namespace {

using Demo = test::Fixture;
using board::prog;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }
std::string code(uint8_t b) { return std::string(1, static_cast<char>(b)); }
std::string spaces(int n) { return std::string(n, ' '); }
using namespace board;

TEST_F(Demo, program_source_builds_text_commands_and_operands) {
  struct case_ {
    const char* src;
    std::string bytes;
  } cases[] = {
      {"AB", "AB"},
      {"; a comment\n\nA\nB\n", "AB"},
      {"A\r\nB\r\n", "AB"},
      {" Привет", cp(" Привет")},
      {"{Пауза 1 секунда}A", code(CMD_PAUSE) + "A"},
      {"{FONT2}{CMD_FONT3}", code(CMD_FONT2) + code(CMD_FONT3)},
      {"{Шторка}Привет", code(CMD_CURTAIN) + cp("Привет") + spaces(10)},
      {"{CMD_CURTAIN}  x", code(CMD_CURTAIN) + "  x" + spaces(13)},
      {"{CURTAIN}", code(CMD_CURTAIN) + spaces(16)},
      {"{Мгновенная строка}0123456789abcdef   ", code(CMD_INSTANT_LINE) + "0123456789abcdef"},
      {"{Шторка}{{x}\nB", code(CMD_CURTAIN) + "{x}" + spaces(13) + "B"},
      {"a{{b}", "a{b}"},
      {"{{{Очистка экрана}", "{" + code(CMD_CLEAR)},
      {"{Верхняя строка}{Нижняя строка}{В обе строки}",
       code(CMD_UPPER_LINE) + code(CMD_LOWER_LINE) + code(CMD_BOTH_LINES)},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.src);
    const effects::source_build b = effects::build_program(c.src);
    EXPECT_EQ(b.line, 0) << b.error;
    EXPECT_EQ(b.bytes, c.bytes);
  }
}

TEST_F(Demo, program_source_names_the_line_in_error) {
  const std::string full(5899, 'A');
  struct case_ {
    std::string src;
    int line;
  } cases[] = {
      {"A\n{Нет такой}", 2}, {"{Шторка", 1},  {"; c\n{Шторка}0123456789abcdefg", 2},
      {"A\tB", 1},           {"цена 5 €", 1}, {"{Шторка}a{b", 1},
      {"{FONT4}", 1},        {full + "A", 1},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.src.substr(0, 40));
    const effects::source_build b = effects::build_program(c.src);
    EXPECT_EQ(b.line, c.line);
    EXPECT_FALSE(b.error.empty());
    EXPECT_TRUE(b.bytes.empty());
  }
  EXPECT_EQ(effects::build_program(full).bytes.size(), 5899u) << "the most a file holds";
}

const std::string demo_dir = std::string(TABLO_SOURCE_DIR) + "/data/";

TEST_F(Demo, demo_file_is_the_build_of_its_source) {
  const effects::source_build b = effects::build_program(read(demo_dir + "demo.txt"));
  ASSERT_EQ(b.line, 0) << b.error;
  EXPECT_EQ(read(demo_dir + "demo.$$$"), b.bytes);
}

// Every command 1 to 31 but 4 is played as a command somewhere (not only as an
// operand's glyph); the file loads (at most 5899 bytes, no zero byte).
TEST_F(Demo, demo_plays_every_command) {
  const std::string p = read(demo_dir + "demo.$$$");
  EXPECT_LT(p.size(), 5899u);
  EXPECT_EQ(p.find('\0'), std::string::npos);
  std::set<int> played;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if (b < 32) played.insert(b);
    if (board::has_operand(b)) i += board::operand_len;
  }
  std::set<int> all;
  for (int c = 1; c < 32; ++c)
    if (c != 4) all.insert(c);
  EXPECT_EQ(played, all);
}

TEST_F(Demo, scenario_the_demo_plays_to_its_end_with_the_real_fonts) {
  std::string error;
  ASSERT_TRUE(board::read_fonts(error)) << error;
  board::load_font();
  editor::view = {};
  const std::string p = read(demo_dir + "demo.$$$");
  std::copy(p.begin(), p.end(), prog.text_buf.begin());
  prog.xvost = static_cast<int16_t>(p.size() - 1);
  editor::open_program();
  effects::imitat();
  EXPECT_EQ(prog.adr_text, prog.xvost);
  EXPECT_EQ(board::brd.MY, 8) << "it ends in both lines";
  EXPECT_EQ(board::fonts.tek_font, 0);
  for (int y = 404; y <= 467; ++y)
    for (int x = 20; x <= 531; ++x) ASSERT_EQ(gfx::screen.at(x, y), 0) << x << "," << y;
  EXPECT_GT(hh.now_ms(), 60'000);
}

}  // namespace
