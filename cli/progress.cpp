#include "cli/progress.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "host/l10n.h"
#include "link/drain.h"
#include "link/fd.h"
#include "link/wire.h"

namespace cli {

namespace {

constexpr int bar_cells = 24;
constexpr int redraw_ms = 100;  // the line is drawn at most this often, and when the percent moves

// Seconds as m:ss.
std::string minutes(int64_t s) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return b;
}

// The characters of a UTF-8 line, which the terminal draws a cell each: a
// line in Russian has about twice as many bytes.
size_t characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

progress::progress(std::ostream& out, bool shown, std::string label, size_t total)
    : out_(out), shown_(shown), label_(std::move(label)), total_(total) {}

progress::~progress() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  clear();
}

size_t progress::left_line(size_t handed, int64_t elapsed_ms) {
  if (handed == 0) return 0;
  // The first byte has left one byte time after it was handed over.
  const int64_t gone = elapsed_ms * lnk::ticks_per_ms / lnk::byte_ticks;
  return std::min(handed, static_cast<size_t>(std::max<int64_t>(gone, 0)));
}

void progress::tick() {
  std::unique_lock<std::mutex> l(m_);
  while (!stopping_) {
    const int64_t now = lnk::real_ms();
    draw(left_line(handed_, now - start_ms_), now, false);
    stop_cv_.wait_for(l, std::chrono::milliseconds(redraw_ms), [this] { return stopping_; });
  }
}

std::string progress::line(const std::string& label, size_t bytes, size_t total,
                           int64_t elapsed_ms) {
  char b[160];
  if (total == 0) {
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(elapsed_ms) / 1000);
    return l10n::fill(
        l10n::tr_n("{1}: {2} byte received, {3} s", "{1}: {2} bytes received, {3} s", bytes),
        {label, std::to_string(bytes), b});
  }
  bytes = std::min(bytes, total);
  const int cells = static_cast<int>(bytes * bar_cells / total);
  const int percent = static_cast<int>(bytes * 100 / total);
  // The bytes still to go at 9600 baud, rounded up to whole seconds.
  const int64_t left_s =
      (static_cast<int64_t>(total - bytes) * lnk::wire::byte_us + 999999) / 1000000;
  std::snprintf(b, sizeof b, "%3d", percent);
  // TRANSLATORS: {1} the board, {2} the bar, {3}/{4} the bytes gone and all
  // of them, {5} the percent, {6} the time left (minutes:seconds).
  return l10n::fill(l10n::tr("{1} [{2}] {3}/{4} bytes {5} % {6} left"),
                    {label,
                     std::string(static_cast<size_t>(cells), '#') +
                         std::string(static_cast<size_t>(bar_cells - cells), '.'),
                     std::to_string(bytes), std::to_string(total), b, minutes(left_s)});
}

