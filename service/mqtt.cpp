/*
 * Carries the boards' commands and states over an MQTT broker. One network thread connects, runs
 * the library's loop and receives commands in its callbacks; a command is built there and put in
 * its board's slot, and a thread of that board, started on demand, carries it out through the
 * doors and publishes the states again. The boards, the payloads last sent and the reasons of a
 * failure are shared under lock_, which is not held during a board's exchange. start() must
 * succeed before anything is published, and stop() joins the threads before it destroys the client
 * they use.
 */
#include "service/mqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "board/program.h"
#include "fields/fields.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "link/settings.h"
#include "service/http.h"
#include "service/mqtt_payloads.h"
#include "service/state_file.h"

namespace service {

namespace {

namespace mq = service::mqtt;

// The most bytes of a readable text sent to set or urgent, as the API's.
constexpr size_t most_text = most_text_body;

// The library's set-up belongs to the whole process, so it runs once however many doors are
// started.
std::once_flag library_once;

// The directory part of a path: "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt", without a
// slash, gives "".
std::string dir_or_empty(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The library's words without their full stop (they go inside a line), a
// TLS failure with OpenSSL's reason (a certificate that does not verify).
std::string without_stop(std::string w) {
  while (!w.empty() && (w.back() == '.' || w.back() == ' ')) w.pop_back();
  return w;
}

// For MOSQ_ERR_ERRNO the reason is in errno, so call this right after the call that failed, before
// another can change it.
std::string words_of(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return without_stop(mosquitto_strerror(rc));
}

}  // namespace

// A command built and waiting for its board's thread.
struct mqtt_door::command_ {
  // The commands set, message and select all end as a put; they differ only in how the program is
  // built and in what is remembered once it is written.
  enum class kind { put, urgent, back } k = kind::put;
  // Left empty for back, which needs no program.
  bytes program;
  int64_t seconds = 0;
  std::optional<std::string> message;   // a Message entity's text: the state's once written
  std::optional<std::string> selected;  // a select's option: the state's once written
};

// Its changing fields are guarded by lock_. The entry is held by pointer and its thread keeps a
// reference to it, so it must stay in place until that thread is joined.
struct mqtt_door::board {
  std::string name;  // as the settings name it: its slug
  lnk::board_plan plan;
  std::vector<std::string> options;  // the select's
  std::string templ = "{=message}";  // the Message entity's template
  // The command not yet started, which the newest replaces; the thread
  // that carries them out, started with the first.
  std::optional<command_> slot;
  // Waited on with lock_; told of a new command in the slot and of stopping.
  std::condition_variable wake;
  std::thread worker;
  std::string last_message;  // the Message entity's last text written
  std::string selected;      // the select's option written last; "" once another command is
};

mqtt_door::mqtt_door(doors& d, mqtt_options o) : d_(d), o_(std::move(o)) {
  if (!o_.wall_ms) o_.wall_ms = host::real_wall_ms;
}

// The threads use this object, so they have to be joined before its members go.
mqtt_door::~mqtt_door() { stop(); }

void mqtt_door::say(priority p, const std::string& line) {
  tell(o_.log, o_.journal, o_.wall_ms(), p, "MQTT: " + line);
}

// Returns true at once if already started. A failure leaves m_ null, so that start may be called
// again and stop() has nothing to do.
bool mqtt_door::start(std::string& why) {
  if (m_) return true;
  if (!lnk::mqtt_safe(o_.s, why)) return false;
  // The caller's host, which the network thread and each board's thread set as their current one
  // before they do anything else.
  host_ = host::current_or_null();
  client_id_ = o_.s.client_id;
  if (client_id_.empty()) {
    // Zeroed, with one byte less offered to gethostname, so that the name ends in a zero even when
    // it is cut short.
    char name[256] = {};
    (void)::gethostname(name, sizeof name - 1);
    client_id_ = std::string("tablo-") + name;
  }
  std::call_once(library_once, [] { mosquitto_lib_init(); });
  // A clean session: the broker keeps no subscriptions for us between connections. The last
  // argument comes back as self in each callback.
  m_ = mosquitto_new(client_id_.c_str(), true, this);
  if (!m_) {
    why = l10n::fill(l10n::tr("cannot make an MQTT client: {1}"), {std::strerror(errno)});
    return false;
  }
  const std::string status = mq::status_topic(o_.s.prefix);
  // The loop is run by a thread of ours rather than the library's own, while other threads
  // publish; the library has to be told so to guard its state.
  int rc = mosquitto_threaded_set(m_, true);
  if (rc == MOSQ_ERR_SUCCESS && !o_.s.user.empty())
    rc = mosquitto_username_pw_set(m_, o_.s.user.c_str(),
                                   o_.password.empty() ? nullptr : o_.password.c_str());
  // The will has to be set before connecting. The broker publishes it, retained, when the
  // connection ends without a goodbye; 7 is the length of "offline".
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_will_set(m_, status.c_str(), 7, "offline", 1, true);
  if (rc == MOSQ_ERR_SUCCESS && o_.s.tls) {
    // Either the settings' own CA file or the system's directory of certificates, not both.
    const bool ca = !o_.s.ca_file.empty();
    rc = mosquitto_tls_set(m_, ca ? o_.s.ca_file.c_str() : nullptr, ca ? nullptr : "/etc/ssl/certs",
                           nullptr, nullptr, nullptr);
    // The 1 demands that the broker's certificate verifies; the nulls leave the TLS version and
    // the ciphers at the library's defaults.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m_, 1, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    why = l10n::fill(l10n::tr("the MQTT client cannot be set up: {1}"), {words_of(rc)});
    mosquitto_destroy(m_);
    m_ = nullptr;
    return false;
  }
  mosquitto_connect_callback_set(m_, connect_cb);
  mosquitto_disconnect_callback_set(m_, disconnect_cb);
  mosquitto_message_callback_set(m_, message_cb);
  mosquitto_publish_callback_set(m_, publish_cb);
  mosquitto_log_callback_set(m_, log_cb);
  {
    // The discovery topics of an earlier run, so that publish_discovery can clear those of boards
    // removed from the settings in the meantime.
    std::lock_guard<std::mutex> l(lock_);
    if (o_.kept)
      for (std::string& t : o_.kept()) discovered_.insert(std::move(t));
  }
  // Before the network thread starts, so that its first on_connect finds the boards to publish.
  take_settings();
  stopping_ = false;
  network_ = std::thread([this] { run_network(); });
  return true;
}

// The order matters: set the flag, wake all who wait, join the network thread, join the boards'
// threads, and only then destroy the client.
void mqtt_door::stop() {
  if (!m_) return;
  stopping_ = true;
  {
    // Taking the lock after setting the flag closes a gap: a thread that has just found stopping_
    // false is already waiting by the time we hold the lock, so the notice reaches it. The same
    // holds for lock_ below.
    std::lock_guard<std::mutex> l(pause_lock_);
    pause_cv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    for (auto& [name, b] : boards_) b->wake.notify_all();
  }
  // First, since commands arrive on this thread: once it has ended, no callback can start another
  // worker behind the list made below.
  if (network_.joinable()) network_.join();
  // The threads are moved out under lock_ but joined without it, because serve() needs lock_ to
  // wake and to finish; joining while holding it would deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> l(lock_);
    for (auto& [name, b] : boards_)
      if (b->worker.joinable()) workers.push_back(std::move(b->worker));
  }
  for (std::thread& t : workers) t.join();
  mosquitto_destroy(m_);
  m_ = nullptr;
  connected_ = false;
}

// The network: connect, serve the connection until it is lost, wait a
// growing pause, again, until stopping; then a clean goodbye.
void mqtt_door::run_network() {
  host::set_current(host_);
  int64_t pause_ms = o_.first_retry_ms;
  bool first = true;
  while (!stopping_) {
    // The first attempt gives the library the address and the keepalive, which later reconnects
    // use again.
    const int rc = first ? mosquitto_connect_async(m_, o_.s.host.c_str(), o_.s.port, o_.keepalive_s)
                         : mosquitto_reconnect_async(m_);
    first = false;
    if (rc == MOSQ_ERR_SUCCESS) {
      while (!stopping_) {
        // Waits at most 100 ms, so that stopping is noticed soon. The connect, disconnect and
        // message callbacks run inside this call, on this thread.
        const int r = mosquitto_loop(m_, 100, 1);
        if (r == MOSQ_ERR_SUCCESS) continue;
        std::lock_guard<std::mutex> l(lock_);
        // A callback may already have stored a better reason, such as the broker's refusal from
        // on_connect; the loop's general error must not replace it.
        if (why_lost_.empty()) {
          why_lost_ = words_of(r);
          if (r == MOSQ_ERR_TLS && !tls_reason_.empty()) why_lost_ += ": " + tls_reason_;
        }
        tls_reason_.clear();
        break;
      }
    } else {
      std::lock_guard<std::mutex> l(lock_);
      why_lost_ = words_of(rc);
      if (rc == MOSQ_ERR_TLS && !tls_reason_.empty()) why_lost_ += ": " + tls_reason_;
      tls_reason_.clear();
    }
    if (stopping_) break;
    const bool was = connected_.exchange(false);
    if (was) pause_ms = o_.first_retry_ms;
    {
      std::lock_guard<std::mutex> l(lock_);
      // One line for each outage, not one for each attempt: on_connect clears the flag once the
      // broker accepts us.
      if (!told_lost_) {
        told_lost_ = true;
        say(priority::warning,
            l10n::fill(was || ever_ ? l10n::tr("lost the broker {1}: {2}; trying again with a "
                                               "growing pause")
                                    : l10n::tr("cannot reach the broker {1}: {2}; trying again "
                                               "with a growing pause"),
                       {o_.s.url, why_lost_}));
      }
      why_lost_.clear();
    }
    std::unique_lock<std::mutex> l(pause_lock_);
    // Stopping cuts the pause short.
    pause_cv_.wait_for(l, std::chrono::milliseconds(pause_ms), [this] { return stopping_.load(); });
    // Doubles up to the limit: with a first pause of 1000 ms and a last of 5000, failed attempts
    // wait 1000, 2000, 4000, 5000, 5000 ms.
    pause_ms = std::min(pause_ms * 2, o_.last_retry_ms);
  }
  if (connected_) {
    // Offline for good: said retained, and the connection ended with a
    // goodbye (the will is for a client that dies).
    int mid = 0;
    offline_sent_ = false;
    const std::string status = mq::status_topic(o_.s.prefix);
    if (mosquitto_publish(m_, &mid, status.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
      offline_mid_ = mid;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      // At QoS 1 publish_cb is called when the broker has acknowledged the message. This thread
      // has to run the loop itself for that to arrive, and gives up after 2 s so that stop()
      // cannot hang on a silent broker.
      while (!offline_sent_ && std::chrono::steady_clock::now() < until)
        if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect(m_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Runs until on_disconnect clears connected_, for at most 1 s.
    while (connected_ && std::chrono::steady_clock::now() < until)
      if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) break;
    connected_ = false;
  } else {
    mosquitto_disconnect(m_);
  }
}

void mqtt_door::connect_cb(mosquitto*, void* self, int rc) {
  static_cast<mqtt_door*>(self)->on_connect(rc);
}
void mqtt_door::disconnect_cb(mosquitto*, void* self, int rc) {
  static_cast<mqtt_door*>(self)->on_disconnect(rc);
}
void mqtt_door::message_cb(mosquitto*, void* self, const mosquitto_message* m) {
  static_cast<mqtt_door*>(self)->on_message(m);
}
// The library tells OpenSSL's reason of a failed handshake only in its log
// ("OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify
// failed"): the reason is kept for the line that tells the failure.
void mqtt_door::log_cb(mosquitto*, void* self, int level, const char* line) {
  if (level != MOSQ_LOG_ERR || !line) return;
  const std::string_view l(line);
  if (!l.starts_with("OpenSSL Error")) return;
  // What follows the last colon is the reason itself, "certificate verify failed" in the example
  // above; a line without a colon is kept whole.
  const size_t last = l.rfind(':');
  auto* d = static_cast<mqtt_door*>(self);
  std::lock_guard<std::mutex> g(d->lock_);
  d->tls_reason_ = std::string(last == std::string_view::npos ? l : l.substr(last + 1));
}

void mqtt_door::publish_cb(mosquitto*, void* self, int mid) {
  auto* d = static_cast<mqtt_door*>(self);
  // Other messages are acknowledged here too, so only the id of the final "offline" counts.
  if (mid == d->offline_mid_) d->offline_sent_ = true;
}

// Runs for the broker's answer, a refusal included. A refusal only stores its reason; connected_
// stays false and run_network tells it when the loop ends.
void mqtt_door::on_connect(int rc) {
  if (rc != 0) {
    std::lock_guard<std::mutex> l(lock_);
    why_lost_ = l10n::fill(l10n::tr("the broker refuses us: {1}"),
                           {without_stop(mosquitto_connack_string(rc))});
    return;
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    say(priority::notice, l10n::fill(ever_ ? l10n::tr("the broker is back: {1} as {2}")
                                           : l10n::tr("connected to {1} as {2}"),
                                     {o_.s.url, client_id_}));
    ever_ = true;
    told_lost_ = false;
    why_lost_.clear();
    // Forgets what was sent on the former connection, so that every retained topic is sent afresh:
    // the broker may have lost them, or published the will in between.
    sent_.clear();
  }
  connected_ = true;
  // Retained, so it replaces an "offline" that the will or an earlier goodbye left on the topic.
  send(mq::status_topic(o_.s.prefix), "online", true);
  // At each connect, since a clean session starts without subscriptions.
  for (const std::string& f : mq::command_filters(o_.s.prefix))
    (void)mosquitto_subscribe(m_, nullptr, f.c_str(), 1);
  publish_discovery();
  publish_states();
}

void mqtt_door::on_disconnect(int rc) {
  connected_ = false;
  // Zero means that we disconnected ourselves, which needs no reason; one already stored is more
  // exact and stays.
  if (rc != 0) {
    std::lock_guard<std::mutex> l(lock_);
    if (why_lost_.empty()) why_lost_ = l10n::tr("the connection ended");
  }
}

void mqtt_door::send(const std::string& topic, const std::string& payload, bool retained) {
  (void)mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retained);
}

// Without a connection only the settings are taken; on_connect publishes everything later.
void mqtt_door::changed() {
  take_settings();
  if (connected_) {
    publish_discovery();
    publish_states();
  }
}

// The boards the loop serves, with their plans and templates from the
// settings.
void mqtt_door::take_settings() {
  const std::vector<board_view> views = d_.boards();
  std::lock_guard<std::mutex> l(lock_);
  std::set<std::string> now;
  for (const board_view& v : views) {
    now.insert(v.name);
    std::unique_ptr<board>& b = boards_[v.name];
    if (!b) {
      b = std::make_unique<board>();
      b->name = v.name;
    }
    // A board without a plan in the settings keeps the plan and options it had.
    if (const auto p = lnk::plans.find(v.name); p != lnk::plans.end()) {
      b->plan = p->second;
      b->options = mq::select_options(p->second);
    }
    b->templ = lnk::message_template(v.name);
  }
  // A board gone keeps its entry (its thread, if any, ends at stop), but
  // no longer counts: its commands are answered that it is gone.
  for (auto& [name, b] : boards_)
    if (!now.count(name)) b->options.clear(), b->plan = {};
}

void mqtt_door::on_message(const mosquitto_message* m) {
  if (!m || !m->topic) return;
  // A retained command would be carried out again at every connect.
  if (m->retain) return;
  std::string slug;
  mq::command c{};
  if (!mq::parse_topic(o_.s.prefix, m->topic, slug, c)) return;
  // The payload is counted, not ended by a zero, and may be null when empty; the view is then
  // empty as well.
  const std::string_view payload(static_cast<const char*>(m->payload),
                                 m->payload ? static_cast<size_t>(m->payloadlen) : 0);
  // The answers to a command are payloads: English whatever the operator's.
  const l10n::in_english english;
  take_command(slug, static_cast<int>(c), payload);
}

void mqtt_door::answer_error(const std::string& slug, const std::string& words, int line,
                             int column) {
  // Not retained: an error concerns the command just sent and must not greet a later subscriber.
  // Line and column are 0 where the error has no place in a text.
  send(mq::topics_of(o_.s.prefix, slug).error, mq::error_json(words, line, column), false);
}

// Builds a command and gives it to its board's slot, in the place of one
// not yet started.
void mqtt_door::take_command(const std::string& slug, int what, std::string_view payload) {
  const auto c = static_cast<mq::command>(what);
  // Also keeps unknown names from the topic out of boards_.
  if (!d_.board(slug)) return;  // none of ours: nothing to answer
  fields::moment m;
  m.wall_ms = o_.wall_ms();
  // Off for the texts that arrive by MQTT; the select case below uses a moment of its own that
  // leaves it at its default.
  m.machine_fields = false;
  command_ job;
  // Turns a text into job.program, or answers the error and returns false. The caller then returns
  // before it touches the slot, so a bad command does not push out a good one still waiting.
  const auto built = [&](std::string_view text) {
    // Exactly 1,048,576 bytes pass, one more is refused. For a message this counts the text after
    // the template is filled, for urgent only the text inside the payload.
    if (text.size() > most_text) {
      answer_error(slug, "a text is at most 1 MiB", 0, 0);
      return false;
    }
    const files::text_build b = fields::build(text, ::board::capacity, m);
    if (!b.error.empty()) {
      answer_error(slug, b.error, b.line, b.column);
      return false;
    }
    job.program.assign(b.bytes.begin(), b.bytes.end());
    return true;
  };
  switch (c) {
    case mq::command::set:
      if (!built(payload)) return;
      break;
    case mq::command::urgent: {
      std::string text, why;
      int64_t seconds = 0;
      if (!mq::parse_urgent(payload, text, seconds, why)) {
        answer_error(slug, why, 0, 0);
        return;
      }
      if (!built(text)) return;
      job.k = command_::kind::urgent;
      job.seconds = seconds;
      break;
    }
    case mq::command::message: {
      // Copied under lock_, as take_settings may change it; the building itself then runs without
      // the lock.
      std::string templ;
      {
        std::lock_guard<std::mutex> l(lock_);
        const auto it = boards_.find(slug);
        if (it == boards_.end()) return;
        templ = it->second->templ;
      }
      if (!built(mq::message_text(templ, payload))) return;
      job.message = std::string(payload);
      break;
    }
    case mq::command::select: {
      // A program of the settings file: its fields all allowed, as the
      // schedule's.
      std::string path;
      bool text = false;
      {
        std::lock_guard<std::mutex> l(lock_);
        const auto it = boards_.find(slug);
        if (it == boards_.end()) return;
        const lnk::board_plan& p = it->second->plan;
        path = mq::program_of_option(p, payload);
        // Whether the file is readable text or program bytes comes from the settings, not from the
        // file. The board's main program uses its own flag; for another path, one schedule entry
        // that names it as text is enough.
        text = path == p.program && p.text;
        for (const lnk::schedule_entry& e : p.entries)
          if (path != p.program && e.program == path) text = text || e.text;
      }
      if (path.empty()) {
        answer_error(slug, "the board has no program \"" + std::string(payload) + "\"", 0, 0);
        return;
      }
      fields::moment mm;
      mm.wall_ms = m.wall_ms;
      // The directory of the program's own file, not the process's working directory.
      mm.base_dir = dir_or_empty(path);
      const fields::loaded l = fields::load(path, text, mm, ::board::capacity);
      if (!l.error.empty()) {
        answer_error(slug, l.error, 0, 0);
        return;
      }
      job.program = l.program;
      job.selected = std::string(payload);
      break;
    }
    case mq::command::back:
      job.k = command_::kind::back;
      break;
  }
  std::lock_guard<std::mutex> l(lock_);
  // Checked under lock_, under which stop() also collects the workers, so that no thread starts
  // after they were collected.
  if (stopping_) return;
  const auto it = boards_.find(slug);
  if (it == boards_.end()) return;
  board& b = *it->second;
  // With A being written, B and then C arriving: C replaces B, which is never written. This holds
  // across kinds, so a back also replaces an urgent still waiting.
  b.slot = std::move(job);
  // Started with the board's first command; it then stays until stop().
  if (!b.worker.joinable()) b.worker = std::thread([this, &b] { serve(b); });
  b.wake.notify_one();
}

// A board's thread: its commands, one exchange at a time.
void mqtt_door::serve(board& b) {
  host::set_current(host_);
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    // The condition looks at the slot itself, so a command placed before this thread first waits
    // is not missed.
    b.wake.wait(l, [&] { return stopping_ || b.slot; });
    // On stopping, a command still in the slot is dropped, not carried out.
    if (stopping_) return;
    command_ job = std::move(*b.slot);
    b.slot.reset();
    const std::string name = b.name;
    // An exchange can take long; without the lock, newer commands can still fill the slot and the
    // network thread is not held up.
    l.unlock();
    answer a;
    switch (job.k) {
      case command_::kind::put:
        a = d_.put(name, job.program, false);
        break;
      case command_::kind::urgent:
        a = d_.urgent(name, job.program, job.seconds);
        break;
      case command_::kind::back:
        a = d_.drop_hold(name);
        break;
    }
    l.lock();
    if (a.o == outcome::ok) {
      // Only after success, so the published state does not show a message or option that the
      // board never took. Any other command that succeeds empties the select's option, a back
      // included.
      if (job.message) b.last_message = *job.message;
      b.selected = job.selected.value_or("");
    }
    // Released before publishing, because publish_states takes lock_ itself and the mutex is not
    // recursive.
    l.unlock();
    if (a.o != outcome::ok) answer_error(name, a.words, 0, 0);
    // Counts failed commands as well as those that succeeded.
    ++carried_;
    if (connected_) publish_states();
    l.lock();
  }
}

void mqtt_door::publish_states() {
  // Asked of the doors before lock_ is taken; held[i] belongs to views[i], so both must keep the
  // same order.
  const std::vector<board_view> views = d_.boards();
  std::vector<std::pair<std::string, std::optional<bytes>>> held;
  for (const board_view& v : views) held.emplace_back(v.name, d_.confirmed(v.name));
  std::lock_guard<std::mutex> l(lock_);
  for (size_t i = 0; i < views.size(); ++i) {
    const board_view& v = views[i];
    const auto it = boards_.find(v.name);
    if (it == boards_.end()) continue;
    board& b = *it->second;
    // The select shows its option while the program it put stands in.
    if (v.shows != "hold") b.selected.clear();
    const mq::topics t = mq::topics_of(o_.s.prefix, v.name);
    const std::pair<std::string, std::string> out[] = {
        {t.state, mq::state_json(v, held[i].second, b.last_message, b.selected)},
        {t.availability, v.reachable ? "online" : "offline"},
    };
    for (const auto& [topic, payload] : out) {
      std::string& was = sent_[topic];
      // Only what changed goes out; without this each command would send the state of every board
      // again.
      if (was == payload) continue;
      was = payload;
      send(topic, payload, true);
    }
  }
}

// Discovery of every board, and clearing of what was published of boards
// that are gone; the topics kept in the state file.
void mqtt_door::publish_discovery() {
  // Without a discovery prefix this neither publishes nor clears anything.
  if (o_.s.discovery_prefix.empty()) return;
  std::lock_guard<std::mutex> l(lock_);
  std::set<std::string> now;
  for (const auto& [name, b] : boards_) {
    // A board that is gone adds nothing to now, so its old topics are found missing below and
    // cleared.
    if (!d_.board(name)) continue;
    for (const mq::discovery_message& m :
         mq::discovery(o_.s.discovery_prefix, o_.s.prefix, name, b->options, client_id_)) {
      now.insert(m.topic);
      std::string& was = sent_[m.topic];
      if (was == m.payload) continue;
      was = m.payload;
      send(m.topic, m.payload, true);
    }
  }
  bool gone = false;
  for (const std::string& topic : discovered_) {
    if (now.count(topic)) continue;
    gone = true;
    // An empty retained message makes the broker drop the one it kept on that topic.
    send(topic, "", true);
    // Forgotten, so that the same payload is sent again if the board comes back.
    sent_.erase(topic);
  }
  for (auto it = boards_.begin(); it != boards_.end(); ++it) {
    if (d_.board(it->first)) continue;
    // Its retained state too.
    const mq::topics t = mq::topics_of(o_.s.prefix, it->first);
    // Cleared only if sent on this connection; erasing the entry at the same time keeps the next
    // call from clearing it again.
    for (const std::string& topic : {t.state, t.availability})
      if (sent_.erase(topic)) send(topic, "", true);
  }
  // The state file is written only when the set of topics has changed, not at every reconnect.
  if (!gone && now == discovered_) return;
  discovered_ = std::move(now);
  if (o_.keep) o_.keep({discovered_.begin(), discovered_.end()});
}

}  // namespace service
