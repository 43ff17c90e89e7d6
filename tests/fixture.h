// The common ground of the tests: every subsystem back at its start-up state
// and a fresh headless host installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/block_state.h"
#include "editor/edit.h"
#include "editor/edit_state.h"
#include "editor/view.h"
#include "effects/effects.h"
#include "files.h"
#include "files/core/file_state.h"
#include "files/core/program_io.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/headless.h"
#include "host/keys.h"
#include "link/access.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/transfer.h"
#include "screen/screen.h"
#include "tools/lib/start_state.h"
#include "ui/ui.h"

namespace test {

// Resets every subsystem's state to its start-up values. No test reaches a
// real serial device: COM1 and COM2 name none until a test says which, and
// the start-up's settings find nothing to change that.
inline void reset_all() { start_state::reset_all("/nonexistent/tablo-test-port"); }

using start_state::fake_font;
using start_state::fake_fonts;

// The program outside the editor: these bytes, then the terminating zero.
inline void set_program(const std::string& bytes) {
  auto& prog = board::prog;
  if (bytes.size() >= prog.text_buf.size()) throw std::length_error("program too long for a test");
  std::copy(bytes.begin(), bytes.end(), prog.text_buf.begin());
  prog.text_buf.at(bytes.size()) = 0;
  prog.xvost = static_cast<int16_t>(bytes.empty() ? 0 : bytes.size() - 1);
}

// The program's bytes outside the editor.
inline std::string program_text() {
  const auto& buf = board::prog.text_buf;
  return std::string(buf.begin(), buf.begin() + board::length());
}

// Every test, and every case of a table of cases, starts from fresh(): every
// subsystem back at its start-up state, a new headless host current, and the
// four board fonts told apart from each other and glyph from glyph, so that a
// text drawn in the wrong font shows.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { host::set_current(nullptr); }

  void fresh() {
    reset_all();
    hh = host::Headless();
    host::set_current(&hh);
    fake_fonts();
  }

  host::Headless hh;
};

}  // namespace test

namespace test {

// Reads n character cells back from the screen at (x, y), pitch 8: each cell's
// dots of colour fg matched against the glyphs of font 0. '?' for a cell that
// matches no glyph.
inline std::string text_at(int x, int y, int n, int fg) {
  std::string out;
  const auto& f = board::fonts.font[0];
  for (int i = 0; i < n; ++i) {
    uint8_t rows[8];
    for (int r = 0; r < 8; ++r) {
      rows[r] = 0;
      for (int c = 0; c < 8; ++c)
        if (gfx::screen.at(x + 8 * i + c, y + r) == fg) rows[r] |= 0x80 >> c;
    }
    char found = '?';
    if (std::all_of(rows, rows + 8, [](uint8_t b) { return b == 0; }))
      found = ' ';
    else
      for (int g = 255; g >= 0; --g)
        if (std::equal(rows, rows + 8, f.data.begin() + 16 * g)) found = static_cast<char>(g);
    out += found;
  }
  return out;
}

// The n cells of black text on the screen from where start stands first in
// font 0; empty when it stands nowhere.
inline std::string line_from(const std::string& start, int n) {
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x + 8 * n < gfx::screen_w; ++x)
      if (text_at(x, y, static_cast<int>(start.size()), app::vga::black) == start)
        return text_at(x, y, n, app::vga::black);
  return {};
}

}  // namespace test

namespace test {

// A fixture whose test works in a fresh directory of its own (the current
// directory while it runs).
class InTempDir : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    old_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tablo_") + info->test_suite_name() + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    Fixture::TearDown();
  }

  static void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_file(name, bytes)) << name;
  }
  static std::string read(const std::string& name) { return read_file(name); }

  std::filesystem::path old_, dir_;
};

}  // namespace test

namespace test {

// A fixture for the editor: the program set from bytes, the editor run over
// scripted keys.
class EditorFixture : public Fixture {
 protected:
  // The program outside the editor.
  void program(const std::string& bytes) { set_program(bytes); }
  std::string text() const { return program_text(); }
  // Opens the editor, types the keys, and closes it with Esc.
  void run_editor(const std::vector<int>& keys) {
    for (int k : keys) hh.script({{k, 0}});
    hh.script({{key::esc, 0}});
    editor::edit();
  }
};

}  // namespace test
