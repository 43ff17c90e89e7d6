#include "gfx/gif.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace gfx {

namespace {

constexpr int64_t min_delay_cs = 2;
constexpr int64_t max_delay_cs = 65535;  // a GIF delay is 16 bits
constexpr int64_t long_part_cs = 60000;  // the pieces a longer stand is cut into
constexpr size_t write_bytes = 1 << 16;  // bytes gathered before a write
constexpr size_t jobs_per_worker = 4;    // pictures waiting or in work, at most
// Smaller pictures are encoded sooner than handed to another thread.
constexpr int worker_pixels = 16384;

void put16(std::vector<uint8_t>& out, int64_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

void put(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// The processors the process may run on: those of its affinity (taskset, a
// container's share), which may be fewer than the machine has.
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The rectangle where a picture of w x h pixels differs from the one before
// (none: the whole), inclusive; a single pixel when it does not differ.
struct change_box {
  int left, top, right, bottom;
  int64_t pixels() const { return int64_t{right - left + 1} * (bottom - top + 1); }
};
change_box changed(const uint8_t* px, const uint8_t* before, int w, int h) {
  change_box r{0, 0, w - 1, h - 1};
  if (!before) return r;
  auto row_same = [&](int y) { return std::memcmp(px + y * w, before + y * w, w) == 0; };
  while (r.top < h && row_same(r.top)) ++r.top;
  if (r.top == h) return {0, 0, 0, 0};
  while (row_same(r.bottom)) --r.bottom;
  r.left = w - 1, r.right = 0;
  for (int y = r.top; y <= r.bottom; ++y) {
    const uint8_t* a = px + y * w;
    const uint8_t* b = before + y * w;
    int left = 0, right = w - 1;
    while (left < r.left && a[left] == b[left]) ++left;
    while (right > r.right && a[right] == b[right]) --right;
    r.left = std::min(r.left, left), r.right = std::max(r.right, right);
  }
  return r;
}

// A picture of w x h pixels standing delay_cs as one or more frames: the
// rectangle r where it differs from the picture before, left in place for
// the next frame to draw over; a stand too long for one delay goes on in
// frames of one pixel that changes nothing.
void frames_of(gif_encoder& enc, const uint8_t* px, change_box r, int w, int64_t delay_cs,
               const gif_colours& colours, std::vector<uint8_t>& out) {
  for (; delay_cs > 0; r = {0, 0, 0, 0}) {
    const int64_t d = delay_cs > max_delay_cs ? long_part_cs : delay_cs;
    delay_cs -= d;
    // The graphic control block: left in place, no transparency, d cs.
    out.insert(out.end(), {0x21, 0xF9, 4, 0x04});
    put16(out, d);
    out.insert(out.end(), {0, 0});
    enc.image(out, px + r.top * w + r.left, w, r.left, r.top, r.right - r.left + 1,
              r.bottom - r.top + 1, colours);
  }
}

}  // namespace

// Pictures wait in jobs in the order of the file; each worker takes the
// first one nobody has taken and encodes it with an encoder of its own; the
// caller writes the frames of the first ones as they are done. A wake-up
// costs the caller more than a frame of a few thousand pixels: the workers
// are woken once there are as many pictures as workers waiting, or when the
// caller itself waits.
struct gif_recorder::crew {
  struct job {
    pixels px;
    change_box r;  // where it differs from the picture before
    int64_t delay_cs;
    bool taken = false, done = false;
    std::vector<uint8_t> bytes;  // its frames
  };

  std::mutex m;
  std::condition_variable work, done;
  std::deque<job> jobs;
  size_t untaken = 0;    // jobs no worker has taken
  bool waiting = false;  // the caller waits for the first job to be done
  bool stop = false;
  std::vector<std::thread> threads;

  ~crew() {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
  }

  // A job for the workers, or one the caller has done.
  void push(job&& j) {
    std::lock_guard lock(m);
    const bool work_now = !j.taken && ++untaken >= threads.size();
    jobs.push_back(std::move(j));
    if (work_now) work.notify_all();
  }

  void run(const gif_recorder& r) {
    gif_encoder enc;
    std::unique_lock lock(m);
    for (;;) {
      auto free = std::find_if(jobs.begin(), jobs.end(), [](const job& j) { return !j.taken; });
      if (free == jobs.end()) {
        if (stop) return;
        work.wait(lock);
        continue;
      }
      job& j = *free;  // stays in place while the deque grows at the back
      j.taken = true;
      --untaken;
      lock.unlock();
      frames_of(enc, j.px.get(), j.r, r.w_, j.delay_cs, r.colours_, j.bytes);
      lock.lock();
      j.done = true;
      if (waiting && &j == &jobs.front()) done.notify_one();
    }
  }
};

gif_recorder::gif_recorder(const std::string& path, const gif_view& v, int workers)
    : gif_recorder(host::output_file(path), v, workers) {}

gif_recorder::gif_recorder(host::unique_fd fd, const gif_view& v, int workers)
    : gif_recorder(host::output_file(std::move(fd)), v, workers) {}

gif_recorder::gif_recorder(host::output_file out, const gif_view& v, int workers)
    : picture_(v),
      w_(picture_.width()),
      h_(picture_.height()),
      colours_(vga_colours()),
      out_file_(std::move(out)) {
  result_ = out_file_.result();
  if (!result_) return;
  // The header, the screen with the VGA palette as its global table (8 bits
  // of colour resolution), and the loop for ever (NETSCAPE2.0, count 0).
  put(out_, "GIF89a");
  put16(out_, w_);
  put16(out_, h_);
  out_.insert(out_.end(), {0xF7, 0, 0});
  out_.insert(out_.end(), colours_.begin(), colours_.end());
  out_.insert(out_.end(), {0x21, 0xFF, 11});
  put(out_, "NETSCAPE2.0");
  out_.insert(out_.end(), {3, 1, 0, 0, 0});

  const bool later = workers < 0;
  if (later)
    workers = w_ * h_ < worker_pixels ? 0 : std::min(most_workers, usable_processors() - 1);
  // The buffers the pictures can take at most: the last taken, those held
  // and shown, and those of the workers' jobs; a buffer given back never
  // makes the pool grow.
  spare_.reserve(5 + jobs_per_worker * std::max(0, workers));
  if (later)
    later_workers_ = workers;
  else
    start_workers(workers);
}

void gif_recorder::start_workers(int workers) {
  later_workers_ = 0;
  if (workers <= 0) return;
  crew_ = std::make_unique<crew>();
  crew* c = crew_.get();
  // The workers take no signal: those the program handles (the rescue of
  // the work on a hang-up or a termination) reach the threads that wait
  // for them. A thread starts with the mask of the one that makes it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    for (int i = 0; i < workers; ++i) c->threads.emplace_back([c, this] { c->run(*this); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those there are do the work, or the
    // caller when there are none.
    if (crew_->threads.empty()) crew_.reset();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

gif_recorder::~gif_recorder() = default;

bool gif_recorder::same(const pixels& a, const uint8_t* b) const {
  return std::memcmp(a.get(), b, static_cast<size_t>(w_) * h_) == 0;
}

void gif_recorder::add(const Frame& frame, int64_t t_ms) {
  if (finished_ || !result_) return;
  if (!taken_) {
    // A buffer of the pool, which it goes back to when the last holder of
    // the picture lets it go; that is always the caller, as the workers
    // hold none.
    std::unique_ptr<uint8_t[]> b;
    if (spare_.empty()) {
      b = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(w_) * h_);
    } else {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    taken_ =
        std::shared_ptr<uint8_t[]>(b.release(), [this](uint8_t* p) { spare_.emplace_back(p); });
  }
  uint8_t* px = taken_.get();
  picture_.paint(frame, px);

  if (!started_) {
    started_ = true;
    t0_ = t_ms;
    held_.push_back({std::move(taken_), 0});
    return;
  }
  if (same(held_.back().px, px)) return;
  int64_t start = std::max(cs(t_ms), held_.back().start_cs);
  if (start - held_.back().start_cs < min_delay_cs) {
    // Too short: the last picture's time goes to this one.
    start = held_.back().start_cs;
    held_.pop_back();
    if (!held_.empty() && same(held_.back().px, px)) return;
  }
  held_.push_back({std::move(taken_), start});
  while (held_.size() > 2) {
    encode(held_[0], held_[1].start_cs - held_[0].start_cs);
    held_.pop_front();
  }
}

// The picture p standing delay_cs, after the one shown before it: handed to
// the workers when it differs in many pixels, else encoded here, where it
// waits for those before it.
void gif_recorder::encode(const picture& p, int64_t delay_cs) {
  const change_box r = changed(p.px.get(), shown_.get(), w_, h_);
  shown_ = p.px;
  if (later_workers_ > 0 && r.pixels() >= worker_pixels && ++big_pictures_ > workers_after)
    start_workers(later_workers_);
  if (!crew_) {
    frames_of(encoder_, p.px.get(), r, w_, delay_cs, colours_, out_);
  } else if (r.pixels() >= worker_pixels) {
    crew_->push({p.px, r, delay_cs, false, false, {}});
  } else {
    std::vector<uint8_t> bytes;
    frames_of(encoder_, p.px.get(), r, w_, delay_cs, colours_, bytes);
    crew_->push({nullptr, r, delay_cs, true, true, std::move(bytes)});
  }
  collect(false);
}

// The frames the workers have done, from the first on, into out_; all of
// them when all is set, else waiting only while too many are left.
void gif_recorder::collect(bool all) {
  if (crew_) {
    std::unique_lock lock(crew_->m);
    auto& jobs = crew_->jobs;
    const size_t most = all ? 0 : jobs_per_worker * crew_->threads.size();
    for (;;) {
      while (!jobs.empty() && jobs.front().done) {
        out_.insert(out_.end(), jobs.front().bytes.begin(), jobs.front().bytes.end());
        jobs.pop_front();
      }
      if (jobs.size() <= most) break;
      auto free =
          std::find_if(jobs.begin(), jobs.end(), [](const crew::job& j) { return !j.taken; });
      if (free != jobs.end()) {
        // Rather than wait, the caller encodes the first job nobody has
        // taken, as a worker would: a worker that is slow to come (the
        // machine busy, or fewer processors free than workers) holds the
        // recording up no more than the caller alone would be.
        crew_->work.notify_all();
        crew::job& j = *free;  // stays in place: only the caller adds or removes jobs
        j.taken = true;
        --crew_->untaken;
        lock.unlock();
        frames_of(encoder_, j.px.get(), j.r, w_, j.delay_cs, colours_, j.bytes);
        lock.lock();
        j.done = true;
        continue;
      }
      crew_->waiting = true;
      crew_->done.wait(lock);
      crew_->waiting = false;
    }
  }
  if (out_.size() >= write_bytes) flush();
}

void gif_recorder::flush() {
  if (result_ && !out_.empty()) result_ = out_file_.write(out_);
  out_.clear();
}

bool gif_recorder::finish(int64_t end_ms) {
  if (finished_) return false;
  finished_ = true;
  for (size_t i = 0; i < held_.size(); ++i) {
    const int64_t until = i + 1 < held_.size()
                              ? held_[i + 1].start_cs
                              : std::max(cs(end_ms), held_[i].start_cs) + final_ms / 10;
    encode(held_[i], until - held_[i].start_cs);
  }
  held_.clear();
  collect(true);
  crew_.reset();
  out_.push_back(';');
  flush();
  // A GIF of no picture is no GIF: no file is made of it.
  if (started_ && result_)
    result_ = out_file_.commit();
  else
    out_file_.discard();
  return started_ && result_;
}

}  // namespace gfx
