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
#include <vector>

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

// The progress of several boards written side by side: a line for each, in
// the order of --port, drawn again in place as they go (the cursor moved up
// over them), each telling its write's bar or its read back, then how the
// board ended, until all have ended and the lines are cleared for the
// result lines. A line for each lets the operator follow every board and
// see one that fails at once. Where the lines do not fit the terminal
// (more boards than its rows: the lines scrolled away could not be drawn
// again), or it cannot move its cursor, one line tells them all. A ticker
// thread draws, at most every 100 ms; the boards' threads only note.
class progress_rows {
 public:
  enum class form {
    lines = 0,  // a line for each board
    one_line,   // one line for all
  };
  // The form for n boards on a terminal of rows (0 when not known) whose
  // TERM is term (nullptr when not set).
  static form form_for(size_t n, int rows, const char* term);

  // Draws on out, in form, one board for each label, each write total
  // bytes long; every line is cut to columns less one (0: not known).
  progress_rows(std::ostream& out, form f, std::vector<std::string> labels, size_t total,
                int columns);
  ~progress_rows();
  progress_rows(const progress_rows&) = delete;
  progress_rows& operator=(const progress_rows&) = delete;

  // Board i's exchange under way: bytes have gone over (a write: been
  // handed to the line), at_ms on a real clock.
  void update(size_t i, size_t bytes, int64_t at_ms);
  // Board i's write has ended with every byte gone.
  void finish(size_t i);
  // Board i's program is read back: its line tells the bytes received.
  void read_back(size_t i);
  // Board i has ended: its line is told from now on.
  void end(size_t i, std::string told, bool failed);
  // Takes the lines away.
  void clear();

  // The one line for boards, of which done have ended well and failed not,
  // with written of the to_write bytes of their writes gone.
  static std::string summary(size_t boards, size_t done, size_t failed, size_t written,
                             size_t to_write);
  // text cut to columns less one (0: as it is), so that it never wraps; a
  // character of several bytes is kept whole.
  static std::string fitted(const std::string& text, int columns);

 private:
  struct row {
    std::string label;
    bool reading = false;   // the read back, else the write
    bool full = false;      // the write ended with every byte gone
    size_t bytes = 0;       // handed over (a write) or received (a read back)
    int64_t first_ms = -1;  // when the first of them went over
    std::string told;       // how the board ended; empty while it has not
    bool failed = false;
  };
  std::string text(const row& r, int64_t now) const;  // callers hold m_
  void draw(int64_t now);                             // callers hold m_
  void tick();

  std::mutex m_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread ticker_;
  std::ostream& out_;
  form form_;
  size_t total_;
  int columns_;
  std::vector<row> rows_;
  std::vector<std::string> drawn_;  // the lines as drawn last; empty once cleared
  size_t drawn_width_ = 0;          // one_line: the width drawn last
};

}  // namespace cli
