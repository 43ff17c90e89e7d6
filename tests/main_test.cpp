// The entry point of the real program, as a process: what every start does
// before anything else, seen from outside (the program of the build run as
// a child, the board a simulator on a pseudo-terminal).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/fd.h"
#include "real_program.h"
#include "tools/lib/boardsim.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int limit_ms = 10000;

class Main : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    if (tablo_.empty()) GTEST_SKIP() << "the program tablo was not built (no SDL)";
  }

  std::set<std::string> files_here() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
      names.insert(e.path().filename().string());
    return names;
  }

  std::string tablo_;
};

// A descriptor 0-2 closed at start is the next file opened: without a
// guard the board's line becomes standard output (or error), and `read -`
// writes the board's program (or its messages) back onto the line.
TEST_F(Main, closed_standard_descriptors_never_become_the_boards_line) {
  const bytes board_program = {'H', 'E', 'L', 'L', 'O'};
  struct case_ {
    const char* what;
    std::vector<int> closed;
    int status;       // of `tablo read -`
    const char* out;  // what standard output received
  } cases[] = {
      // Writing it fails as on the closed descriptor: a file error.
      {"standard output closed", {1}, 7, ""},
      {"standard input and output closed", {0, 1}, 7, ""},
      {"standard error closed", {2}, 0, "HELLO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::pty board;
    std::string error;
    ASSERT_TRUE(sim::open_pty(board, error)) << error;
    test::spawn_options o;
    o.env = {"TABLO_COM1=" + board.path, "XDG_STATE_HOME=" + (dir_ / "state").string()};
    o.closed = c.closed;
    o.capture_out = true;
    test::process p({tablo_, "read", "-"}, o);
    ASSERT_TRUE(p.started());
    sim::Board b(board.master.get(), sim::behaviour{});
    EXPECT_EQ(b.serve([&] { return board_program; }, limit_ms).result, sim::outcome::answered);
    const int status = p.wait(limit_ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "wait status " << status;
    EXPECT_EQ(p.out(), c.out);
    // Nothing came back onto the line after the board's answer.
    lnk::fd_reader line;
    line.reset(board.master.get());
    bytes back;
    for (lnk::rx r; (r = line.get(200)).status == lnk::io::ok;) back.push_back(r.byte);
    EXPECT_EQ(back, bytes{});
  }
}

// A file-size limit (ulimit -f) makes a write fail with EFBIG; it never ends
// the program by SIGXFSZ, on the command line or in the window alike (the
// window's save is the test of Rescue).
TEST_F(Main, a_write_past_the_file_size_limit_is_a_file_error_not_the_end) {
  write("src.txt", std::string(100, 'n') + "\n");
  test::spawn_options o;
  o.file_size_limit = 10;
  test::process p({tablo_, "build", "src.txt", "-o", "out.$$$"}, o);
  ASSERT_TRUE(p.started());
  const int status = p.wait(limit_ms);
  const std::string err = p.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "wait status " << status;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  // No partial output and no temporary file left.
  EXPECT_EQ(files_here(), std::set<std::string>{"src.txt"});
}

}  // namespace
