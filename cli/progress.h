// The progress of an exchange on the operator's terminal: a bar with the
// bytes, the percent and the time left at the line's speed when the length is
// known (a write), the bytes and the time so far when it is not (a read). One
// line, drawn again in place, and cleared before the result is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace cli {

class progress {
 public:
  // Draws on out when shown; total 0 for a length not known.
  progress(std::ostream& out, bool shown, std::string label, size_t total);
  ~progress() { clear(); }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // bytes have gone over; at_ms is the time on a real clock.
  void update(size_t bytes, int64_t at_ms);
  // Takes the line away.
  void clear();

  // The line as it is drawn (without the return that starts it).
  static std::string line(const std::string& label, size_t bytes, size_t total, int64_t elapsed_ms);

 private:
  std::ostream& out_;
  bool shown_;
  std::string label_;
  size_t total_;
  int64_t start_ms_ = -1, drawn_ms_ = -1;
  size_t drawn_width_ = 0;
  int drawn_percent_ = -1;
};

}  // namespace cli
