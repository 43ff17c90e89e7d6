// The program's window losing its display: the real `tablo` of the build on
// an X server of the test's own (Xvfb on a free display number), keys typed
// through xdotool, then the server ended or the window destroyed under it
// (tests/x_client.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/file_io.h"
#include "host/frame.h"
#include "host/present.h"
#include "link/fd.h"
#include "real_program.h"
#include "tools/lib/boardsim.h"
#include "x_client.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int limit_ms = 10000;  // the longest a step may take: a server's start, a window, a key
const bytes write_request = {0xCC, 0xCC, 0x24};

class Display : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tablo_ = test::built_program("tablo");
    xvfb_ = test::on_path("Xvfb");
    xdotool_ = test::on_path("xdotool");
    if (tablo_.empty()) GTEST_SKIP() << "the window's program tablo was not built (no SDL)";
    if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps installs it)";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    ASSERT_NO_FATAL_FAILURE(start_server());
  }

  void TearDown() override {
    program_.reset();
    stop_server();
    InTempDir::TearDown();
  }

  // What a process that failed us wrote on standard error, once it has been
  // ended.
  static std::string ended(test::process& p) {
    p.wait(0);
    return p.err();
  }

  void start_server() {
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    display_ = server_.display();
    ASSERT_TRUE(x_.connect(display_)) << "no connection to the display :" << display_;
  }

  void stop_server() { server_.stop(); }

  // Runs xdotool on the display; its standard output.
  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    test::spawn_options o;
    o.env = {"DISPLAY=:" + std::to_string(display_)};
    o.capture_out = true;
    test::process p(args, o);
    const int status = p.wait(limit_ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "xdotool " << args[1] << ": " << status << " " << p.err();
    return p.out();
  }

  // The program in its window, COM1 on a board that never answers; keys go
  // to the window once it is there. Returns once the board has the request
  // of a write: every key before it has been taken, and the program waits
  // in poll() for the board's reply, the display's connection watched too.
  void start_program_and_send(bool edit) {
    std::string error;
    ASSERT_TRUE(sim::open_pty(board_, error)) << error;
    test::spawn_options o;
    o.env = {"DISPLAY=:" + std::to_string(display_), "TABLO_COM1=" + board_.path,
             "XDG_STATE_HOME=" + (dir_ / "state").string(), "SDL_AUDIODRIVER=dummy"};
    program_ = std::make_unique<test::process>(std::vector<std::string>{tablo_}, o);
    ASSERT_TRUE(program_->started());
    const std::string found = xdotool({"search", "--sync", "--class", "tablo"});
    ASSERT_FALSE(found.empty()) << "no window: " << ended(*program_);
    window_ = static_cast<uint32_t>(std::stoul(found));
    xdotool({"windowfocus", "--sync", std::to_string(window_)});
    // F2 is taken once the splash has gone; the editor's frames then turn
    // light green.
    xdotool({"key", "F2"});
    const auto size = x_.size(window_);
    ASSERT_TRUE(size);
    const host::placement at = host::place(size->first, size->second);
    const int x = at.x + 43 * at.k + at.k / 2, y = at.y + 200 * at.k + at.k / 2;
    const uint32_t green = host::to_argb(gfx::vga_palette()[10]) & 0xFFFFFF;
    for (const int64_t end = test::wall_ms() + limit_ms; x_.pixel(window_, x, y) != green;) {
      ASSERT_LT(test::wall_ms(), end) << "the editor did not open: " << ended(*program_);
      ::poll(nullptr, 0, 20);
    }
    // A key is taken and the keys typed ahead of it dropped: they come one
    // by one, each after the last has been taken.
    std::vector<std::string> keys = {"key", "--delay", "250"};
    if (edit) keys.insert(keys.end(), {"a", "b", "c"});
    keys.insert(keys.end(), {"Escape", "F3", "3", "0", "4", "8"});
    xdotool(keys);
    lnk::fd_reader line;
    line.reset(board_.master.get());
    bytes got;
    const int64_t end = test::wall_ms() + limit_ms;
    while (got.size() < write_request.size()) {
      const lnk::rx r = line.get(static_cast<int>(std::max<int64_t>(0, end - test::wall_ms())));
      ASSERT_EQ(r.status, lnk::io::ok) << "no request from the program: " << ended(*program_);
      got.push_back(r.byte);
    }
    ASSERT_EQ(got, write_request);
  }

  // The program's end: its wait status, and the last line it wrote on
  // standard error.
  void expect_end(const std::string& line) {
    const int status = program_->wait(limit_ms);
    const std::string err = program_->err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_EQ(test::last_line(err), line) << err;
  }

  std::string server_name() const { return ":" + std::to_string(display_); }

  std::string tablo_, xvfb_, xdotool_;
  test::x_server server_;
  std::unique_ptr<test::process> program_;
  int display_ = -1;
  test::x_client x_;
  sim::pty board_;
  uint32_t window_ = 0;
};

TEST_F(Display, the_x_server_gone_keeps_the_unsaved_program_then_ends_with_1) {
  ASSERT_NO_FATAL_FAILURE(start_program_and_send(true));
  stop_server();
  expect_end("tablo: ended by the loss of the display (the connection to the X server " +
             server_name() + " was broken); the unsaved program was kept in noname-rescued.$$$");
  EXPECT_EQ(read("noname-rescued.$$$"), "abc");
}

TEST_F(Display, the_window_destroyed_by_another_client_keeps_the_unsaved_program) {
  ASSERT_NO_FATAL_FAILURE(start_program_and_send(true));
  ASSERT_TRUE(x_.destroy(window_));
  expect_end(
      "tablo: ended by the loss of the display (the window was destroyed); the unsaved program "
      "was kept in noname-rescued.$$$");
  EXPECT_EQ(read("noname-rescued.$$$"), "abc");
}

TEST_F(Display, the_display_lost_with_nothing_unsaved_says_why_and_writes_nothing) {
  ASSERT_NO_FATAL_FAILURE(start_program_and_send(false));
  stop_server();
  expect_end("tablo: ended by the loss of the display (the connection to the X server " +
             server_name() + " was broken)");
  EXPECT_FALSE(std::filesystem::exists("noname-rescued.$$$"));
}

}  // namespace
