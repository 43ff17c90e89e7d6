#include "cli/progress.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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
    std::snprintf(b, sizeof b, "%s: %zu byte%s received, %.1f s", label.c_str(), bytes,
                  bytes == 1 ? "" : "s", static_cast<double>(elapsed_ms) / 1000);
    return b;
  }
  bytes = std::min(bytes, total);
  const int cells = static_cast<int>(bytes * bar_cells / total);
  const int percent = static_cast<int>(bytes * 100 / total);
  // The bytes still to go at 9600 baud, rounded up to whole seconds.
  const int64_t left_s =
      (static_cast<int64_t>(total - bytes) * lnk::wire::byte_us + 999999) / 1000000;
  std::snprintf(b, sizeof b, "%s [%s%s] %zu/%zu bytes %3d %% %s left", label.c_str(),
                std::string(static_cast<size_t>(cells), '#').c_str(),
                std::string(static_cast<size_t>(bar_cells - cells), '.').c_str(), bytes, total,
                percent, minutes(left_s).c_str());
  return b;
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
  const size_t pad = drawn_width_ > l.size() ? drawn_width_ - l.size() : 0;
  out_ << '\r' << l << std::string(pad, ' ') << std::flush;
  drawn_width_ = l.size();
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

}  // namespace cli
