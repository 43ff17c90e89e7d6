#include "editor/history.h"

#include <algorithm>
#include <span>

#include "board/program.h"
#include "editor/block_state.h"
#include "editor/edit_state.h"
#include "files/core/file_state.h"

namespace editor {

history_state hist;

namespace history {

namespace {

using board::prog;

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The one replacement that turns from into to: their common start and end
// kept, the middle replaced.
step difference(const std::string& from, const std::string& to) {
  size_t head = 0;
  const size_t most = std::min(from.size(), to.size());
  while (head < most && from[head] == to[head]) ++head;
  size_t tail = 0;
  while (tail < most - head && from[from.size() - 1 - tail] == to[to.size() - 1 - tail]) ++tail;
  step s;
  s.at = static_cast<int>(head);
  s.removed = from.substr(head, from.size() - head - tail);
  s.inserted = to.substr(head, to.size() - head - tail);
  return s;
}

// Drops the oldest steps beyond what is kept; a saved state among them can
// no longer come back.
void keep_within_limits() {
  size_t drop = 0;
  while (hist.steps.size() > 1 && (hist.steps.size() > most_steps || hist.bytes > most_bytes)) {
    hist.bytes -= memory_of(hist.steps.front());
    hist.steps.pop_front();
    ++drop;
  }
  if (drop == 0) return;
  hist.applied -= drop;
  hist.saved_at =
      hist.saved_at >= static_cast<long>(drop) ? hist.saved_at - static_cast<long>(drop) : -1;
}

// Replaces the bytes of take at the step's place by put, and the place by p.
void apply(const step& s, const std::string& take, const std::string& put, const place& p) {
  board::erase_bytes(s.at, static_cast<int>(take.size()));
  board::insert_bytes(s.at, span_of(put));
  prog.adr_text = p.adr_text;
  prog.golova = p.golova;
  prog.curx = p.curx;
  prog.cury = p.cury;
  blk.MarkBlock = p.MarkBlock;
  blk.BegBlock = p.BegBlock;
  blk.EndBlock = p.EndBlock;
  hist.known = content();
  hist.typing = false;
  files::fst.yes_edit = clean() ? 0 : 1;
}

}  // namespace

size_t memory_of(const step& s) {
  // The capacity a string has before it takes memory of its own.
  static const size_t inside = std::string().capacity();
  auto buffer = [](const std::string& b) { return b.capacity() > inside ? b.capacity() + 1 : 0; };
  return sizeof(step) + buffer(s.removed) + buffer(s.inserted);
}

place here() {
  return {prog.adr_text, prog.golova,  prog.curx,   prog.cury,
          blk.MarkBlock, blk.BegBlock, blk.EndBlock};
}

std::string content() {
  const int n = board::length() - (ed.open ? 1 : 0);
  return std::string(prog.text_buf.begin(), prog.text_buf.begin() + std::max(0, n));
}

place before() {
  if (!hist.known) hist.known = content();
  return here();
}

void after(const place& before, bool typed) {
  std::string now = content();
  if (!hist.known) hist.known = now;
  if (now == *hist.known) {
    hist.typing = false;
    return;
  }
  // A character typed right after one typed: the run's step grows, from
  // the program before the run.
  if (typed && hist.typing && hist.applied == hist.steps.size() && hist.applied > 0) {
    step& last = hist.steps.back();
    const place first = last.before;
    hist.bytes -= memory_of(last);
    last = difference(hist.typing_from, now);
    last.before = first;
    last.after = here();
    hist.bytes += memory_of(last);
    hist.known = std::move(now);
    keep_within_limits();
    return;
  }
  // A new step drops the steps undone, and with them a saved state among them.
  for (size_t i = hist.applied; i < hist.steps.size(); ++i) hist.bytes -= memory_of(hist.steps[i]);
  hist.steps.resize(hist.applied);
  if (hist.saved_at > static_cast<long>(hist.applied)) hist.saved_at = -1;
  step s = difference(*hist.known, now);
  s.before = before;
  s.after = here();
  if (typed) hist.typing_from = *hist.known;
  hist.typing = typed;
  hist.bytes += memory_of(s);
  hist.steps.push_back(std::move(s));
  hist.applied = hist.steps.size();
  hist.known = std::move(now);
  keep_within_limits();
}

bool undo() {
  // A change not yet looked at is the step undone first.
  after(before());
  if (hist.applied == 0) return false;
  const step& s = hist.steps[--hist.applied];
  apply(s, s.inserted, s.removed, s.before);
  return true;
}

bool redo() {
  after(before());
  if (hist.applied == hist.steps.size()) return false;
  const step& s = hist.steps[hist.applied++];
  apply(s, s.removed, s.inserted, s.after);
  return true;
}

void reset(bool clean_now) {
  hist = {};
  hist.saved_at = clean_now ? 0 : -1;
}

void saved() {
  hist.saved_at = static_cast<long>(hist.applied);
  hist.typing = false;
  // Changes not yet looked at were saved too: they become a step of their
  // own first, so that the steps still lead to the program as it stands.
  if (hist.known && *hist.known != content()) {
    after(here());
    hist.saved_at = static_cast<long>(hist.applied);
  }
}

bool clean() { return hist.saved_at == static_cast<long>(hist.applied); }

}  // namespace history

}  // namespace editor