void progress::update(size_t bytes, int64_t at_ms) {
  if (!shown_) return;
  std::lock_guard<std::mutex> l(m_);
  if (start_ms_ < 0) start_ms_ = at_ms;
  if (total_ == 0) {
    draw(bytes, at_ms, false);
    return;
  }
  handed_ = bytes;
  if (!ticker_.joinable()) {
    // The ticker takes no signal: they stay the main thread's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    ticker_ = std::thread([this] { tick(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

void progress::finish() {
  if (!shown_ || total_ == 0) return;
  std::lock_guard<std::mutex> l(m_);
  draw(total_, lnk::real_ms(), true);
}

void progress::draw(size_t bytes, int64_t at_ms, bool last) {
  if (start_ms_ < 0) start_ms_ = at_ms;
  const int percent = total_ ? static_cast<int>(std::min(bytes, total_) * 100 / total_) : -1;
  if (drawn_ms_ >= 0 && at_ms - drawn_ms_ < redraw_ms && percent == drawn_percent_ && !last) return;
  const std::string l = line(label_, bytes, total_, at_ms - start_ms_);
  // Spaces over what a longer line before left.
  const size_t width = characters(l);
  const size_t pad = drawn_width_ > width ? drawn_width_ - width : 0;
  out_ << '\r' << l << std::string(pad, ' ') << std::flush;
  drawn_width_ = width;
  drawn_ms_ = at_ms;
  drawn_percent_ = percent;
}

void progress::clear() {
  std::lock_guard<std::mutex> l(m_);
  if (!shown_ || drawn_width_ == 0) return;
  out_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
  drawn_width_ = 0;
  drawn_ms_ = -1;
  drawn_percent_ = -1;
}

progress_rows::form progress_rows::form_for(size_t n, int rows, const char* term) {
  // A terminal that cannot move its cursor says so by its name.
  if (!term || !*term || std::string_view(term) == "dumb") return form::one_line;
  // The lines and, below them, the line the cursor stands on.
  if (rows > 0 && n + 1 > static_cast<size_t>(rows)) return form::one_line;
  return form::lines;
}

progress_rows::progress_rows(std::ostream& out, form f, std::vector<std::string> labels,
                             size_t total, int columns)
    : out_(out), form_(f), total_(total), columns_(columns) {
  for (std::string& l : labels) {
    row r;
    r.label = std::move(l);
    rows_.push_back(std::move(r));
  }
  {
    std::lock_guard<std::mutex> l(m_);
    draw(lnk::real_ms());
  }
  // The ticker takes no signal: they stay the main thread's.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    // No thread to draw: the lines stay as first drawn until cleared.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

progress_rows::~progress_rows() { clear(); }

void progress_rows::tick() {
  std::unique_lock<std::mutex> l(m_);
  while (!stopping_) {
    stop_cv_.wait_for(l, std::chrono::milliseconds(redraw_ms), [this] { return stopping_; });
    if (!stopping_) draw(lnk::real_ms());
  }
}

void progress_rows::update(size_t i, size_t bytes, int64_t at_ms) {
  std::lock_guard<std::mutex> l(m_);
  row& r = rows_.at(i);
  if (r.first_ms < 0) r.first_ms = at_ms;
  r.bytes = bytes;
}

void progress_rows::finish(size_t i) {
  std::lock_guard<std::mutex> l(m_);
  rows_.at(i).full = true;
}

void progress_rows::read_back(size_t i) {
  std::lock_guard<std::mutex> l(m_);
  row& r = rows_.at(i);
  r.reading = true;
  r.bytes = 0;
  r.first_ms = -1;
}

void progress_rows::end(size_t i, std::string told, bool failed) {
  std::lock_guard<std::mutex> l(m_);
  row& r = rows_.at(i);
  r.told = std::move(told);
  r.failed = failed;
}

std::string progress_rows::text(const row& r, int64_t now) const {
  if (!r.told.empty()) return r.told;
  const int64_t elapsed = r.first_ms < 0 ? 0 : now - r.first_ms;
  if (r.reading)
    return progress::line(l10n::fill(l10n::tr("{1} read back"), {r.label}), r.bytes, 0, elapsed);
  if (total_ == 0) return r.label;  // the empty program: its one zero byte
  const size_t gone = r.full ? total_ : progress::left_line(r.bytes, elapsed);
  return progress::line(r.label, gone, total_, elapsed);
}

std::string progress_rows::summary(size_t boards, size_t done, size_t failed, size_t written,
                                   size_t to_write) {
  const size_t ended = done + failed;
  // With nothing to write (the empty program), the boards that ended tell it.
  const size_t part = to_write ? std::min(written, to_write) : ended;
  const size_t whole = to_write ? to_write : std::max<size_t>(boards, 1);
  const int cells = static_cast<int>(part * bar_cells / whole);
  char b[16];
  std::snprintf(b, sizeof b, "%3d", static_cast<int>(part * 100 / whole));
  // TRANSLATORS: {1} the boards, {2} the bar, {3} the percent written, then
  // the boards done, failed and under way.
  return l10n::fill(
      l10n::tr("{1} boards [{2}] {3} % written, {4} done, {5} failed, {6} under way"),
      {std::to_string(boards),
       std::string(static_cast<size_t>(cells), '#') +
           std::string(static_cast<size_t>(bar_cells - cells), '.'),
       b, std::to_string(done), std::to_string(failed), std::to_string(boards - ended)});
}

std::string progress_rows::fitted(const std::string& text, int columns) {
  if (columns <= 0) return text;
  const size_t most = static_cast<size_t>(std::max(columns - 1, 0));
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // A byte 10xxxxxx goes on the character before it.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (chars == most) return text.substr(0, at);
    ++chars;
  }
  return text;
}

void progress_rows::draw(int64_t now) {
  std::vector<std::string> lines;
  if (form_ == form::lines) {
    for (const row& r : rows_) lines.push_back(fitted(text(r, now), columns_));
  } else {
    size_t done = 0, failed = 0, written = 0;
    for (const row& r : rows_) {
      if (!r.told.empty()) (r.failed ? failed : done) += 1;
      const bool whole = !r.told.empty() || r.reading || r.full;
      written += whole ? total_
                       : std::min(total_, progress::left_line(
                                              r.bytes, r.first_ms < 0 ? 0 : now - r.first_ms));
    }
    lines.push_back(
        fitted(summary(rows_.size(), done, failed, written, total_ * rows_.size()), columns_));
  }
  if (lines == drawn_) return;
  if (form_ == form::lines) {
    // Up over the lines drawn before, each drawn anew and the rest of it erased.
    if (!drawn_.empty()) out_ << "\x1b[" << drawn_.size() << 'A';
    for (const std::string& l : lines) out_ << '\r' << l << "\x1b[K\n";
  } else {
    // Spaces over what a longer line before left: no terminal control needed.
    const std::string& l = lines.front();
    const size_t pad = drawn_width_ > l.size() ? drawn_width_ - l.size() : 0;
    out_ << '\r' << l << std::string(pad, ' ');
    drawn_width_ = l.size();
  }
  out_ << std::flush;
  drawn_ = std::move(lines);
}

void progress_rows::clear() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard<std::mutex> l(m_);
  if (drawn_.empty()) return;
  if (form_ == form::lines)
    out_ << "\x1b[" << drawn_.size() << "A\r\x1b[J";
  else
    out_ << '\r' << std::string(drawn_width_, ' ') << '\r';
  out_ << std::flush;
  drawn_.clear();
  drawn_width_ = 0;
}

}  // namespace cli
