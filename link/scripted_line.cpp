/*
 * Plays a serial line from a script in memory, timed by the host clock. The board's bytes wait in
 * one queue sorted by arrival time; handing over a byte may add a scripted reply to it, and
 * reading takes from its front, moving the clock on as needed. Sending, reading and draining first
 * check that the line is open and not yet gone, and report a loss with its error text and number
 * set.
 */
#include "link/scripted_line.h"

#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace lnk {

void ScriptedLine::arrive(int64_t at_ms, const std::vector<uint8_t>& bytes) {
  // Bytes of equal time keep the order of the calls: with 10, 20, 20 queued, new ones for 20 go
  // last and ones for 15 go second.
  auto pos = std::upper_bound(incoming_.begin(), incoming_.end(), at_ms,
                              [](int64_t t, const timed& b) { return t < b.at_ms; });
  std::vector<timed> add;
  for (uint8_t b : bytes) add.push_back({at_ms, b});
  incoming_.insert(pos, add.begin(), add.end());
}

void ScriptedLine::reply_after(size_t n, int delay_ms, const std::vector<uint8_t>& bytes) {
  replies_.push_back({n, delay_ms, bytes});
}

bool ScriptedLine::gone() const { return lost_at >= 0 && host::current().now_ms() >= lost_at; }

io ScriptedLine::lose() {
  errno_ = lost_errno;
  error_ = lost_errno ? std::strerror(lost_errno) : "it hung up";
  return io::lost;
}

bool ScriptedLine::open(const std::string& device) {
  // Opening an open line counts as a close, and a failed open leaves it closed.
  close();
  if (!can_open) {
    errno_ = open_errno;
    error_ = device + ": " + std::strerror(open_errno);
    return false;
  }
  opened.push_back(device);
  open_ = true;
  pace_ = {};
  return true;
}

void ScriptedLine::close() {
  if (open_) ++closes;
  open_ = false;
}

io ScriptedLine::put(uint8_t b, int64_t) {
  if (!open_ || gone()) return lose();
  const int64_t now = host::current().now_ms();
  sent.push_back(b);
  sent_at.push_back(now);
  pace_.handed(now * ticks_per_ms);
  for (auto it = replies_.begin(); it != replies_.end();) {
    // The count runs on across reopening, as neither open nor close clears sent.
    if (it->n == sent.size()) {
      arrive(now + it->delay_ms, it->bytes);
      it = replies_.erase(it);
    } else {
      ++it;
    }
  }
  return io::ok;
}

rx ScriptedLine::get(int64_t deadline_ms) {
  host::Host& h = host::current();
  auto lost = [&] {
    lose();
    return rx{io::lost, 0};
  };
  if (!open_ || gone()) return lost();
  const int64_t now = h.now_ms();
  // A deadline already past still yields a byte that has arrived.
  const int64_t until = std::max(now, deadline_ms);
  // On a tie the loss wins: with lost_at 50, a byte due at 50 is never read, one due at 40 still
  // is if asked for before 50.
  if (lost_at >= 0 && lost_at <= until &&
      (incoming_.empty() || incoming_.front().at_ms >= lost_at)) {
    h.sleep_until(lost_at);
    return lost();
  }
  if (incoming_.empty() || incoming_.front().at_ms > until) {
    h.sleep_until(until);
    return {io::timeout, 0};
  }
  h.sleep_until(incoming_.front().at_ms);
  rx r{io::ok, incoming_.front().byte};
  incoming_.pop_front();
  return r;
}

void ScriptedLine::wait_until(int64_t t_ms) { host::current().sleep_until(t_ms); }

io ScriptedLine::drain(int64_t deadline_ms) {
  ++drains;
  host::Host& h = host::current();
  if (!open_ || gone()) return lose();
  // As on a pseudo-terminal, a hang-up while the bytes' time passes says
  // nothing of them: the other end may have taken them.
  const int64_t end = ceil_ms(drain_end(pace_, rule_of(line_kind::pty), 0));
  // The pace is kept on a timeout, so a later drain still waits for the same bytes.
  if (end > deadline_ms) {
    h.sleep_until(deadline_ms);
    return io::timeout;
  }
  h.sleep_until(end);
  pace_.emptied();
  drained_at.push_back(h.now_ms());
  return io::ok;
}

}  // namespace lnk
