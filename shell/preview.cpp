#include "shell/preview.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "gfx/kit.h"
#include "host/file_io.h"
#include "host/keys.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "shell/render.h"
#include "ui/layout.h"

namespace shell {

namespace {

// The files of the program, watched through the directories they stand in:
// an editor that saves by writing a new file and renaming it over the old
// one replaces the file, and a watch on the file itself would see nothing
// more after the first save.
class file_watch {
 public:
  bool start(std::string& error) {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd_) return true;
    error = l10n::fill(l10n::tr("Cannot watch the program's file: {1}."), {std::strerror(errno)});
    return false;
  }

  // Watches files as well; false, with error, when the directory of the
  // first cannot be watched (the others' are watched where they can be).
  bool add(const std::vector<std::string>& files, std::string& error) {
    for (size_t i = 0; i < files.size(); ++i) {
      std::error_code ec;
      std::filesystem::path p = std::filesystem::absolute(files[i], ec).lexically_normal();
      if (ec || !p.has_filename()) continue;
      const std::string dir = p.parent_path().string();
      const int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
      if (wd < 0) {
        if (i > 0) continue;
        error = l10n::fill(l10n::tr("Cannot watch {1}: {2}."),
                           {host::shown_name(dir), std::strerror(errno)});
        return false;
      }
      dirs_[wd] = dir;
      names_.insert({dir, p.filename().string()});
    }
    return true;
  }

  int fd() const { return fd_.get(); }

  // Reads what has come; true when one of the files was written and
  // closed, or another file renamed to its name.
  bool saved() {
    bool any = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return any;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // Events lost: a save may be among them.
        if (e->mask & IN_Q_OVERFLOW) any = true;
        const auto dir = dirs_.find(e->wd);
        if (dir != dirs_.end() && e->len > 0 && names_.count({dir->second, e->name}) > 0)
          any = true;
      }
    }
  }

 private:
  host::unique_fd fd_;
  std::map<int, std::string> dirs_;                      // by watch descriptor
  std::set<std::pair<std::string, std::string>> names_;  // directory and name of each file
};

// What comes after the run of the player now playing.
enum class then {
  loop = 0,  // the run goes on; at its end it starts again
  again,     // start again at once: Home, or a save
  end,       // the preview ends: Esc or the window's close
};

// The host the player runs on during the preview, standing on the window.
// Its clock is the window's from the start of the run, less the time
// paused. Once the run is to stop (then is not loop), every wait ends at
// once, nothing is shown, and the player is handed F5, its stop key, at
// its next item: the rest of an effect is only drawn in memory.
class play_host final : public host::Host {
 public:
  play_host(host::Host& w, const preview_options& o, file_watch* files, preview_load& now,
            std::ostream& err)
      : w_(w), o_(o), files_(files), now_(now), err_(err) {}

  then next = then::loop;

  // A run begins: the clock at 0, playing.
  void begin() {
    next = then::loop;
    paused_ = false;
    base_ = w_.now_ms();
  }

  int cpu_class() override { return w_.cpu_class(); }
  int video_family() override { return w_.video_family(); }
  int video_memory_kb() override { return w_.video_memory_kb(); }
  bool open_screen() override { return true; }
  void close_screen() override {}

  // Only a frame whose board window differs from the one shown last goes
  // on to the window.
  void present(const gfx::Frame& frame) override {
    if (next != then::loop) return;
    const app::area& b = app::layout::board_window;
    bool same = shown_ && frame.pal == last_->pal;
    for (int y = b.y1; same && y <= b.y2; ++y) {
      const size_t at = static_cast<size_t>(y) * gfx::screen_w + b.x1;
      same = std::equal(frame.px.begin() + at, frame.px.begin() + at + (b.x2 - b.x1 + 1),
                        last_->px.begin() + at);
    }
    if (same) return;
    *last_ = frame;
    shown_ = true;
    w_.present(frame);
  }
  void click() override {}

  bool key_waiting() override { return next != then::loop; }
  int take_key() override {
    while (next == then::loop) look(paused_ ? w_.now_ms() + o_.pause_look_ms : w_.now_ms() + 1000);
    return key::f5;
  }
  void drop_typeahead() override {}

  int64_t now_ms() override { return (paused_ ? paused_at_ : w_.now_ms()) - base_; }
  void sleep_until(int64_t t_ms) override {
    while (next == then::loop) {
      const int64_t due = base_ + t_ms;
      if (!paused_ && w_.now_ms() >= due) return;
      look(paused_ ? w_.now_ms() + o_.pause_look_ms : due);
    }
  }
  int64_t wall_ms() override { return w_.wall_ms(); }

  std::string clipboard() override { return {}; }
  void set_clipboard(const std::string&) override {}

 private:
  // The keys typed; when there were none, one wait on the window until
  // until_ms (or a key, or a save, on a window of real time), then what
  // came. The caller looks again at what to wait for.
  void look(int64_t until_ms) {
    if (keys()) return;
    pollfd p{files_ ? files_->fd() : -1, POLLIN, 0};
    const int ready = w_.wait_on(&p, 1, until_ms);
    if (ready > 0 && (p.revents & POLLIN) && files_->saved()) reload();
    keys();
  }

  // Takes the keys typed; whether there were any.
  bool keys() {
    bool any = false;
    while (next != then::end && w_.key_waiting()) {
      any = true;
      const int k = w_.take_key();
      w_.drop_typeahead();
      if (k == ' ' && next == then::loop) {
        if (paused_)
          base_ += w_.now_ms() - paused_at_;
        else
          paused_at_ = w_.now_ms();
        paused_ = !paused_;
      } else if (k == key::home) {
        next = then::again;
      } else if (k == key::esc || k == key::close) {
        next = then::end;
      }
    }
    return any;
  }

  void reload() {
    preview_load l = o_.load();
    if (!l.error.empty()) {
      if (l.error != told_)
        err_ << l10n::fill(l10n::tr("tablo preview: {1} (the last good program plays on)"),
                           {l.error})
             << "\n";
      told_ = l.error;
      return;
    }
    std::string error;
    if (!files_->add(l.files, error)) err_ << "tablo preview: " << error << "\n";
    now_ = std::move(l);
    told_.clear();
    if (next == then::loop) next = then::again;
  }

  host::Host& w_;
  const preview_options& o_;
  file_watch* files_;  // none without --watch
  preview_load& now_;  // the program playing
  std::ostream& err_;
  int64_t base_ = 0;       // the window's clock at time 0 of the run, the pauses added
  bool paused_ = false;    // Space stopped the clock
  int64_t paused_at_ = 0;  // the window's clock when it did
  std::unique_ptr<gfx::Frame> last_ = std::make_unique<gfx::Frame>();  // the frame shown last
  bool shown_ = false;
  std::string told_;  // the error of the last save that did not load, told
};

}  // namespace

bool preview(host::Host& window, const preview_load& first, const preview_options& o,
             std::ostream& err, std::string& error) {
  file_watch files;
  if (o.watch && (!files.start(error) || !files.add(first.files, error))) return false;
  preview_load now = first;
  play_host p(window, o, o.watch ? &files : nullptr, now, err);
  // The host before comes back however the preview ends.
  struct current_back {
    host::Host* before = host::current_or_null();
    ~current_back() { host::set_current(before); }
  } back;
  host::set_current(&p);
  do {
    p.begin();
    set_up_play(now.program);
    play_set_up();
  } while (p.next != then::end);
  return true;
}

}  // namespace shell
