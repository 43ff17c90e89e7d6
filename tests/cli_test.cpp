// The command line: the board written, verified and read against the board
// simulator on real pseudo-terminals, programs as text and back, the preview
// as a GIF, and the exit status of every way a subcommand can end. Times on
// a real line are wall-clock times, asserted with generous bounds.
#include "cli/cli.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "board_on_pty.h"
#include "cli/code.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "files/core/program_text.h"
#include "fixture.h"
#include "host/cp866.h"
#include "host/script.h"
#include "host/shown.h"
#include "link/confirmed.h"
#include "link/port_state.h"
#include "link/scripted_line.h"
#include "link/wire.h"
#include "shell/render.h"
#include "shell/shell.h"
#include "tools/lib/boardsim.h"
#include "ui/layout.h"

namespace {

namespace fs = std::filesystem;
using cli::status;
using bytes = std::vector<uint8_t>;

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

using test::board_on_pty;

sim::behaviour fault(sim::fault f, int changed_at = 0) {
  sim::behaviour b;
  b.f = f;
  b.changed_at = changed_at;
  return b;
}

class Cli : public test::InTempDir {
 protected:
  struct ran {
    int status = -1;
    std::string out, err;
    double seconds = 0;
  };

  // Runs tablo with the arguments after its name, standard input holding
  // in. The access code is asked of ask (no terminal unless given).
  ran tablo(const std::vector<std::string>& words, const std::string& in = "",
            bool terminal = false) {
    write("stdin.bin", in);
    host::unique_fd in_fd(::open("stdin.bin", O_RDONLY | O_CLOEXEC));
    host::unique_fd out_fd(::open("stdout.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream err;
    cli::console c;
    c.usage = app::usage;
    c.in_fd = in_fd.get();
    c.out_fd = out_fd.get();
    c.err = &err;
    c.terminal = terminal;
    c.ask = ask;
    const auto t0 = std::chrono::steady_clock::now();
    ran r;
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out_fd.reset();
    r.out = read("stdout.bin");
    r.err = err.str();
    fs::remove("stdin.bin");
    fs::remove("stdout.bin");
    return r;
  }

  // A code file holding text, with the mode given; one made before (maybe
  // read-only) goes first.
  void code_file(const std::string& name, const std::string& text, mode_t mode = 0600) {
    fs::remove(name);
    write(name, text);
    ASSERT_EQ(::chmod(name.c_str(), mode), 0);
  }

  std::function<cli::code_source(cli::typed_code&)> ask = [](cli::typed_code&) {
    return cli::code_source::no_terminal;
  };
};

int st(status s) { return cli::code(s); }

std::string demo() { return test::read_file(std::string(TABLO_SOURCE_DIR) + "/data/demo.$$$"); }

// ----- send and read on a real line -----

TEST_F(Cli, send_writes_the_program_and_verify_reads_it_back) {
  const std::string program = demo();
  ASSERT_GT(program.size(), 100u);
  write("p.$$$", program);
  code_file("code", "3048\n");
  board_on_pty board;
  board.run();
  const ran r =
      tablo({"send", "p.$$$", "--port", board.pty.path, "--verify", "--code-file", "code"});
  board.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "off a terminal only errors are told";
  EXPECT_EQ(board.stored, of(program));
  ASSERT_EQ(board.seen.size(), 2u);
  EXPECT_EQ(board.seen[0].result, sim::outcome::stored);
  EXPECT_EQ(board.seen[1].result, sim::outcome::answered);
}

TEST_F(Cli, on_a_terminal_progress_and_one_result_line_are_shown) {
  write("p.$$$", std::string(300, 'A'));
  code_file("code", "3048");
  board_on_pty board;
  board.run();
  const ran r = tablo({"send", "p.$$$", "--port", board.pty.path, "--code-file", "code"}, "", true);
  board.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\r" + board.pty.path + " ["), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("300/300 bytes 100 % 0:00 left"), std::string::npos) << r.err;
  // The bar is cleared before the result, which is the last line.
  EXPECT_TRUE(r.err.ends_with("\r" + board.pty.path + ": written, 300 bytes.\n")) << r.err;

  board_on_pty quiet;
  quiet.run();
  const ran q = tablo({"send", "p.$$$", "--port", quiet.pty.path, "--code-file", "code", "--quiet"},
                      "", true);
  quiet.join();
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.err, "");
}

TEST_F(Cli, the_progress_line_tells_bytes_percent_and_time_left_at_the_line_speed) {
  struct case_ {
    size_t bytes, total;
    int64_t elapsed_ms;
    std::string line;
  } cases[] = {
      {0, 5900, 0, "COM1 [........................] 0/5900 bytes   0 % 0:07 left"},
      {2950, 5900, 0, "COM1 [############............] 2950/5900 bytes  50 % 0:04 left"},
      {5900, 5900, 0, "COM1 [########################] 5900/5900 bytes 100 % 0:00 left"},
      {1, 1, 0, "COM1 [########################] 1/1 bytes 100 % 0:00 left"},
      {1, 0, 0, "COM1: 1 byte received, 0.0 s"},
      {514, 0, 1260, "COM1: 514 bytes received, 1.3 s"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cli::progress::line("COM1", c.bytes, c.total, c.elapsed_ms), c.line);
  }
}

// A write's bar counts what can have left the line at 9600 baud, so a line
// that takes the whole program at once does not stand at 100 % while the
// bytes still go out.
TEST_F(Cli, the_progress_of_a_write_goes_at_the_line_speed) {
  struct case_ {
    size_t handed;
    int64_t elapsed_ms;
    size_t shown;
  } cases[] = {
      {0, 500, 0},        {5900, 0, 0},       {5900, 1, 0},        {5900, 2, 1},
      {5900, 1042, 1000}, {5900, 6146, 5900}, {5900, 60000, 5900}, {10, 60000, 10},
      {5900, 3073, 2950}, {5900, -5, 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handed << " handed, " << c.elapsed_ms << " ms");
    EXPECT_EQ(cli::progress::left_line(c.handed, c.elapsed_ms), c.shown);
  }
}

// A board that answers a read with one byte changed, or with a program of
// another length, fails the verify with its own status, told precisely.
TEST_F(Cli, verify_tells_the_first_byte_that_differs_or_both_lengths) {
  write("p.$$$", "ABCDEFGH");
  code_file("code", "3048\n");
  struct case_ {
    const char* what;
    sim::behaviour b;
    std::function<bytes(const bytes&)> answer;
    std::string told;
  } cases[] = {
      {"byte 5 changed", fault(sim::fault::changed, 5), nullptr,
       ": verify failed: byte 5 differs (written 46, read back 47).\n"},
      {"a byte more",
       {},
       [](const bytes& s) {
         bytes b = s;
         b.push_back('I');
         return b;
       },
       ": verify failed: 8 bytes written, 9 read back.\n"},
      {"a byte less",
       {},
       [](const bytes& s) { return bytes(s.begin(), s.end() - 1); },
       ": verify failed: 8 bytes written, 7 read back.\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    board_on_pty board;
    board.answer = c.answer;
    board.run(c.b);
    const ran r =
        tablo({"send", "p.$$$", "--port", board.pty.path, "--verify", "--code-file", "code"});
    board.join();
    EXPECT_EQ(r.status, st(status::verify));
    EXPECT_EQ(r.err, board.pty.path + c.told);
    EXPECT_EQ(board.stored, of("ABCDEFGH")) << "the write itself went well";
  }
}

// Each fault of the board, with the status it ends with, what is told and
// the time it takes to give up, for a write with verify and for a read.
struct fault_case {
  const char* fault;
  int send_status;
  const char* send_told;  // what the line says after the port
  int read_status;
  const char* read_told;
  double least_s, most_s;  // the time a failure takes
};

// A failing case names itself.
void PrintTo(const fault_case& c, std::ostream* os) {
  *os << "{fault " << c.fault << ": send ends " << c.send_status << ", read ends " << c.read_status
      << ", within " << c.least_s << " to " << c.most_s << " s}";
}

class CliFaults : public Cli, public ::testing::WithParamInterface<fault_case> {};

TEST_P(CliFaults, each_fault_of_the_board_ends_with_its_status_in_its_time) {
  const fault_case& c = GetParam();
  sim::behaviour b;
  ASSERT_TRUE(sim::parse_fault(c.fault, b));
  write("p.$$$", "HELLO, BOARD 0123456789 0123456789");
  code_file("code", "3048\n");
  {
    board_on_pty board;
    board.run(b);
    const ran r =
        tablo({"send", "p.$$$", "--port", board.pty.path, "--verify", "--code-file", "code"});
    board.join();
    EXPECT_EQ(r.status, c.send_status) << r.err;
    if (c.send_status != 0) {
      EXPECT_EQ(r.err, board.pty.path + ": " + c.send_told + "\n");
      EXPECT_GE(r.seconds, c.least_s);
      EXPECT_LE(r.seconds, c.most_s);
    }
  }
  {
    board_on_pty board;
    board.stored = of("THE BOARD'S OWN PROGRAM, LONGER THAN SIXTEEN BYTES");
    board.run(b);
    const ran r = tablo({"read", "got.$$$", "--port", board.pty.path});
    board.join();
    EXPECT_EQ(r.status, c.read_status) << r.err;
    EXPECT_EQ(fs::exists("got.$$$"), c.read_status == 0);
    if (c.read_status != 0) {
      EXPECT_EQ(r.err, board.pty.path + ": " + c.read_told + "\n");
      EXPECT_GE(r.seconds, c.least_s);
      EXPECT_LE(r.seconds, c.most_s);
    }
  }
}

const std::string reply_began = "data error: the board's reply began with 55, not CC.";
constexpr const char* no_answer = "no connection: the board did not answer within 3 seconds.";
constexpr const char* went_on = "data error: the board's reply went on with 00, not CC 55.";
// No prefix: the test's own directory is named after its suite, and a
// prefix's '/' would leave a directory of its own behind.
INSTANTIATE_TEST_SUITE_P(
    , CliFaults,
    ::testing::Values(
        fault_case{"silent", 3, no_answer, 3, no_answer, 2.5, 8},
        fault_case{"wrong-first", 4, "data error: the board's reply began with 55, not CC.", 4,
                   "data error: the board's reply began with 55, not CC.", 0.3, 3},
        fault_case{"wrong-second", 4, went_on, 4, went_on, 0.3, 3},
        fault_case{"wrong-third", 4, went_on, 4, went_on, 0.3, 3},
        // A write cannot tell a board that stops taking bytes; its read back
        // finds the board deaf while it drops the rest of the write. A read
        // ends after 2 seconds of silence in the data.
        fault_case{"stall", 3,
                   "written, but reading it back failed: no connection: the board did not answer "
                   "within 3 seconds.",
                   4, "data error: the board fell silent in the middle of the exchange.", 1.5, 10},
        fault_case{"late=1000", 0, "", 0, "", 0, 0},
        fault_case{"late=3500", 3, no_answer, 3, no_answer, 2.5, 8}),
    [](const ::testing::TestParamInfo<fault_case>& i) {
      std::string n = i.param.fault;
      for (char& ch : n)
        if (ch == '-' || ch == '=') ch = '_';
      return n;
    });

// The board's line on the virtual clock of the command line's own host: a
// scripted line that notes the host time of every device opened and of the
// end of every call, and that may take each byte after the request slowly,
// as a serial server with a full window does.
class clocked_line final : public lnk::Line {
 public:
  lnk::ScriptedLine board;
  int take_ms = 0;  // the time each byte after the request takes to be taken
  std::vector<int64_t> opened_at;
  int64_t last_ms = -1;  // the end of the last call

  // The board answers the request that the n-th byte handed over ends, as
  // the board simulator answers with behaviour b.
  void answer(size_t n, const sim::behaviour& b, uint8_t command, const bytes& program = {}) {
    for (const sim::timed_byte& t : sim::answer_for(b, command, program))
      board.reply_after(n, t.at_ms, {t.byte});
  }

  bool open(const std::string& device) override {
    opened_at.push_back(now());
    return board.open(device);
  }
  void close() override { board.close(); }
  lnk::io put(uint8_t b, int64_t deadline_ms) override {
    if (take_ms > 0 && board.sent.size() >= 3) {
      host::current().sleep_until(std::min(now() + take_ms, deadline_ms));
      if (now() >= deadline_ms) return ended(lnk::io::timeout);
    }
    return ended(board.put(b, deadline_ms));
  }
  lnk::rx get(int64_t deadline_ms) override {
    const lnk::rx r = board.get(deadline_ms);
    last_ms = now();
    return r;
  }
  void wait_until(int64_t t_ms) override {
    board.wait_until(t_ms);
    last_ms = now();
  }
  lnk::io drain(int64_t deadline_ms) override { return ended(board.drain(deadline_ms)); }
  const std::string& error() const override { return board.error(); }
  int error_number() const override { return board.error_number(); }

 private:
  static int64_t now() { return host::current().now_ms(); }
  lnk::io ended(lnk::io r) {
    last_ms = now();
    return r;
  }
};

// A board that trickles its bytes, each just inside the wait for a byte, and
// a line that takes each byte as slowly, are given up at the exchange's
// stated limit, exactly, on the virtual clock: a data error.
TEST_F(Cli, an_exchange_past_its_time_limit_ends_with_the_data_error_exactly_at_the_limit) {
  const bytes program = of("THE PROGRAM OF THE BOARD, SOME THIRTY BYTES");
  write("p.$$$", std::string(program.begin(), program.end()));
  code_file("code", "3048\n");
  const sim::behaviour trickle = fault(sim::fault::trickle);
  ASSERT_LT(trickle.trickle_ms, lnk::port.byte_limit_ms) << "each byte in time";
  const size_t request = 3, written = request + program.size() + 1;
  const std::string too_slow =
      "data error: the exchange took longer than its limit of 12 seconds.\n";
  struct case_ {
    const char* what;
    std::vector<std::string> words;
    std::function<void(clocked_line&)> board;
    std::string told;  // after the port
  } cases[] = {
      {"read from a board that trickles",
       {"read", "got.$$$"},
       [&](clocked_line& l) { l.answer(request, trickle, lnk::wire::cmd_read, program); },
       too_slow},
      {"send through a line that takes each byte just inside its stall",
       {"send", "p.$$$", "--code-file", "code"},
       [&](clocked_line& l) {
         l.take_ms = lnk::port.byte_limit_ms - 100;
         l.answer(request, {}, lnk::wire::cmd_write);
       },
       too_slow},
      {"send whose read back trickles",
       {"send", "p.$$$", "--code-file", "code", "--verify"},
       [&](clocked_line& l) {
         l.answer(request, trickle, lnk::wire::cmd_write);
         l.answer(written + request, trickle, lnk::wire::cmd_read, program);
       },
       "written, but reading it back failed: " + too_slow},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    clocked_line line;
    c.board(line);
    lnk::set_line(&line);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--port", "/dev/board"});
    const ran r = tablo(words);
    lnk::set_line(nullptr);
    EXPECT_EQ(r.status, st(status::data_error)) << r.err;
    EXPECT_EQ(r.err, "/dev/board: " + c.told);
    ASSERT_FALSE(line.opened_at.empty());
    EXPECT_EQ(line.last_ms - line.opened_at.back(), lnk::wire::exchange_limit_ms);
    EXPECT_FALSE(fs::exists("got.$$$"));
  }
}

TEST_F(Cli, a_device_that_cannot_be_opened_is_no_connection_at_once) {
  write("p.$$$", "X");
  code_file("code", "3048\n");
  const ran r = tablo({"send", "p.$$$", "--port", "/nonexistent/ttyUSB9", "--code-file", "code"});
  EXPECT_EQ(r.status, st(status::no_connection));
  EXPECT_EQ(r.err,
            "/nonexistent/ttyUSB9: no connection: /nonexistent/ttyUSB9: No such file or "
            "directory.\n");
  EXPECT_LT(r.seconds, 2);
  // COM1 is the default, its device from the settings.
  const ran d = tablo({"send", "p.$$$", "--code-file", "code"});
  EXPECT_EQ(d.status, st(status::no_connection));
  EXPECT_TRUE(d.err.starts_with("COM1 (/nonexistent/tablo-test-port): no connection: ")) << d.err;
}

// With --one-by-one, several boards are written in turn; one that fails
// stops none of the others, each is told on its line, and the status is the
// first failure's.
TEST_F(Cli, several_boards_are_written_in_turn) {
  write("p.$$$", "TO EVERY BOARD");
  code_file("code", "3048\n");
  board_on_pty a, c;
  a.run();
  c.run(fault(sim::fault::wrong_first));
  const ran r = tablo({"send", "p.$$$", "--port", a.pty.path, "--port", "/nonexistent/dev",
                       "--port", c.pty.path, "--code-file", "code", "--verify", "--one-by-one"},
                      "", true);
  a.join();
  c.join();
  EXPECT_EQ(r.status, st(status::no_connection));
  EXPECT_EQ(a.stored, of("TO EVERY BOARD"));
  ASSERT_EQ(c.seen.size(), 1u) << "the third board was asked after the second failed";
  EXPECT_EQ(c.seen[0].result, sim::outcome::wrong_reply);
  const size_t first = r.err.find(a.pty.path + ": written and verified, 14 bytes.\n");
  const size_t second = r.err.find("/nonexistent/dev: no connection: ");
  const size_t third = r.err.find(c.pty.path + ": " + reply_began + "\n");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::string::npos) << r.err;
}

// --if-changed writes a board only when the program differs from the one
// last confirmed on it: the first send writes, the same program again does
// not (nor reads it back with --verify), a changed one writes, and a read
// that finds another program on the board makes the next send write again.
// Without --if-changed every send writes.
TEST_F(Cli, if_changed_writes_only_a_program_the_board_was_not_last_confirmed_to_hold) {
  std::filesystem::remove_all(lnk::records_dir());
  code_file("code", "3048\n");
  board_on_pty board;
  board.run();
  const std::string unchanged =
      board.pty.path + ": unchanged since the last write from this computer, not written.\n";
  const struct case_ {
    const char* what;
    std::string program;
    std::vector<std::string> options;
    bool written;
    std::string told;  // the end of what standard error tells, on a terminal
  } cases[] = {
      {"first", "MENU A", {}, true, ": written, 6 bytes.\n"},
      {"same", "MENU A", {}, false, ""},
      {"same, verify", "MENU A", {"--verify"}, false, ""},
      {"one byte more", "MENU A.", {}, true, ": written, 7 bytes.\n"},
      {"one byte less", "MENU A", {}, true, ": written, 6 bytes.\n"},
      {"changed", "MENU B", {"--verify"}, true, ": written and verified, 6 bytes.\n"},
      {"changed back", "MENU A", {}, true, ": written, 6 bytes.\n"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("p.$$$", c.program);
    std::vector<std::string> words = {"send",        "p.$$$", "--port",      board.pty.path,
                                      "--code-file", "code",  "--if-changed"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const ran r = tablo(words, "", true);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.written) {
      EXPECT_TRUE(r.err.ends_with(board.pty.path + c.told)) << r.err;
      seen += c.options.empty() ? 1 : 2;
    } else {
      EXPECT_EQ(r.err, unchanged);
    }
    // Only what the simulator has seen so far: each send has ended.
    EXPECT_EQ(board.seen.size(), seen);
    // Off a terminal an unchanged board tells nothing, as a written one.
    const ran quiet = tablo(words);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(board.seen.size(), seen) << "the program is on the board now";
  }
  // What a read finds on the board is what it holds; another program there
  // is written over.
  board.stored = of("FROM ANOTHER PC");
  EXPECT_EQ(tablo({"read", "got.$$$", "--port", board.pty.path}).status, 0);
  write("p.$$$", "MENU A");
  const ran again =
      tablo({"send", "p.$$$", "--port", board.pty.path, "--code-file", "code", "--if-changed"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(board.stored, of("MENU A"));
  // Without --if-changed the same program is written anyway.
  const size_t before = board.seen.size();
  EXPECT_EQ(tablo({"send", "p.$$$", "--port", board.pty.path, "--code-file", "code"}).status, 0);
  board.join();
  EXPECT_EQ(board.seen.size(), before + 1);
  std::filesystem::remove_all(lnk::records_dir());
}

// Side by side, each board is judged by its own record.
TEST_F(Cli, if_changed_judges_each_board_by_its_own_record) {
  std::filesystem::remove_all(lnk::records_dir());
  code_file("code", "3048\n");
  board_on_pty a, b;
  a.run();
  b.run();
  write("p.$$$", "OLD");
  EXPECT_EQ(tablo({"send", "p.$$$", "--port", a.pty.path, "--code-file", "code"}).status, 0);
  write("p.$$$", "NEW");
  EXPECT_EQ(tablo({"send", "p.$$$", "--port", b.pty.path, "--code-file", "code"}).status, 0);
  const ran r = tablo({"send", "p.$$$", "--port", a.pty.path, "--port", b.pty.path, "--code-file",
                       "code", "--if-changed", "--verify"},
                      "", true);
  a.join();
  b.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(a.stored, of("NEW"));
  EXPECT_EQ(a.seen.size(), 3u) << "written and read back";
  EXPECT_EQ(b.seen.size(), 1u) << "neither written nor read back";
  EXPECT_TRUE(
      r.err.ends_with(a.pty.path + ": written and verified, 3 bytes.\n" + b.pty.path +
                      ": unchanged since the last write from this computer, not written.\n"))
      << r.err;
  std::filesystem::remove_all(lnk::records_dir());
}

// ----- the access code -----

// A code file of four digits and at most one line end holds a code, right
// or wrong; any other file is malformed, a file error: a wrong code is
// told only of a code.
TEST_F(Cli, a_wrong_code_sends_nothing) {
  write("p.$$$", "SECRET");
  const std::string wrong = "Wrong access code: nothing was sent.\n";
  const std::string malformed =
      "The code file code holds no access code: it must hold four digits and at most a line "
      "end.\n";
  struct case_ {
    const char* what;
    std::string text;
    status ends;
    const std::string& told;
  } cases[] = {
      {"another code", "1234\n", status::wrong_code, wrong},
      {"another code, no line end", "1234", status::wrong_code, wrong},
      {"another code, CR LF", "0000\r\n", status::wrong_code, wrong},
      {"one digit more", "30480\n", status::file_error, malformed},
      {"one digit less", "304\n", status::file_error, malformed},
      {"letters", "3o48\n", status::file_error, malformed},
      {"a space before", " 3048\n", status::file_error, malformed},
      {"a space after", "3048 \n", status::file_error, malformed},
      {"two line ends", "3048\n\n", status::file_error, malformed},
      {"a second line", "3048\n3048\n", status::file_error, malformed},
      {"empty", "", status::file_error, malformed},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    code_file("code", c.text);
    board_on_pty board;
    board.run();
    const ran r = tablo({"send", "p.$$$", "--port", board.pty.path, "--code-file", "code"});
    board.join();
    EXPECT_EQ(r.status, st(c.ends));
    EXPECT_EQ(r.err, c.told);
    EXPECT_TRUE(board.seen.empty()) << "no request reached the board";
  }
}

TEST_F(Cli, the_code_comes_from_the_setting_and_never_shows) {
  write("p.$$$", "X");
  ::setenv("TABLO_ACCESS_CODE", "7391", 1);
  code_file("code", "3048\n");
  const ran factory = tablo({"send", "p.$$$", "--port", "/nonexistent/x", "--code-file", "code"});
  EXPECT_EQ(factory.status, st(status::wrong_code));
  code_file("code", "7391\r\n");
  const ran set = tablo({"send", "p.$$$", "--port", "/nonexistent/x", "--code-file", "code"});
  EXPECT_EQ(set.status, st(status::no_connection));
  EXPECT_EQ(set.err.find("7391"), std::string::npos);
  ::setenv("TABLO_ACCESS_CODE", "73x1", 1);
  const ran bad = tablo({"send", "p.$$$", "--code-file", "code"});
  EXPECT_EQ(bad.status, st(status::startup));
  EXPECT_EQ(bad.err, "TABLO_ACCESS_CODE must be exactly four digits 0-9.\n");
  ::unsetenv("TABLO_ACCESS_CODE");
}

// The code file must be a regular file of the user's own that no one else
// may read or write, as ssh takes a key.
TEST_F(Cli, a_code_file_others_may_read_is_refused) {
  write("p.$$$", "X");
  struct case_ {
    const char* what;
    mode_t mode;
    bool taken;
  } cases[] = {
      {"rw-------", 0600, true},  {"r--------", 0400, true},  {"rwx------", 0700, true},
      {"rw-r-----", 0640, false}, {"rw----r--", 0604, false}, {"rw-r--r--", 0644, false},
      {"rw--w----", 0620, false}, {"rw-----w-", 0602, false}, {"rw---x---", 0610, false},
      {"rw------x", 0601, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    code_file("code", "3048\n", c.mode);
    const ran r = tablo({"send", "p.$$$", "--port", "/nonexistent/x", "--code-file", "code"});
    if (c.taken) {
      EXPECT_EQ(r.status, st(status::no_connection)) << r.err;
    } else {
      EXPECT_EQ(r.status, st(status::file_error));
      EXPECT_EQ(r.err,
                "The code file code may be read or written by others than you; make it yours "
                "alone (chmod 600 code).\n");
    }
  }
  // Another user's file, however closed: root can read it, so root gives
  // one away; anyone else finds one of root's.
  std::string theirs = "/etc/passwd";
  if (::geteuid() == 0) {
    theirs = "theirs";
    code_file(theirs, "3048\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  const ran other = tablo({"send", "p.$$$", "--port", "/nonexistent/x", "--code-file", theirs});
  EXPECT_EQ(other.status, st(status::file_error));
  EXPECT_EQ(other.err, "The code file " + theirs +
                           " is not your own; it must be a file of yours that no one else may "
                           "read or write.\n");
  fs::create_directory("dir");
  const ran dir = tablo({"send", "p.$$$", "--code-file", "dir"});
  EXPECT_EQ(dir.status, st(status::file_error));
  EXPECT_EQ(dir.err, "Cannot read the code file dir: Is a directory.\n");
  const ran none = tablo({"send", "p.$$$", "--code-file", "none"});
  EXPECT_EQ(none.status, st(status::file_error));
  // No terminal and no file: the code cannot be asked.
  const ran no_tty = tablo({"send", "p.$$$"});
  EXPECT_EQ(no_tty.status, st(status::usage));
  EXPECT_NE(no_tty.err.find("--code-file"), std::string::npos);
}

// On a terminal the code is typed with echo off; the terminal's settings
// come back afterwards.
TEST_F(Cli, the_code_is_asked_on_the_terminal_without_echo) {
  sim::pty t;
  std::string error;
  ASSERT_TRUE(sim::open_pty(t, error)) << error;
  termios before{};
  ASSERT_EQ(tcgetattr(t.slave.get(), &before), 0);
  before.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(t.slave.get(), TCSANOW, &before), 0);

  std::atomic<bool> echo_was_off{false};
  std::thread typist([&] {
    // Types once echo is off, as an operator at the prompt would.
    for (int i = 0; i < 500; ++i) {
      termios now{};
      tcgetattr(t.slave.get(), &now);
      if (!(now.c_lflag & ECHO)) {
        echo_was_off = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)!::write(t.master.get(), "3048\n", 5);
  });
  cli::typed_code typed;
  EXPECT_EQ(cli::ask_code(t.slave.get(), typed), cli::code_source::got);
  typist.join();
  EXPECT_TRUE(echo_was_off);
  EXPECT_EQ(typed.text(), "3048");
  EXPECT_TRUE(typed.matches());
  termios after{};
  ASSERT_EQ(tcgetattr(t.slave.get(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
  // The terminal saw the prompt and the line end, never the digits.
  char seen[256] = {};
  const ssize_t n = ::read(t.master.get(), seen, sizeof seen - 1);
  ASSERT_GT(n, 0);
  const std::string shown(seen, static_cast<size_t>(n));
  EXPECT_NE(shown.find("Access code: "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("3048"), std::string::npos) << shown;
}

TEST_F(Cli, a_typed_code_is_taken_as_the_file_is) {
  write("p.$$$", "X");
  ask = [](cli::typed_code& t) {
    t.text() = "3048";
    return cli::code_source::got;
  };
  EXPECT_EQ(tablo({"send", "p.$$$", "--port", "/nonexistent/x"}).status, st(status::no_connection));
  ask = [](cli::typed_code& t) {
    t.text() = "3049";
    return cli::code_source::got;
  };
  EXPECT_EQ(tablo({"send", "p.$$$", "--port", "/nonexistent/x"}).status, st(status::wrong_code));
}

// A terminal as a shell runs a job on it: the shell leads a session whose
// controlling terminal is a fresh pseudo-terminal (cooked, echo on, Ctrl-Z
// stops), and runs the job in a process group of its own in the foreground.
// The shell tells of every stop of the job by a byte on told, and ends with
// the job's status.
struct job_on_terminal {
  host::unique_fd master;  // what the terminal shows, and the keys typed on it
  host::unique_fd told;    // 'T' when the job has stopped
  pid_t shell = -1, job = -1;
  std::string shown;  // everything the terminal showed so far
  termios fresh{};    // the terminal's settings before the job

  explicit job_on_terminal(const std::function<int(int tty)>& fn) {
    master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char path[128] = {};
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), path, sizeof path) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    tcgetattr(master.get(), &fresh);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    told.reset(pipe_fds[0]);
    shell = ::fork();
    if (shell == 0) {
      ::setsid();
      const int tty = ::open(path, O_RDWR);  // the session's controlling terminal
      std::signal(SIGTTOU, SIG_IGN);         // the shell gives the terminal away
      const pid_t j = ::fork();
      if (j == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(tty, ::getpgrp());
        std::signal(SIGTTOU, SIG_DFL);
        _exit(fn(tty));
      }
      ::setpgid(j, j);
      (void)!::write(pipe_fds[1], &j, sizeof j);
      for (;;) {
        int st = 0;
        if (::waitpid(j, &st, WUNTRACED) < 0) _exit(100);
        if (WIFSTOPPED(st)) {
          (void)!::write(pipe_fds[1], "T", 1);
          continue;
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st));
      }
    }
    ::close(pipe_fds[1]);
    if (!wait_told(&job, sizeof job)) ADD_FAILURE() << "the shell did not start the job";
  }
  ~job_on_terminal() {
    if (shell <= 0) return;
    if (job > 0) ::kill(job, SIGKILL);
    ::waitpid(shell, nullptr, 0);
  }

  // Reads n bytes from the shell, for up to 10 s.
  bool wait_told(void* into, size_t n) {
    pollfd p{told.get(), POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 && ::read(told.get(), into, n) == static_cast<ssize_t>(n);
  }
  bool stopped() {
    char t = 0;
    return wait_told(&t, 1) && t == 'T';
  }
  // Takes what the terminal shows until it has shown want n times in all,
  // for up to 10 s.
  bool shows(const std::string& want, size_t n) {
    for (int i = 0; i < 200; ++i) {
      size_t count = 0;
      for (size_t at = shown.find(want); at != std::string::npos; at = shown.find(want, at + 1))
        ++count;
      if (count >= n) return true;
      take(50);
    }
    return false;
  }
  void take(int wait_ms) {
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return;
    char b[512];
    const ssize_t got = ::read(master.get(), b, sizeof b);
    if (got > 0) shown.append(b, static_cast<size_t>(got));
  }
  void type(const std::string& keys) { (void)!::write(master.get(), keys.data(), keys.size()); }
  // The shell's status once the job has ended; -1 when it has not ended in
  // 20 s (the job is then killed).
  int end() {
    int st = 0;
    pid_t got = 0;
    for (int i = 0; i < 2000 && (got = ::waitpid(shell, &st, WNOHANG)) == 0; ++i) take(10);
    if (got != shell) {
      if (job > 0) ::kill(job, SIGKILL);
      ::waitpid(shell, &st, 0);
      shell = -1;
      return -1;
    }
    shell = -1;
    while (true) {
      const size_t before = shown.size();
      take(0);
      if (shown.size() == before) break;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

// Ctrl-Z at the prompt gives the terminal back as it was, echo on, and
// stops the program; fg turns echo off again and asks anew, the digits
// typed before the stop dropped. A stop the prompt cannot see (SIGSTOP) is
// asked anew all the same. The terminal never shows a digit.
TEST_F(Cli, a_stop_at_the_code_prompt_gives_the_terminal_back_and_goes_on_without_echo) {
  struct case_ {
    const char* what;
    std::function<void(job_on_terminal&)> stop;
    bool echo_while_stopped;
  } cases[] = {
      {"Ctrl-Z typed", [](job_on_terminal& t) { t.type("\x1a"); }, true},
      {"SIGTSTP sent", [](job_on_terminal& t) { ::kill(t.job, SIGTSTP); }, true},
      {"SIGSTOP sent", [](job_on_terminal& t) { ::kill(t.job, SIGSTOP); }, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    job_on_terminal t([](int tty) {
      cli::typed_code typed;
      cli::ask_code(tty, typed);
      return typed.text() == "3048" ? 0 : 1;
    });
    ASSERT_GT(t.job, 0);
    ASSERT_TRUE(t.shows("Access code: ", 1)) << t.shown;
    ASSERT_TRUE(t.fresh.c_lflag & ECHO);
    t.type("30");
    c.stop(t);
    ASSERT_TRUE(t.stopped());
    termios now{};
    ASSERT_EQ(tcgetattr(t.master.get(), &now), 0);
    if (c.echo_while_stopped) {
      EXPECT_EQ(now.c_lflag, t.fresh.c_lflag) << "the terminal given back while it is stopped";
    }
    ::kill(t.job, SIGCONT);  // fg
    EXPECT_TRUE(t.shows("Access code: ", 2)) << "asked anew: " << t.shown;
    ASSERT_EQ(tcgetattr(t.master.get(), &now), 0);
    EXPECT_FALSE(now.c_lflag & ECHO);
    t.type("3048\n");
    EXPECT_EQ(t.end(), 0) << "the code typed after the stop, alone";
    EXPECT_EQ(t.shown.find_first_of("0123456789"), std::string::npos) << t.shown;
    ASSERT_EQ(tcgetattr(t.master.get(), &now), 0);
    EXPECT_EQ(now.c_lflag, t.fresh.c_lflag) << "the terminal as it was";
  }
}

// ----- read -----

TEST_F(Cli, read_writes_a_new_file_and_replaces_one_only_with_force) {
  const bytes theirs = of(cp("Табло на вокзале"));
  {
    board_on_pty board;
    board.stored = theirs;
    board.run();
    const ran r = tablo({"read", "got.$$$", "--port", board.pty.path}, "", true);
    board.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(of(read("got.$$$")), theirs);
    EXPECT_TRUE(r.err.ends_with(board.pty.path + ": read " + std::to_string(theirs.size()) +
                                " bytes into got.$$$.\n"))
        << r.err;
  }
  {
    // An existing file: told before the board is asked, and kept.
    board_on_pty board;
    board.stored = of("OTHER");
    board.run();
    const ran r = tablo({"read", "got.$$$", "--port", board.pty.path});
    board.join();
    EXPECT_EQ(r.status, st(status::file_error));
    EXPECT_EQ(r.err, "got.$$$ exists already; give --force to replace it.\n");
    EXPECT_TRUE(board.seen.empty());
    EXPECT_EQ(of(read("got.$$$")), theirs);
  }
  {
    board_on_pty board;
    board.stored = of("OTHER");
    board.run();
    const ran r = tablo({"read", "got.$$$", "--port", board.pty.path, "--force"});
    board.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("got.$$$"), "OTHER");
  }
  {
    // To standard output; the empty program as a save writes it, one zero byte.
    board_on_pty board;
    board.run();
    const ran r = tablo({"read", "-", "--port", board.pty.path});
    board.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(1, '\0'));
  }
}

TEST_F(Cli, a_program_read_is_the_program_written_every_byte_value_in_it) {
  std::string full;
  for (int k = 0; k < board::capacity; ++k) full += static_cast<char>(1 + k % 255);
  write("full.$$$", full);
  code_file("code", "3048\n");
  board_on_pty board;
  board.run();
  EXPECT_EQ(tablo({"send", "full.$$$", "--port", board.pty.path, "--code-file", "code"}).status, 0);
  EXPECT_EQ(tablo({"read", "back.$$$", "--port", board.pty.path}).status, 0);
  board.join();
  EXPECT_EQ(read("back.$$$"), full);
}

// ----- text and build -----

TEST_F(Cli, text_prints_the_program_and_build_makes_it_again) {
  const std::string program = demo();
  write("demo.$$$", program);
  const ran t = tablo({"text", "demo.$$$"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, files::to_text_with_header(program));
  EXPECT_TRUE(t.out.starts_with("; tablo program text\n{Верхняя строка}\n{FONT0}\n"))
      << t.out.substr(0, 80);

  write("demo.txt", t.out);
  const ran b = tablo({"build", "demo.txt", "-o", "back.$$$"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(read("back.$$$"), program);

  // "-" is standard input and output, both ways.
  const ran piped = tablo({"build", "-", "-o", "-"}, t.out);
  EXPECT_EQ(piped.out, program);
  const ran text_in = tablo({"text", "-", "-o", "t.txt"}, program);
  EXPECT_EQ(text_in.status, 0);
  EXPECT_EQ(read("t.txt"), t.out);

  // Today's date as the board's text, as a script makes it.
  const ran today = tablo({"build", "-", "-o", "today.$$$"}, "Сегодня 24.12\n");
  EXPECT_EQ(today.status, 0);
  EXPECT_EQ(read("today.$$$"), cp("Сегодня 24.12"));
  // The empty program is one zero byte, as a save writes it.
  EXPECT_EQ(tablo({"build", "-", "-o", "-"}, "; nothing\n").out, std::string(1, '\0'));
}

TEST_F(Cli, build_names_the_line_and_column_of_an_error) {
  struct case_ {
    std::string source;
    std::string told;
  } cases[] = {
      {"{Шторка}ok\nцена 5 €\n", "src.txt:2:8: a character code page 866 lacks (U+20AC)\n"},
      {"A\n  {Нет такой}\n", "src.txt:2:3: no command is named {Нет такой}\n"},
      {"{Шторка}0123456789abcdefg",
       "src.txt:1:9: an operand of 17 bytes; one board line holds 16\n"},
      {std::string(5901, 'A'),
       "src.txt:1:5901: a program of 5901 bytes; a program file holds at most 5900\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.told);
    write("src.txt", c.source);
    const ran r = tablo({"build", "src.txt", "-o", "out.$$$"});
    EXPECT_EQ(r.status, st(status::file_error));
    EXPECT_EQ(r.err, c.told);
    EXPECT_FALSE(fs::exists("out.$$$"));
  }
  const ran in = tablo({"build", "-", "-o", "out.$$$"}, "A{");
  EXPECT_EQ(in.err, "<stdin>:1:2: a command without its '}' (write {{ for a brace)\n");
}

// ----- readable text with fields -----

// Friday 26 December 2025, 14:05 in central Europe, on the host's wall clock.
class CliFields : public Cli {
 protected:
  test::env_var zone{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
  test::env_var city{"TABLO_TEST_CITY", "Москва"};
  void SetUp() override {
    Cli::SetUp();
    hh.set_wall(int64_t{1766754300} * 1000, false);
  }
};

// A text is taken as one by its header or by --text; without either it is
// a program file, its bytes as they stand, as before.
TEST_F(CliFields, send_takes_a_readable_text_by_its_header_or_by_text) {
  const std::string body = "{=date %-d %B} {=env TABLO_TEST_CITY}\n";
  const std::string filled = cp("26 декабря Москва");
  write("t.txt", std::string(files::text_header) + "\n" + body);
  write("bare.txt", body);
  code_file("code", "3048\n");
  struct case_ {
    std::vector<std::string> words;
    std::string in, stored;
  } cases[] = {
      {{"send", "t.txt"}, "", filled},
      {{"send", "bare.txt", "--text"}, "", filled},
      {{"send", "-"}, std::string(files::text_header) + "\r\n" + body, filled},
      {{"send", "-", "--text"}, body, filled},
      {{"send", "bare.txt"}, "", body},
      {{"send", "-"}, body, body},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.words[1] + (c.words.size() > 2 ? " " + c.words[2] : "") + " " + c.in);
    board_on_pty board;
    board.run();
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--port", board.pty.path, "--code-file", "code"});
    const ran r = tablo(words, c.in);
    board.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.stored, of(c.stored));
  }
}

TEST_F(CliFields, build_and_render_fill_the_fields_as_of_now) {
  write("menu.txt", "Борщ\n");
  write("t.txt", "{=date %d.%m %R} {=line menu.txt}\n");
  fs::create_directory("sub");
  write("sub/t.txt", "{=line menu.txt}\n");
  write("sub/menu.txt", "Каша\n");
  const ran b = tablo({"build", "t.txt", "-o", "-"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, cp("26.12 14:05 Борщ"));
  // A relative file is read beside the text; beside the current directory
  // for standard input.
  EXPECT_EQ(tablo({"build", "sub/t.txt", "-o", "-"}).out, cp("Каша"));
  EXPECT_EQ(tablo({"build", "-", "-o", "-"}, "{=line menu.txt}").out, cp("Борщ"));

  // The GIF of a text is the GIF of the program it fills into.
  write("p.$$$", cp("26.12 14:05 Борщ"));
  const ran of_program = tablo({"render", "p.$$$", "-o", "-"});
  ASSERT_EQ(of_program.status, 0) << of_program.err;
  const ran of_text = tablo({"render", "t.txt", "-o", "-", "--text"});
  EXPECT_EQ(of_text.status, 0) << of_text.err;
  EXPECT_EQ(of_text.out, of_program.out);
  write("h.txt", "; tablo program text\n{=date %d.%m %R} {=line menu.txt}\n");
  EXPECT_EQ(tablo({"render", "h.txt", "-o", "-"}).out, of_program.out);
}

// An error of a text is its source, line and column, a file error; the
// board is not asked.
TEST_F(CliFields, an_error_in_a_text_names_its_line_and_column) {
  code_file("code", "3048\n");
  write("t.txt", "; tablo program text\nok\n  {=line none.txt}\n");
  write("bare.txt", "ok\n{=env TABLO_TEST_UNSET_X}\n");
  struct case_ {
    std::vector<std::string> words;
    std::string in, told;
  } cases[] = {
      {{"send", "t.txt", "--code-file", "code", "--port", "/nonexistent/board"},
       "",
       "t.txt:3:10: cannot read none.txt: No such file or directory\n"},
      {{"send", "-", "--text", "--code-file", "code", "--port", "/nonexistent/board"},
       "{=date %S}",
       "<stdin>:1:8: fields are no finer than a minute (%S)\n"},
      {{"render", "bare.txt", "--text", "-o", "out.gif"},
       "",
       "bare.txt:2:7: the variable TABLO_TEST_UNSET_X is not set\n"},
      {{"build", "bare.txt", "-o", "out.$$$"},
       "",
       "bare.txt:2:7: the variable TABLO_TEST_UNSET_X is not set\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.told);
    const ran r = tablo(c.words, c.in);
    EXPECT_EQ(r.status, st(status::file_error));
    EXPECT_EQ(r.err, c.told);
    EXPECT_FALSE(fs::exists("out.gif") || fs::exists("out.$$$"));
  }
}

TEST_F(Cli, a_file_too_large_or_not_to_be_read_is_a_file_error) {
  write("big.$$$", std::string(5901, 'A'));
  write("full.$$$", std::string(5900, 'A'));
  fs::create_directory("dir.$$$");
  struct case_ {
    std::vector<std::string> words;
    std::string in, told;
  } cases[] = {
      {{"text", "big.$$$"},
       "",
       "Cannot read program file big.$$$: is too large (a program holds at most 5,900 bytes).\n"},
      {{"text", "-"},
       std::string(5901, 'A'),
       "Cannot read program file from standard input: is too large (a program holds at most "
       "5,900 bytes).\n"},
      {{"text", "dir.$$$"}, "", "Cannot read program file dir.$$$: Is a directory.\n"},
      {{"text", "none.$$$"}, "", "Cannot read program file none.$$$: No such file or directory.\n"},
      {{"render", "big.$$$", "-o", "x.gif"},
       "",
       "Cannot read program file big.$$$: is too large (a program holds at most 5,900 bytes).\n"},
      {{"build", "none.txt", "-o", "x.$$$"},
       "",
       "Cannot read none.txt: No such file or directory.\n"},
      {{"text", "full.$$$", "-o", "dir.$$$"}, "", "Cannot write dir.$$$: Is a directory.\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.told);
    const ran r = tablo(c.words, c.in);
    EXPECT_EQ(r.status, st(status::file_error));
    EXPECT_EQ(r.err, c.told);
  }
  EXPECT_EQ(tablo({"text", "full.$$$"}).status, 0);
}

// Standard input that brings no byte is no program, as when the generator
// before the pipe failed: a file error, the board not asked. An empty
// program file, or a zero byte on standard input, is the empty program.
TEST_F(Cli, an_empty_standard_input_is_no_program) {
  code_file("code", "3048\n");
  write("empty.$$$", "");
  write("empty.txt", "");
  const std::string no_program = "Cannot read program file from standard input: it is empty.\n";
  struct case_ {
    std::vector<std::string> words;
    std::string in;
    status ends;
    std::string told;
  } cases[] = {
      {{"send", "-", "--code-file", "code"}, "", status::file_error, no_program},
      {{"build", "-", "-o", "out.$$$"},
       "",
       status::file_error,
       "Cannot read standard input: it is empty.\n"},
      {{"text", "-"}, "", status::file_error, no_program},
      {{"render", "-", "-o", "out.gif"}, "", status::file_error, no_program},
      // Told apart from that: the empty program, which blanks the board.
      {{"send", "-", "--code-file", "code"}, std::string(1, '\0'), status::no_connection, ""},
      {{"send", "empty.$$$", "--code-file", "code"}, "", status::no_connection, ""},
      {{"build", "empty.txt", "-o", "out.$$$"}, "", status::done, ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1] + (c.in.empty() ? "" : " of a zero byte"));
    std::vector<std::string> words = c.words;
    if (words[0] == "send") words.insert(words.end(), {"--port", "/nonexistent/board"});
    const ran r = tablo(words, c.in);
    EXPECT_EQ(r.status, st(c.ends)) << r.err;
    if (c.ends == status::file_error) {
      EXPECT_EQ(r.err, c.told);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists("out.$$$") || fs::exists("out.gif"));
    }
  }
  EXPECT_EQ(read("out.$$$"), std::string(1, '\0')) << "the empty program of the empty source";
}

// Random programs of every byte value 1..255 and every length up to a full
// board come back exactly through text and build, files and pipes.
TEST_F(Cli, random_programs_come_back_through_text_and_build) {
  const unsigned seed = test::random_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const std::string specials = std::string("{};\n\r \x04") + cp("Ё░");
  for (int run = 0; run < 150; ++run) {
    const size_t len = run == 0 ? board::capacity : rng() % (board::capacity + 1);
    std::string p;
    while (p.size() < len) {
      const unsigned kind = rng() % 10;
      if (kind < 3)
        p += static_cast<char>(1 + rng() % 31);  // the commands, 4 among them
      else if (kind < 5)
        p += specials[rng() % specials.size()];
      else
        p += static_cast<char>(1 + rng() % 255);
    }
    SCOPED_TRACE(run);
    write("r.$$$", p);
    const ran t = tablo({"text", "r.$$$"});
    ASSERT_EQ(t.status, 0) << t.err;
    const ran b = tablo({"build", "-", "-o", "-"}, t.out);
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(b.out, p.empty() ? std::string(1, '\0') : p);
  }
}

// ----- render -----

// The board window's pictures at every present, each once, with the time
// it came.
struct shown {
  std::vector<uint8_t> px;
  int64_t t_ms;
};
void keep(std::vector<shown>& into, const gfx::Frame& f, int64_t t) {
  const app::area& w = app::layout::board_window;
  std::vector<uint8_t> px;
  for (int y = w.y1; y <= w.y2; ++y)
    px.insert(px.end(), f.px.begin() + y * gfx::screen_w + w.x1,
              f.px.begin() + y * gfx::screen_w + w.x2 + 1);
  if (into.empty() || into.back().px != px) into.push_back({std::move(px), t});
}

// Scenario: render plays the program as the preview plays it in the
// editor, F5 on its first byte: the same pictures, each standing as long.
TEST_F(Cli, scenario_render_plays_what_the_preview_plays) {
  const std::string program = demo();
  std::vector<shown> rendered, previewed;
  int64_t end_ms = 0;
  std::string error;
  ASSERT_TRUE(shell::play_program(
      of(program), [&](const gfx::Frame& f, int64_t t) { keep(rendered, f, t); }, end_ms, error))
      << error;

  fresh();
  write("demo.$$$", program);
  app::options o;
  o.headless = true;
  std::string e;
  ASSERT_TRUE(host::parse_script("F2 F5", o.keys, e)) << e;
  o.file = "demo.$$$";
  hh.on_present = [&](const gfx::Frame& f, int64_t t) { keep(previewed, f, t); };
  std::ostringstream err;
  ASSERT_EQ(app::run_headless(o, hh, err), 0) << err.str();

  ASSERT_GT(rendered.size(), 1000u);
  ASSERT_GE(previewed.size(), rendered.size());
  // The first picture may be the board as it stood before the preview,
  // which the run showed earlier; from the second on they are the same.
  const size_t k = previewed.size() - rendered.size();
  for (size_t i = 1; i < rendered.size(); ++i) {
    ASSERT_EQ(rendered[i].px, previewed[k + i].px) << i;
    if (i + 1 < rendered.size()) {
      ASSERT_EQ(rendered[i + 1].t_ms - rendered[i].t_ms,
                previewed[k + i + 1].t_ms - previewed[k + i].t_ms)
          << i;
    }
  }
  EXPECT_EQ(end_ms - rendered[0].t_ms, 93920) << "the sample's waits";
}

// The GIF's frames as giflib reads them.
struct gif_info {
  int w = 0, h = 0, frames = 0;
  long total_cs = 0;
};
gif_info read_gif(const std::string& path) {
  gif_info g;
  int err = 0;
  GifFileType* f = DGifOpenFileName(path.c_str(), &err);
  if (!f) return g;
  if (DGifSlurp(f) == GIF_OK) {
    g.w = f->SWidth;
    g.h = f->SHeight;
    g.frames = f->ImageCount;
    for (int i = 0; i < f->ImageCount; ++i) {
      GraphicsControlBlock gcb;
      if (DGifSavedExtensionToGCB(f, i, &gcb) == GIF_OK) g.total_cs += gcb.DelayTime;
    }
  }
  DGifCloseFile(f, &err);
  return g;
}

TEST_F(Cli, render_writes_the_gif_in_each_look_and_scale) {
  write("demo.$$$", demo());
  struct case_ {
    std::vector<std::string> extra;
    int w, h;
  } cases[] = {
      {{}, 512, 64},
      {{"--scale", "1"}, 128, 16},
      {{"--look", "pixels", "--scale", "3"}, 384, 48},
      {{"--look", "leds"}, 1024, 128},
      {{"--look", "leds", "--scale", "4"}, 512, 64},
      {{"--scale", "16", "--look", "leds"}, 2048, 256},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.w);
    std::vector<std::string> words{"render", "demo.$$$", "-o", "show.gif"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const ran r = tablo(words);
    ASSERT_EQ(r.status, 0) << r.err;
    const gif_info g = read_gif("show.gif");
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.h, c.h);
    EXPECT_GT(g.frames, 100);
    // The sample's 93.92 s of waits and the end picture's second.
    EXPECT_NEAR(static_cast<double>(g.total_cs), 9392 + 100, 2);
  }
  const ran out = tablo({"render", "demo.$$$", "-o", "-", "--scale", "1"});
  EXPECT_EQ(out.status, 0);
  write("piped.gif", out.out);
  EXPECT_EQ(read_gif("piped.gif").w, 128);
  const ran bad = tablo({"render", "demo.$$$", "-o", "/nonexistent/x.gif"});
  EXPECT_EQ(bad.status, st(status::file_error));
  EXPECT_EQ(bad.err, "Could not write /nonexistent/x.gif: No such file or directory.\n");
}

// ----- the command line itself -----

TEST_F(Cli, only_the_subcommand_words_are_subcommands) {
  for (const char* w : {"send", "read", "text", "build", "render", "help"})
    EXPECT_TRUE(cli::is_subcommand(w)) << w;
  for (const char* w : {"./text", "text.$$$", "--help", "-", "", "xyzzy", "s/nd", "-send"})
    EXPECT_FALSE(cli::is_subcommand(w)) << w;
}

// A first word that is no file, has no '.' and is within two letters of a
// subcommand is taken for a slip of it: a usage error that names the
// subcommand, not a program file to open. A file of that name opens.
TEST_F(Cli, a_slip_of_a_subcommand_is_a_usage_error) {
  struct case_ {
    const char* word;
    const char* meant;
  } cases[] = {
      {"sned", "send"},    {"Send", "send"},       {"sendx", "send"},  {"snd", "send"},
      {"raed", "read"},    {"red", "read"},        {"txet", "text"},   {"biuld", "build"},
      {"rendr", "render"}, {"rendering", nullptr}, {"hlep", "help"},   {"se", "send"},
      {"xyzzy", nullptr},  {"sned.$$$", nullptr},  {"/send", nullptr}, {"--sned", nullptr},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(cli::is_subcommand(c.word), c.meant != nullptr);
    if (!c.meant) continue;
    const ran r = tablo({c.word, "x.$$$"});
    EXPECT_EQ(r.status, st(status::usage));
    EXPECT_EQ(r.err, std::string("tablo: unknown subcommand '") + c.word + "' (did you mean '" +
                         c.meant + "'?)\n");
  }
  write("sned", "A program of that name");
  EXPECT_FALSE(cli::is_subcommand("sned"));
}

// A name of any length is shown in a message cut to its start and its end,
// with its length, and a control character in it as '?': the line stays one
// short line.
TEST_F(Cli, a_name_is_shown_cut_with_its_length_and_never_echoed_whole) {
  const std::string n(1000000, 'n');
  struct shown_case {
    std::string name, shown;
  } shown_cases[] = {
      {"p.$$$", "p.$$$"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(200, 'a') + std::string(56, 'b'),
       std::string(160, 'a') + "..." + std::string(4, 'a') + std::string(56, 'b') + " (256 bytes)"},
      // Cut between characters: 'д' is two bytes in UTF-8.
      {"a" + cp866::to_utf8(std::string(200, cp("д")[0])),
       "a" + cp866::to_utf8(std::string(79, cp("д")[0])) + "..." +
           cp866::to_utf8(std::string(30, cp("д")[0])) + " (401 bytes)"},
      {"two\nlines\x1b[2J", "two?lines?[2J"},
  };
  for (const shown_case& c : shown_cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(host::shown_name(c.name), c.shown);
  }

  write("p.$$$", "X");
  code_file("code", "3048\n");
  const std::string cut = std::string(160, 'n') + "..." + std::string(56, 'n') + ".$$$";
  struct case_ {
    std::vector<std::string> words;
    std::string told;
  } cases[] = {
      {{"text", n + ".$$$"},
       "Cannot read program file " + cut + " (1000004 bytes): File name too long.\n"},
      {{"build", n + ".$$$", "-o", "x.$$$"},
       "Cannot read " + cut + " (1000004 bytes): File name too long.\n"},
      {{"text", "p.$$$", "-o", n + ".$$$"},
       "Cannot write " + cut + " (1000004 bytes): File name too long.\n"},
      {{"render", "p.$$$", "-o", n + ".$$$"},
       "Could not write " + cut + " (1000004 bytes): File name too long.\n"},
      {{"send", "p.$$$", "--code-file", n + ".$$$"},
       "Cannot read the code file " + cut + " (1000004 bytes): File name too long.\n"},
      {{"send", "p.$$$", "--code-file", "code", "--port", "/" + n + ".$$$"},
       "/" + cut.substr(0, 159) + "..." + cut.substr(163) + " (1000005 bytes): no connection: /" +
           cut.substr(0, 159) + "..." + cut.substr(163) +
           " (1000005 bytes): File name too long.\n"},
      {{"help", n},
       "tablo help: no subcommand is named " + std::string(160, 'n') + "..." +
           std::string(60, 'n') + " (1000000 bytes)\n"},
      {{"text", "p.$$$", "-" + n},
       "tablo text: unknown option -" + std::string(159, 'n') + "..." + std::string(60, 'n') +
           " (1000001 bytes)\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1].substr(0, 8));
    const ran r = tablo(c.words);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, c.told);
    EXPECT_LT(r.err.size(), 1000u);
  }

  // The window's program says so before it opens.
  app::options o;
  o.headless = true;
  o.file = n + ".$$$";
  std::ostringstream err;
  EXPECT_EQ(app::run_headless(o, hh, err), 1);
  EXPECT_EQ(err.str(),
            "Cannot open program file " + cut + " (1000004 bytes): File name too long.\n");

  // And its options and key script, before it starts.
  struct option_case {
    std::vector<std::string> words;
    std::string told;
  } option_cases[] = {
      {{"--" + n},
       "unknown option --" + std::string(158, 'n') + "..." + std::string(60, 'n') +
           " (1000002 bytes) (see --help)"},
      {{"--headless", "--keys", "F1 " + n},
       "unknown key in key script: " + std::string(160, 'n') + "..." + std::string(60, 'n') +
           " (1000000 bytes)"},
      {{"--headless", "--keys", "wait:" + n},
       "bad wait in key script: wait:" + std::string(155, 'n') + "..." + std::string(60, 'n') +
           " (1000005 bytes)"},
      {{"--headless", "--scale", n, "--gif", "x.gif"},
       "--scale takes 1, 2, 3 or 4, not " + std::string(160, 'n') + "..." + std::string(60, 'n') +
           " (1000000 bytes)"},
  };
  for (const option_case& c : option_cases) {
    SCOPED_TRACE(c.words[0].substr(0, 12));
    std::vector<const char*> argv{"tablo"};
    for (const std::string& w : c.words) argv.push_back(w.c_str());
    app::options oo;
    std::string error;
    const app::parse_result got =
        app::parse_options(static_cast<int>(argv.size()), argv.data(), oo, error);
    if (got == app::parse_result::error) {
      EXPECT_EQ(error, c.told);
    } else {
      // A key script is read when the run starts.
      host::Headless own;
      std::ostringstream said;
      EXPECT_EQ(app::run_headless(oo, own, said), 2);
      EXPECT_EQ(said.str(), "tablo: " + c.told + "\n");
    }
  }
}

TEST_F(Cli, usage_errors_say_what_is_wrong) {
  write("p.$$$", "X");
  struct case_ {
    std::vector<std::string> words;
    std::string told;
  } cases[] = {
      {{"send", "p.$$$", "--fast"}, "tablo send: unknown option --fast\n"},
      {{"send", "p.$$$", "--port"}, "tablo send: --port needs a value\n"},
      {{"send", "p.$$$", "--port", "COM3", "--code-file", "c"},
       "tablo send: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named COM3 (the settings name no board)\n"},
      {{"send", "p.$$$", "q.$$$"}, "tablo send: one file only, not also q.$$$\n"},
      {{"send"},
       "tablo send: which file? tablo send FILE.$$$ [--port PORT]... [--one-by-one] [--verify] "
       "[--if-changed] [--code-file FILE] [--quiet] [--text]\n"},
      {{"send", "p.$$$", "--code-file", "a", "--code-file", "b"},
       "tablo send: --code-file is given twice\n"},
      {{"read", "o.$$$", "--port", "COM1", "--port", "COM2"},
       "tablo read: --port is given twice\n"},
      {{"read", "o.$$$", "--port", "ttyUSB0"},
       "tablo read: --port takes COM1, COM2, a device such as /dev/ttyUSB0 or a board of the "
       "settings; no board is named ttyUSB0 (the settings name no board)\n"},
      {{"text", "p.$$$", "--verify"}, "tablo text: unknown option --verify\n"},
      {{"build", "p.txt"}, "tablo build: which program file to write? -o OUT.$$$\n"},
      {{"render", "p.$$$"}, "tablo render: which GIF to write? -o OUT.gif\n"},
      {{"render", "p.$$$", "-o", "x.gif", "--look", "bulbs"},
       "tablo render: --look takes pixels or leds, not bulbs\n"},
      {{"render", "p.$$$", "-o", "x.gif", "--scale", "5"},
       "tablo render: --scale takes 1 to 4 with --look pixels, not 5\n"},
      {{"render", "p.$$$", "-o", "x.gif", "--look", "leds", "--scale", "3"},
       "tablo render: --scale takes 4 to 16 with --look leds, not 3\n"},
      {{"render", "p.$$$", "-o", "x.gif", "--look", "leds", "--scale", "+8"},
       "tablo render: --scale takes 4 to 16 with --look leds, not +8\n"},
      {{"help", "flash"}, "tablo help: no subcommand is named flash\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.told);
    const ran r = tablo(c.words);
    EXPECT_EQ(r.status, st(status::usage));
    EXPECT_EQ(r.err, c.told);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists("x.gif"));
}

// ----- the board simulator's own command line -----

// tablo-boardsim ends a usage error with 2 as tablo does, and tells its
// version.
TEST_F(Cli, the_board_simulator_ends_usage_errors_with_2_and_tells_its_version) {
  struct case_ {
    std::vector<const char*> words;
    int ends;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, std::string("tablo-boardsim ") + TABLO_VERSION + "\n", ""},
      {{"--help"}, 0, sim::usage, ""},
      {{"--once", "--fast"}, 2, "", "tablo-boardsim: unknown argument --fast (see --help)\n"},
      {{"--store"}, 2, "", "tablo-boardsim: --store needs a value (see --help)\n"},
      {{"--fault", "loud"}, 2, "", "tablo-boardsim: unknown fault loud (see --help)\n"},
      {{"--fault", "trickle=x"}, 2, "", "tablo-boardsim: unknown fault trickle=x (see --help)\n"},
      {{"--fault", "trickle=500", "--once"}, -1, "", ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<const char*> argv{"tablo-boardsim"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    sim::options o;
    std::ostringstream out, err;
    EXPECT_EQ(sim::read_options(static_cast<int>(argv.size()), argv.data(), o, out, err), c.ends);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    if (c.ends == -1) {
      EXPECT_EQ(o.b.f, sim::fault::trickle);
      EXPECT_EQ(o.b.trickle_ms, 500);
      EXPECT_TRUE(o.once);
    }
  }
}

// The simulator starts again where it stored a program before, and goes on
// replacing its own store file; a file of the user's at that name, or its
// own file changed since, is never overwritten.
TEST_F(Cli, the_board_simulator_starts_again_over_its_own_store_and_never_over_a_users_file) {
  const std::string record = (dir_ / "state" / "tablo" / "boardsim-stores").string();
  const std::string no_start =
      " exists and is no program the simulator stored, or was changed since; give --overwrite "
      "or another --store";
  std::string why;
  const bytes ab = of("AB"), cd = of("CD");
  {
    const sim::store_file first_run("board.$$$", record, false);
    EXPECT_TRUE(first_run.usable(why)) << why;
    EXPECT_TRUE(first_run.keep(ab, why)) << why;
    EXPECT_TRUE(first_run.keep(cd, why)) << why;
    EXPECT_EQ(read("board.$$$"), "CD");
  }
  {
    const sim::store_file next_run("board.$$$", record, false);
    EXPECT_TRUE(next_run.usable(why)) << why;
    EXPECT_TRUE(next_run.keep(ab, why)) << why;
    EXPECT_EQ(read("board.$$$"), "AB");
    // The user writes a file of their own at its name meanwhile.
    write("board.$$$", "MINE");
    why.clear();
    EXPECT_FALSE(next_run.keep(cd, why));
    EXPECT_EQ(why, "board.$$$" + no_start);
    EXPECT_EQ(read("board.$$$"), "MINE");
  }
  const sim::store_file after_that("board.$$$", record, false);
  EXPECT_FALSE(after_that.usable(why));
  write("theirs.$$$", "THEIRS");
  const sim::store_file theirs("theirs.$$$", record, false);
  EXPECT_FALSE(theirs.usable(why));
  EXPECT_FALSE(theirs.keep(ab, why));
  EXPECT_EQ(read("theirs.$$$"), "THEIRS");
  // --overwrite: any file.
  const sim::store_file asked("theirs.$$$", record, true);
  EXPECT_TRUE(asked.keep(ab, why)) << why;
  EXPECT_EQ(read("theirs.$$$"), "AB");

  // The record lies in the user's state directory.
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string kept = state ? state : "";
  ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(sim::store_record(), "/somewhere/state/tablo/boardsim-stores");
  if (state)
    ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

TEST_F(Cli, help_lists_the_subcommands_and_the_exit_statuses) {
  const ran all = tablo({"help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, app::usage());
  for (const char* w :
       {"tablo send FILE.$$$", "tablo read OUT.$$$", "tablo text FILE.$$$",
        "tablo build SOURCE.txt", "tablo render FILE.$$$", "TABLO_ACCESS_CODE", "./NAME"})
    EXPECT_NE(all.out.find(w), std::string::npos) << w;
  for (const cli::status_row& s : cli::statuses)
    EXPECT_NE(all.out.find("  " + std::to_string(cli::code(s.s)) + "  " + s.meaning + "\n"),
              std::string::npos)
        << s.meaning;

  // The README's table is this one.
  const std::string readme = test::read_file(std::string(TABLO_SOURCE_DIR) + "/README.md");
  for (const cli::status_row& s : cli::statuses)
    EXPECT_NE(readme.find("| " + std::to_string(cli::code(s.s)) + " | " + s.meaning + " |\n"),
              std::string::npos)
        << s.meaning;

  for (const char* sub : {"send", "read", "text", "build", "render"}) {
    SCOPED_TRACE(sub);
    const ran h = tablo({sub, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(h.out.starts_with(std::string("Usage: tablo ") + sub + " ")) << h.out;
    EXPECT_NE(h.out.find("Exit status:"), std::string::npos);
    EXPECT_EQ(tablo({"help", sub}).out, h.out);
  }
}

}  // namespace
