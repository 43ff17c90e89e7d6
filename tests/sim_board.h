// A board simulator on a pseudo-terminal, serving exchanges in a thread of
// its own, for the tests of the service and its doors.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/lib/boardsim.h"

namespace test {

// A board simulator on a pseudo-terminal of its own, serving exchanges in a
// thread until it is joined; what it stored and each exchange it saw.
class sim_board {
 public:
  sim::pty pty;

  using bytes = std::vector<uint8_t>;

  explicit sim_board(sim::behaviour b = {}) {
    std::string error;
    EXPECT_TRUE(sim::open_pty(pty, error)) << error;
    thread_ = std::thread([this, b] {
      sim::Board board(pty.master.get(), b);
      while (!stop_) {
        pollfd p{pty.master.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        requested_ = true;
        const sim::exchange x = board.serve(
            [this] {
              std::lock_guard<std::mutex> l(m_);
              return stored_;
            },
            50);
        if (x.result == sim::outcome::idle) continue;
        std::lock_guard<std::mutex> l(m_);
        if (x.result == sim::outcome::stored) stored_ = x.program;
        seen_.push_back(x);
        if (x.result == sim::outcome::lost) return;
      }
    });
  }
  ~sim_board() { join(); }
  sim_board(const sim_board&) = delete;
  sim_board& operator=(const sim_board&) = delete;

  void join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // What it holds before any exchange.
  void store(const bytes& b) {
    std::lock_guard<std::mutex> l(m_);
    stored_ = b;
  }
  bytes stored() {
    std::lock_guard<std::mutex> l(m_);
    return stored_;
  }
  // The programs written to it, in turn.
  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> w;
    for (const sim::exchange& x : seen_)
      if (x.result == sim::outcome::stored) w.emplace_back(x.program.begin(), x.program.end());
    return w;
  }
  size_t exchanges() {
    std::lock_guard<std::mutex> l(m_);
    return seen_.size();
  }
  std::vector<sim::outcome> outcomes() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<sim::outcome> o;
    for (const sim::exchange& x : seen_) o.push_back(x.result);
    return o;
  }
  // A request has reached it.
  bool requested() const { return requested_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> requested_{false};
  std::mutex m_;
  bytes stored_;
  std::vector<sim::exchange> seen_;
};

}  // namespace test
