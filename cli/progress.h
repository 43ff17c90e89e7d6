// The progress of an exchange on the operator's terminal: a bar with the
// bytes, the percent and the time left at the line's speed when the length is
// known (a write), the bytes and the time so far when it is not (a read). One
// line, drawn again in place, and cleared before the result is told.
// A write's bar counts the bytes that can have left at 9600 baud, not those
// handed over: a pseudo-terminal or a serial server takes a whole program at
// once, and the bar then goes on at the line's speed, drawn by a thread of its
// own while the exchange waits for the bytes to leave.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace cli {

class progress {
 public:
  // Draws on out when shown; total 0 for a length not known.
  progress(std::ostream& out, bool shown, std::string label, size_t total);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // bytes have gone over (a write: been handed to the line); at_ms is the
  // time on a real clock.
  void update(size_t bytes, int64_t at_ms);
  // A write has ended with every byte gone: the full bar, once.
  void finish();
  // Takes the line away.
  void clear();

  // The line as it is drawn (without the return that starts it).
  static std::string line(const std::string& label, size_t bytes, size_t total, int64_t elapsed_ms);
  // Of bytes handed over, those that can have left elapsed_ms after the first was.
  static size_t left_line(size_t handed, int64_t elapsed_ms);

 private:
  void draw(size_t bytes, int64_t at_ms, bool last);  // callers hold m_
  void tick();

  std::mutex m_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread ticker_;
  size_t handed_ = 0;
  std::ostream& out_;
  bool shown_;
  std::string label_;
  size_t total_;
  int64_t start_ms_ = -1, drawn_ms_ = -1;
  size_t drawn_width_ = 0;
  int drawn_percent_ = -1;
};

}  // namespace cli
