// A board on a pseudo-terminal of its own for the command line's tests and
// the lock's: the board simulator serving exchanges in a thread until it is
// joined; writes are stored, reads answered with answer() (the program stored
// last unless set).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tools/lib/boardsim.h"

namespace test {

struct board_on_pty {
  using bytes = std::vector<uint8_t>;
  sim::pty pty;
  std::thread thread;
  std::atomic<bool> stop{false};
  bytes stored;
  std::vector<sim::exchange> seen;  // read once joined
  std::function<bytes(const bytes& stored)> answer;

  board_on_pty() {
    std::string error;
    EXPECT_TRUE(sim::open_pty(pty, error)) << error;
  }
  ~board_on_pty() { join(); }

  void run(sim::behaviour b = {}) {
    stop = false;
    thread = std::thread([this, b] {
      sim::Board board(pty.master.get(), b);
      while (!stop) {
        // Short waits, so that the board stops soon once it is told.
        const sim::exchange x =
            board.serve([this] { return answer ? answer(stored) : stored; }, 50);
        if (x.result == sim::outcome::idle) continue;
        if (x.result == sim::outcome::stored) stored = x.program;
        seen.push_back(x);
        if (x.result == sim::outcome::lost) return;
      }
    });
  }
  void join() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  // Bytes that reached the board's end and nobody took (while it is not run).
  size_t waiting() const {
    char buf[256];
    size_t n = 0;
    for (ssize_t r; (r = ::read(pty.master.get(), buf, sizeof buf)) > 0;)
      n += static_cast<size_t>(r);
    return n;
  }
};

}  // namespace test
