// Many boards written at once by `tablo send --port A --port B ...`: side by
// side, each board's exchange on a thread of its own with its own host and
// line, told in the order of --port; --one-by-one as before, one board after
// the other. Against the board simulator on real pseudo-terminals, whose own
// times show whether exchanges overlapped, and against the simulator's
// answers on scripted lines on the virtual clocks of the boards' own hosts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "fixture.h"
#include "host/host.h"
#include "link/fd.h"
#include "link/line.h"
#include "link/scripted_line.h"
#include "link/wire.h"
#include "tools/lib/boardsim.h"

namespace {

namespace fs = std::filesystem;
using cli::status;
using bytes = std::vector<uint8_t>;

int st(status s) { return cli::code(s); }

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// A board simulator on a pseudo-terminal of its own, serving exchanges in a
// thread until it is joined, with the board's own real times of each: when
// the request's first byte reached it, and when it had played the exchange.
struct timed_board {
  struct seen_exchange {
    sim::exchange x;
    int64_t began_ms, ended_ms;
  };

  sim::pty pty;
  std::thread thread;
  std::atomic<bool> stop{false};
  bytes stored;
  std::vector<seen_exchange> seen;  // read once joined

  timed_board() {
    std::string error;
    EXPECT_TRUE(sim::open_pty(pty, error)) << error;
  }
  ~timed_board() { join(); }

  void run(sim::behaviour b = {}) {
    thread = std::thread([this, b] {
      sim::Board board(pty.master.get(), b);
      while (!stop) {
        // The PC sends nothing before its request; short waits, so that the
        // board stops soon once it is told.
        pollfd p{pty.master.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int64_t began = lnk::real_ms();
        const sim::exchange x = board.serve([this] { return stored; }, 50);
        if (x.result == sim::outcome::idle) continue;
        if (x.result == sim::outcome::stored) stored = x.program;
        seen.push_back({x, began, lnk::real_ms()});
        if (x.result == sim::outcome::lost) return;
      }
    });
  }
  void join() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

sim::behaviour fault(sim::fault f) {
  sim::behaviour b;
  b.f = f;
  return b;
}

// A board on a scripted line: it answers the PC's write, and the read back
// after it, as the board simulator answers with its behaviour, each byte at
// its time on the virtual clock of the host of the thread that runs it.
struct scripted_board {
  lnk::ScriptedLine line;
  // What the maker saw of the thread that took the line.
  bool signals_blocked = false;
  host::Host* thread_host = nullptr;
  std::thread::id thread;

  scripted_board(const sim::behaviour& b, const bytes& program, bool can_open = true) {
    line.can_open = can_open;
    const size_t request = 3;
    answer(request, b, lnk::wire::cmd_write, {});
    answer(request + program.size() + 1 + request, b, lnk::wire::cmd_read, program);
  }
  void answer(size_t n, const sim::behaviour& b, uint8_t command, const bytes& program) {
    for (const sim::timed_byte& t : sim::answer_for(b, command, program))
      line.reply_after(n, t.at_ms, {t.byte});
  }
};

// While it lives, the boards' threads run on these scripted boards, by
// their --port words.
class scripted_boards {
 public:
  std::map<std::string, std::unique_ptr<scripted_board>> boards;

  scripted_boards() {
    lnk::set_line_maker([this](const std::string& port) -> lnk::Line* {
      auto it = boards.find(port);
      if (it == boards.end()) return nullptr;
      scripted_board& b = *it->second;
      sigset_t now;
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      b.signals_blocked = sigismember(&now, SIGINT) && sigismember(&now, SIGTERM) &&
                          sigismember(&now, SIGHUP) && sigismember(&now, SIGTSTP);
      b.thread_host = host::current_or_null();
      b.thread = std::this_thread::get_id();
      return &b.line;
    });
  }
  ~scripted_boards() { lnk::set_line_maker({}); }
  scripted_boards(const scripted_boards&) = delete;
  scripted_boards& operator=(const scripted_boards&) = delete;
};

class Many : public test::InTempDir {
 protected:
  struct ran {
    int status = -1;
    std::string err;
  };

  void SetUp() override {
    InTempDir::SetUp();
    write("p.$$$", std::string(program.begin(), program.end()));
    write("code", "3048\n");
    ASSERT_EQ(::chmod("code", 0600), 0);
  }

  // Runs tablo send p.$$$ with the words after it, the code from its file.
  ran send(std::vector<std::string> words, bool terminal = false) {
    words.insert(words.begin(), {"send", "p.$$$", "--code-file", "code"});
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    host::unique_fd out_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::ostringstream err;
    cli::console c;
    c.usage = app::usage;
    c.out_fd = out_fd.get();
    c.err = &err;
    c.terminal = terminal;
    c.ask = [](cli::typed_code&) { return cli::code_source::no_terminal; };
    ran r;
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
    r.err = err.str();
    return r;
  }

  const bytes program = of("THE PROGRAM OF EVERY BOARD");
};

// ----- on pseudo-terminals -----

// Side by side, every board gets exactly the program, read back and
// verified; the boards' own times show every exchange of the write under
// way while every other was; off a terminal nothing is told of a success.
TEST_F(Many, boards_side_by_side_each_get_the_program_and_their_exchanges_overlap) {
  constexpr size_t n = 4;
  timed_board boards[n];
  std::vector<std::string> words = {"--verify"};
  for (timed_board& b : boards) {
    b.run();
    words.insert(words.end(), {"--port", b.pty.path});
  }
  const ran r = send(words);
  for (timed_board& b : boards) b.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int64_t last_began = 0, first_ended = INT64_MAX;
  for (timed_board& b : boards) {
    SCOPED_TRACE(b.pty.path);
    EXPECT_EQ(b.stored, program);
    ASSERT_EQ(b.seen.size(), 2u);
    EXPECT_EQ(b.seen[0].x.result, sim::outcome::stored);
    EXPECT_EQ(b.seen[1].x.result, sim::outcome::answered);
    last_began = std::max(last_began, b.seen[0].began_ms);
    first_ended = std::min(first_ended, b.seen[0].ended_ms);
  }
  // In turn, a board's write begins at least the two 200 ms waits after the
  // write before it has ended.
  EXPECT_LT(last_began, first_ended) << "the writes overlapped";
}

// --one-by-one keeps the order of old: each board's first exchange begins
// once the board before has ended its last, as its simulator saw them.
TEST_F(Many, one_by_one_each_board_begins_once_the_one_before_has_ended) {
  constexpr size_t n = 3;
  timed_board boards[n];
  std::vector<std::string> words = {"--verify", "--one-by-one"};
  for (timed_board& b : boards) {
    b.run();
    words.insert(words.end(), {"--port", b.pty.path});
  }
  const ran r = send(words);
  for (timed_board& b : boards) b.join();
  EXPECT_EQ(r.status, 0) << r.err;
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(boards[k].stored, program);
    ASSERT_EQ(boards[k].seen.size(), 2u);
    if (k > 0) {
      EXPECT_GE(boards[k].seen.front().began_ms, boards[k - 1].seen.back().ended_ms)
          << "board " << k << " began before board " << k - 1 << " had ended";
    }
  }
}

// A board that fails among others is told on its own line, the lines and the
// status go by the order of --port, not by which board ended first: the
// board that does not answer ends seconds after the one with the wrong
// reply, and its status (no connection) is the one given.
TEST_F(Many, lines_and_status_go_by_the_order_of_port_not_of_ending) {
  timed_board silent, good, wrong;
  silent.run(fault(sim::fault::silent));
  good.run();
  wrong.run(fault(sim::fault::wrong_first));
  const ran r =
      send({"--port", silent.pty.path, "--port", good.pty.path, "--port", wrong.pty.path});
  silent.join();
  good.join();
  wrong.join();
  EXPECT_EQ(r.status, st(status::no_connection)) << r.err;
  EXPECT_EQ(r.err, silent.pty.path +
                       ": no connection: the board did not answer within 3 seconds.\n" +
                       wrong.pty.path + ": data error: the board's reply began with 55, not CC.\n");
  EXPECT_EQ(good.stored, program);
  ASSERT_EQ(silent.seen.size(), 1u);
  ASSERT_EQ(wrong.seen.size(), 1u);
  EXPECT_LT(wrong.seen[0].ended_ms, silent.seen[0].began_ms + 3000) << "the wrong reply came first";
}

// One device named twice (by two names) is not written by two exchanges at
// once, which would mix their bytes on the one line: the two go one after
// the other, beside the other boards.
TEST_F(Many, one_device_named_twice_is_written_twice_in_turn) {
  timed_board twice, other;
  twice.run();
  other.run();
  const std::string link = (fs::current_path() / "board-link").string();
  fs::create_symlink(twice.pty.path, link);
  const ran r = send({"--port", twice.pty.path, "--port", other.pty.path, "--port", link});
  twice.join();
  other.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(twice.stored, program);
  EXPECT_EQ(other.stored, program);
  ASSERT_EQ(twice.seen.size(), 2u);
  EXPECT_EQ(twice.seen[1].x.result, sim::outcome::stored);
  EXPECT_GE(twice.seen[1].began_ms, twice.seen[0].ended_ms);
  ASSERT_EQ(other.seen.size(), 1u);
  EXPECT_LT(other.seen[0].began_ms, twice.seen[0].ended_ms) << "the other board alongside";
}

// On a terminal every board has a line of its own, in the order of --port:
// drawn at once, drawn again in place as the bytes go (the cursor moved up
// over the lines), and cleared once all have ended for the result lines,
// one for each board in the order of --port.
TEST_F(Many, on_a_terminal_each_board_has_a_progress_line_then_a_result_line) {
  // A second of bytes at 9600 baud, so that the bars move.
  const bytes longer(1000, 'L');
  write("p.$$$", std::string(longer.begin(), longer.end()));
  timed_board a, b, c;
  a.run();
  b.run(fault(sim::fault::wrong_first));
  c.run();
  const char* term = std::getenv("TERM");
  const std::string term_before = term ? term : "";
  ::setenv("TERM", "xterm", 1);
  const ran r = send({"--port", a.pty.path, "--port", b.pty.path, "--port", c.pty.path}, true);
  if (term)
    ::setenv("TERM", term_before.c_str(), 1);
  else
    ::unsetenv("TERM");
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(r.status, st(status::data_error));
  const std::string zero = " [........................] 0/1000 bytes   0 % 0:02 left\x1b[K\n";
  EXPECT_TRUE(r.err.starts_with("\r" + a.pty.path + zero + "\r" + b.pty.path + zero + "\r" +
                                c.pty.path + zero))
      << r.err;
  const std::string up = "\x1b[3A";
  EXPECT_NE(r.err.find(up + "\r" + a.pty.path + " [#"), std::string::npos) << "a bar moved";
  EXPECT_NE(r.err.find("\n\r" + b.pty.path +
                       ": data error: the board's reply began with 55, "
                       "not CC.\x1b[K\n\r" +
                       c.pty.path + " [#"),
            std::string::npos)
      << "the board that failed tells it on its line while the others go on";
  EXPECT_TRUE(r.err.ends_with(up + "\r\x1b[J" + a.pty.path + ": written, 1000 bytes.\n" +
                              b.pty.path +
                              ": data error: the board's reply began with 55, not CC.\n" +
                              c.pty.path + ": written, 1000 bytes.\n"))
      << r.err;
  EXPECT_EQ(a.stored, longer);
  EXPECT_EQ(c.stored, longer);
}

// ----- on scripted lines, each on its thread's virtual clock -----

// Every fault of the board simulator, on a board between two good ones: the
// board's own line tells it, the others are written and verified, the
// status is the fault's; side by side, on threads of their own that take
// no signal and have hosts of their own, and one by one on this thread,
// each board in turn on its own line.
TEST_F(Many, a_failing_board_among_good_ones_is_told_alone_with_its_status) {
  auto late = [](int ms) {
    sim::behaviour b = fault(sim::fault::late);
    b.late_ms = ms;
    return b;
  };
  const std::string read_back = "written, but reading it back failed: ";
  struct case_ {
    const char* what;
    sim::behaviour b;
    bool can_open;
    status s;
    std::string told;  // after the port; empty for a success
  } cases[] = {
      {"none", {}, true, status::done, ""},
      {"no device",
       {},
       false,
       status::no_connection,
       "no connection: /dev/board-b: No such file or directory."},
      {"silent", fault(sim::fault::silent), true, status::no_connection,
       "no connection: the board did not answer within 3 seconds."},
      {"wrong first", fault(sim::fault::wrong_first), true, status::data_error,
       "data error: the board's reply began with 55, not CC."},
      {"wrong second", fault(sim::fault::wrong_second), true, status::data_error,
       "data error: the board's reply went on with 00, not CC 55."},
      {"wrong third", fault(sim::fault::wrong_third), true, status::data_error,
       "data error: the board's reply went on with 00, not CC 55."},
      {"stall", fault(sim::fault::stall), true, status::data_error,
       read_back + "data error: the board fell silent in the middle of the exchange."},
      {"late 1000 ms", late(1000), true, status::done, ""},
      {"late 3500 ms", late(3500), true, status::no_connection,
       "no connection: the board did not answer within 3 seconds."},
      {"changed", fault(sim::fault::changed), true, status::verify,
       "verify failed: byte 0 differs (written 54, read back 55)."},
      {"trickle", fault(sim::fault::trickle), true, status::data_error,
       read_back + "data error: the exchange took longer than its limit of 12 seconds."},
  };
  const std::vector<std::string> ports = {"/dev/board-a", "/dev/board-b", "/dev/board-c"};
  for (const bool one_by_one : {false, true}) {
    for (const case_& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (one_by_one ? ", one by one" : ", side by side"));
      scripted_boards lines;
      for (const std::string& p : ports) {
        const bool faulty = p == ports[1];
        lines.boards[p] = std::make_unique<scripted_board>(faulty ? c.b : sim::behaviour{}, program,
                                                           !faulty || c.can_open);
      }
      std::vector<std::string> words = {"--verify"};
      if (one_by_one) words.push_back("--one-by-one");
      for (const std::string& p : ports) words.insert(words.end(), {"--port", p});
      const ran r = send(words);
      EXPECT_EQ(r.status, st(c.s)) << r.err;
      EXPECT_EQ(r.err, c.told.empty() ? "" : ports[1] + ": " + c.told + "\n");
      std::vector<int64_t> first_at, last_at;
      for (const std::string& p : ports) {
        SCOPED_TRACE(p);
        const scripted_board& b = *lines.boards[p];
        const bool faulty = p == ports[1];
        if (!faulty || c.can_open) {
          ASSERT_FALSE(b.line.opened.empty());
          EXPECT_EQ(b.line.opened, std::vector<std::string>(b.line.opened.size(), p));
        }
        if (!faulty) {
          EXPECT_EQ(b.line.opened.size(), 2u) << "written and read back";
          // The request, the program and its zero, the read back's request.
          bytes want = {0xCC, 0xCC, 0x24};
          want.insert(want.end(), program.begin(), program.end());
          want.insert(want.end(), {0x00, 0xCC, 0xCC, 0x34});
          EXPECT_EQ(b.line.sent, want);
          EXPECT_EQ(b.line.waiting(), 0u) << "the read back took every byte";
        }
        if (one_by_one) {
          EXPECT_EQ(b.thread, std::this_thread::get_id());
        } else {
          EXPECT_NE(b.thread, std::this_thread::get_id());
          EXPECT_TRUE(b.signals_blocked);
          EXPECT_NE(b.thread_host, nullptr);
          EXPECT_NE(b.thread_host, &hh);
        }
        first_at.push_back(b.line.sent_at.empty() ? -1 : b.line.sent_at.front());
        last_at.push_back(b.line.sent_at.empty() ? -1 : b.line.sent_at.back());
      }
      // Side by side every board's clock starts at nought: each runs on a
      // host of its own. One by one, all share this thread's, in turn.
      if (!one_by_one) {
        EXPECT_EQ(first_at[0], 2 * lnk::wire::settle_ms);
        EXPECT_EQ(first_at[2], 2 * lnk::wire::settle_ms);
      } else {
        EXPECT_GT(first_at[2], std::max(last_at[0], last_at[1]));
        if (c.can_open) {
          EXPECT_GT(first_at[1], last_at[0]);
        }
      }
    }
  }
}

// The threads' lines are their own: one set on this thread is not the
// line of another thread, which has its own, and none is set there at first.
TEST_F(Many, each_thread_has_a_line_host_and_port_of_its_own) {
  lnk::ScriptedLine mine;
  lnk::set_line(&mine);
  lnk::port.ComPort = 2;
  lnk::Line* there = nullptr;
  host::Host* there_host = &hh;
  int there_port = 0;
  std::thread([&] {
    there = &lnk::line();
    there_host = host::current_or_null();
    there_port = lnk::port.ComPort;
  }).join();
  EXPECT_EQ(&lnk::line(), &mine);
  EXPECT_NE(there, &mine);
  EXPECT_EQ(there_host, nullptr);
  EXPECT_EQ(there_port, 1);
  EXPECT_EQ(lnk::set_line(nullptr), &mine);
}

// ----- the progress of many boards -----

TEST_F(Many, the_progress_takes_a_line_for_each_board_where_they_fit) {
  using form = cli::progress_rows::form;
  struct case_ {
    size_t boards;
    int rows;
    const char* term;
    form f;
  } cases[] = {
      {2, 24, "xterm", form::lines},     {23, 24, "xterm-256color", form::lines},
      {24, 24, "xterm", form::one_line}, {64, 24, "xterm", form::one_line},
      {64, 0, "xterm", form::lines},     {2, 24, "dumb", form::one_line},
      {2, 24, nullptr, form::one_line},  {2, 24, "", form::one_line},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boards << " boards, " << c.rows << " rows, TERM "
                                    << (c.term ? c.term : "unset"));
    EXPECT_EQ(cli::progress_rows::form_for(c.boards, c.rows, c.term), c.f);
  }
}

TEST_F(Many, the_one_line_tells_the_boards_done_failed_and_under_way) {
  struct case_ {
    size_t boards, done, failed, written, to_write;
    std::string line;
  } cases[] = {
      {64, 0, 0, 0, 6400,
       "64 boards [........................]   0 % written, 0 done, 0 failed, 64 under way"},
      {64, 10, 2, 3200, 6400,
       "64 boards [############............]  50 % written, 10 done, 2 failed, 52 under way"},
      {3, 2, 1, 300, 300,
       "3 boards [########################] 100 % written, 2 done, 1 failed, 0 under way"},
      {4, 1, 1, 0, 0,
       "4 boards [############............]  50 % written, 1 done, 1 failed, 2 under way"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cli::progress_rows::summary(c.boards, c.done, c.failed, c.written, c.to_write),
              c.line);
  }
}

// A line longer than the terminal is wide would wrap, and the cursor moved up
// over the lines would miss: each is cut to one column less, a character of
// several bytes kept whole.
TEST_F(Many, a_progress_line_is_cut_to_the_terminal_width) {
  struct case_ {
    std::string text;
    int columns;
    std::string cut;
  } cases[] = {
      {"abcdef", 0, "abcdef"},
      {"abcdef", 7, "abcdef"},
      {"abcdef", 6, "abcde"},
      {"abcdef", 1, ""},
      {"ab\xd0\xaf"
       "cd",
       4, "ab\xd0\xaf"},
      {"\xd0\xaf\xd0\xaf\xd0\xaf", 3, "\xd0\xaf\xd0\xaf"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " in " << c.columns);
    EXPECT_EQ(cli::progress_rows::fitted(c.text, c.columns), c.cut);
  }
}

// The lines as first drawn, each cut to the width, and their clearing; in
// one line, the line drawn over with spaces and no terminal control.
TEST_F(Many, the_progress_lines_are_drawn_and_cleared_in_place) {
  using form = cli::progress_rows::form;
  {
    std::ostringstream out;
    { cli::progress_rows rows(out, form::lines, {"COM1 (/dev/ttyUSB0)", "/dev/ttyUSB1"}, 10, 40); }
    EXPECT_EQ(out.str(),
              "\rCOM1 (/dev/ttyUSB0) [..................\x1b[K\n"
              "\r/dev/ttyUSB1 [........................]\x1b[K\n"
              "\x1b[2A\r\x1b[J");
  }
  {
    std::ostringstream out;
    cli::progress_rows rows(out, form::one_line, {"A", "B", "C"}, 10, 0);
    rows.clear();
    const std::string line =
        "3 boards [........................]   0 % written, 0 done, 0 failed, 3 under way";
    EXPECT_EQ(out.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
  }
}

}  // namespace
