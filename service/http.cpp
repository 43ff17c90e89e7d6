#include "service/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "board/program.h"
#include "fields/fields.h"
#include "files/core/program_text.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "service/openapi.h"
#include "service/page.h"
#include "shell/render.h"

namespace service {

namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

const std::vector<route> all_routes = {
    {"GET", "/api/boards"},
    {"GET", "/api/boards/{name}"},
    {"GET", "/api/boards/{name}/program"},
    {"POST", "/api/boards/{name}/program/read"},
    {"PUT", "/api/boards/{name}/program"},
    {"DELETE", "/api/boards/{name}/hold"},
    {"POST", "/api/boards/{name}/urgent"},
    {"POST", "/api/render"},
    {"GET", "/api/openapi.json"},
};

// ----- The token -----

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view s) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

// The digests of equal lengths compared in constant time: the time tells
// nothing of where the given token first differs, nor of its length.
bool same_token(std::string_view given,
                const std::array<unsigned char, SHA256_DIGEST_LENGTH>& own) {
  const auto d = digest(given);
  return CRYPTO_memcmp(d.data(), own.data(), d.size()) == 0;
}

// ----- The stream a request is read from, with its deadline -----

// A connection's stream: a request must arrive whole by its deadline (the
// reads wait only until then, however slowly the bytes trickle in); once
// it has, the deadline is lifted and the answer is written with a write
// limit. Every wait for a read ends too when the server stops (stop_fd
// becomes readable), so that an idle or half-sent connection holds no
// thread then; writes are not cut, so an answer under way still goes out.
// Over TLS the bytes go through ssl.
class timed_stream : public httplib::Stream {
 public:
  timed_stream(int fd, SSL* ssl, int write_limit_ms, int stop_fd)
      : fd_(fd), ssl_(ssl), write_ms_(write_limit_ms), stop_fd_(stop_fd) {}

  void set_deadline(steady::time_point t) { deadline_ = t; }
  // The next request: whole by the deadline, its line and headers at most
  // head_bytes.
  void begin(steady::time_point deadline, size_t head_bytes) {
    deadline_ = deadline;
    allow(head_bytes, true, false);
    whole_ = false;
  }
  // The request has arrived whole, its body (if its method has one read)
  // taken from the connection.
  void received() {
    deadline_ = steady::time_point::max();
    whole_ = true;
  }
  bool whole() const { return whole_; }
  // A read ended at the deadline, or because the server stops.
  bool timed_out() const { return timed_out_; }
  bool stopped() const { return stopped_; }
  // The connection ends after the answer being made: its request left bytes
  // unread, or the server stops.
  void end_after() { end_after_ = true; }
  bool ends() const { return end_after_; }
  // The most bytes the request being read may take from the connection for
  // its body (for its line and headers: begin). Past them a read gives the
  // end, and (but for a body that ends where its bytes end) the request is
  // too large if it asks for more.
  void allow_body(size_t n, bool over_at_limit) { allow(n, over_at_limit, true); }
  bool head_too_large() const { return over_ && !body_; }
  bool body_too_large() const { return over_ && body_; }

  bool is_readable() const override {
    if (have_ < got_) return true;
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    return wait(POLLIN);
  }
  bool is_writable() const override { return wait_for(POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (left_ == 0) {
      over_ = over_at_limit_;
      return 0;
    }
    const ssize_t n = take(ptr, std::min(size, left_));
    if (n > 0) left_ -= static_cast<size_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n;
      if (ssl_) {
        const int r =
            SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
        if (r > 0) {
          n = r;
        } else {
          const int e = SSL_get_error(ssl_, r);
          if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) &&
              wait_for(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, write_ms_))
            continue;
          return done ? static_cast<ssize_t>(done) : -1;
        }
      } else {
        n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLOUT, write_ms_))
          continue;
        if (n < 0) return done ? static_cast<ssize_t>(done) : -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(false, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // The TLS handshake, within the deadline.
  bool handshake() {
    for (;;) {
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ ? wait(POLLIN) : e == SSL_ERROR_WANT_WRITE && wait(POLLOUT))
        continue;
      return false;
    }
  }

  // Takes what the client sent that no request read (at most 64 KiB, without
  // waiting): a socket closed with bytes unread sends a reset, which may
  // destroy at the client the answer still on its way.
  void drain() const {
    char b[4096];
    for (int i = 0; i < 16; ++i)
      if (::recv(fd_, b, sizeof b, MSG_DONTWAIT) <= 0) return;
  }

 private:
  void allow(size_t n, bool over_at_limit, bool body) {
    left_ = n;
    over_at_limit_ = over_at_limit;
    over_ = false;
    body_ = body;
  }

  // Bytes of the connection, what was received and not yet taken first.
  ssize_t take(char* ptr, size_t size) {
    if (have_ == got_) {
      have_ = got_ = 0;
      const ssize_t n = fill(buf_, sizeof buf_);
      if (n <= 0) return n;
      got_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, got_ - have_);
    std::memcpy(ptr, buf_ + have_, n);
    have_ += n;
    return static_cast<ssize_t>(n);
  }

  // Waits for events of a read until the deadline, or until the server stops.
  bool wait(short events) const {
    int ms = -1;
    if (deadline_ != steady::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - steady::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return false;
      }
      ms = static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX));
    }
    pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(p, stop_fd_ >= 0 ? 2 : 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && p[1].revents) {
        stopped_ = true;
        return false;
      }
      if (r > 0 && (p[0].revents & (events | POLLHUP | POLLERR))) return true;
      timed_out_ = r == 0;
      return false;
    }
  }

  bool wait_for(short events, int ms) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
  }

  ssize_t fill(char* to, size_t size) {
    for (;;) {
      if (ssl_) {
        const int r = SSL_read(ssl_, to, static_cast<int>(size));
        if (r > 0) return r;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if ((e == SSL_ERROR_WANT_READ && wait(POLLIN)) ||
            (e == SSL_ERROR_WANT_WRITE && wait(POLLOUT)))
          continue;
        return -1;
      }
      const ssize_t n = ::recv(fd_, to, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN)) continue;
      return -1;
    }
  }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ip.clear();
    port = 0;
    if ((peer ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &n)
              : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n)) != 0)
      return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int fd_;
  SSL* ssl_;
  int write_ms_;
  int stop_fd_;  // readable once the server stops; -1 for none
  steady::time_point deadline_ = steady::time_point::max();
  mutable bool timed_out_ = false;
  mutable bool stopped_ = false;
  bool end_after_ = false;
  size_t left_ = SIZE_MAX;  // bytes the request may still take
  bool over_at_limit_ = false;
  bool over_ = false;   // it asked for more
  bool body_ = false;   // of its body, else of its line and headers
  bool whole_ = false;  // the request has arrived whole
  char buf_[4096];
  size_t have_ = 0, got_ = 0;
};

// The stream of the request this thread is answering.
thread_local timed_stream* current_stream = nullptr;
// Set while the listener hands over a connection that no thread can take.
thread_local bool refusing = false;
// Told of each answer of the connection this thread answers through
// http_server::answer_connection.
thread_local const http_server::seen_fn* current_seen = nullptr;

constexpr int write_limit_ms = 10'000;
// Requests for a picture made or waiting to be made, beyond which one is
// answered 429.
constexpr int most_render_waiting = 8;
constexpr int keep_alive_requests = 100;
// The most bytes of a request's line and headers.
constexpr size_t most_head_bytes = 64 * 1024;

const char* const refused_busy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\nRetry-After: 1\r\nConnection: close\r\n"
    "Content-Length: 37\r\n\r\n{\"error\":\"the service is too busy\"}\n";

// The workers, with a bounded number of connections waiting for them.
class bounded_pool : public httplib::TaskQueue {
 public:
  bounded_pool(int workers, int backlog) : backlog_(static_cast<size_t>(backlog)) {
    for (int i = 0; i < workers; ++i)
      threads_.emplace_back([this] {
        for (;;) {
          std::function<void()> fn;
          {
            std::unique_lock lock(mutex_);
            cond_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            fn = std::move(jobs_.front());
            jobs_.pop_front();
          }
          fn();
        }
      });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() < backlog_) {
        jobs_.push_back(std::move(fn));
        cond_.notify_one();
        return;
      }
    }
    // Answered busy here and now, and closed.
    refusing = true;
    fn();
    refusing = false;
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  size_t backlog_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// ----- Answers -----

// The words of an answer may hold the client's own bytes (a Host, a board's
// name), which need not be UTF-8: they are written with U+FFFD in place of
// what is not, never refused.
void set_json(httplib::Response& res, int status, const json& j) {
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                  "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  set_json(res, status, json{{"error", why}});
}

int status_of(outcome o) {
  switch (o) {
    case outcome::ok:
      return 200;
    case outcome::no_board:
      return 404;
    case outcome::queue_full:
      return 429;
    case outcome::no_connection:
      return 503;
    case outcome::data_error:
      return 502;
    case outcome::verify_mismatch:
      return 502;
    case outcome::stopping:
      return 503;
  }
  return 500;
}

const char* name_of(outcome o) {
  switch (o) {
    case outcome::ok:
      return "ok";
    case outcome::no_board:
      return "no_board";
    case outcome::queue_full:
      return "queue_full";
    case outcome::no_connection:
      return "no_connection";
    case outcome::data_error:
      return "data_error";
    case outcome::verify_mismatch:
      return "verify_mismatch";
    case outcome::stopping:
      return "stopping";
  }
  return "error";
}

void set_answer(httplib::Response& res, const answer& a) {
  json j{{"result", name_of(a.o)}, {"bytes", a.bytes}};
  if (a.o != outcome::ok) {
    j["error"] = a.words.empty() ? std::string(name_of(a.o)) : a.words;
    if (a.o == outcome::queue_full) res.set_header("Retry-After", "1");
  }
  set_json(res, status_of(a.o), j);
}

json view_json(const board_view& v) {
  auto ms = [](int64_t t, int64_t none) { return t == none ? json(nullptr) : json(t); };
  return json{{"name", v.name},
              {"port", v.port},
              {"device", v.device},
              {"reachable", v.reachable},
              {"last_result", v.last_result},
              {"last_words", v.last_words},
              {"last_ms", ms(v.last_wall_ms, 0)},
              {"verified", v.verified},
              {"known", v.known},
              {"shows", v.shows},
              {"program", v.program},
              {"entry", v.entry},
              {"next_change_ms", ms(v.next_change_ms, INT64_MAX)},
              {"urgent_until_ms", ms(v.urgent_until_ms, 0)}};
}

// The media type of a Content-Type, lower case, without its parameters.
std::string media_type(const std::string& content_type) {
  return lower_ascii(trim_blanks(std::string_view(content_type).substr(0, content_type.find(';'))));
}

enum class form { text, bytes, gif, none };

// The form an Accept asks for: of the forms it allows, the one it rates
// highest (the most specific of its ranges that matches counts), of equals
// the readable text first; none when it allows none.
form chosen_form(const std::string& accept) {
  if (trim_blanks(accept).empty()) return form::text;
  const std::pair<form, std::string_view> forms[] = {{form::text, "text/plain"},
                                                     {form::bytes, "application/octet-stream"},
                                                     {form::gif, "image/gif"}};
  double best_q = 0;
  form best = form::none;
  for (const auto& [f, type] : forms) {
    double q = -1;
    int specific = -1;
    std::string_view rest = accept;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const size_t semi = item.find(';');
      const std::string range = lower_ascii(trim_blanks(item.substr(0, semi)));
      double item_q = 1;
      if (semi != std::string_view::npos) {
        std::string_view params = item.substr(semi + 1);
        while (!params.empty()) {
          const size_t s2 = params.find(';');
          const std::string_view p = trim_blanks(params.substr(0, s2));
          params = s2 == std::string_view::npos ? std::string_view() : params.substr(s2 + 1);
          if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=')
            item_q = std::atof(std::string(p.substr(2)).c_str());
        }
      }
      const std::string major = std::string(type.substr(0, type.find('/'))) + "/*";
      const int s = range == type ? 2 : range == major ? 1 : range == "*/*" ? 0 : -1;
      if (s > specific) {
        specific = s;
        q = item_q;
      }
    }
    if (q > best_q) {
      best_q = q;
      best = f;
    }
  }
  return best;
}

bool changes_anything(const std::string& method) { return method != "GET" && method != "HEAD"; }

// The methods whose body the server reads before answering; any other
// method's body is left unread on the connection.
bool takes_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// How a request's headers frame its body.
struct body_frame {
  size_t length = 0;     // its Content-Length; 0 when none or chunked
  bool chunked = false;  // Transfer-Encoding: chunked
  size_t most = 0;       // the most its kind may hold: of a program, or of a text
  int status = 0;        // a frame the server does not take: the answer's status
  std::string error;     // and why, in English ("" when it takes it)
};

body_frame frame_of(const httplib::Request& req) {
  body_frame f;
  const bool program =
      media_type(req.get_header_value("Content-Type")) == "application/octet-stream";
  f.most = program ? most_program_body : most_text_body;
  const bool has_length = req.has_header("Content-Length");
  const bool has_coding = req.has_header("Transfer-Encoding");
  auto bad = [&f](int status, std::string why) {
    f.status = status;
    f.error = std::move(why);
    return f;
  };
  if (req.get_header_value_count("Content-Length") > 1 ||
      req.get_header_value_count("Transfer-Encoding") > 1)
    return bad(400, "a body is framed by one Content-Length or one Transfer-Encoding");
  if (has_length && has_coding)
    return bad(400, "a body is framed by Content-Length or by Transfer-Encoding, not both");
  if (has_coding) {
    if (lower_ascii(trim_blanks(req.get_header_value("Transfer-Encoding"))) != "chunked")
      return bad(501, "of the transfer codings only chunked is understood");
    f.chunked = true;
  }
  if (has_length) {
    const std::string len = req.get_header_value("Content-Length");
    const bool digits = !len.empty() && std::all_of(len.begin(), len.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return bad(400, "Content-Length is a number of bytes");
    f.length = len.size() <= 12 ? static_cast<size_t>(std::stoull(len)) : SIZE_MAX;
  }
  if (req.has_header("Content-Encoding") &&
      lower_ascii(trim_blanks(req.get_header_value("Content-Encoding"))) != "identity")
    return bad(415, "a body is sent as it is, without a Content-Encoding");
  return f;
}

// The request has a body, or may have one: a length other than 0, or a
// transfer coding.
bool declares_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string len = req.get_header_value("Content-Length");
  return len.empty() || len.find_first_not_of('0') != std::string::npos;
}

}  // namespace

std::string lower_ascii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const std::vector<route>& routes() { return all_routes; }

bool read_secret(const std::string& path, const std::string& what, size_t least,
                 std::string& secret, std::string& why) {
  // TRANSLATORS: {1} is the secret ("token", "password"), {2} its file.
  const std::string secret_of = l10n::tr(what.c_str());
  const std::string shown = host::shown_name(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    why = l10n::fill(l10n::tr("Cannot read the {1} file {2}: {3}."),
                     {secret_of, shown, std::strerror(errno)});
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    why = l10n::fill(l10n::tr("The {1} file {2} is not a regular file."), {secret_of, shown});
    ok = false;
  } else if (ok && st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = l10n::fill(l10n::tr("The {1} file {2} belongs to another user."), {secret_of, shown});
    ok = false;
  } else if (ok && (st.st_mode & 027) != 0) {
    why = l10n::fill(l10n::tr("The {1} file {2} may be read by others or written by its group: "
                              "chmod 600 (or 640 for a group of its readers) it."),
                     {secret_of, shown});
    ok = false;
  }
  if (ok) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > 4096) break;
    }
  }
  ::close(fd);
  if (!ok) return false;
  const size_t end = text.find_first_of("\r\n");
  std::string line = std::string(trim_blanks(std::string_view(text).substr(0, end)));
  if (line.size() < std::max<size_t>(least, 1)) {
    why = least <= 1 ? l10n::fill(l10n::tr("The {1} file {2} holds no {1}."), {secret_of, shown})
                     : l10n::fill(l10n::tr("The {1} in {2} is shorter than {3} characters."),
                                  {secret_of, shown, std::to_string(least)});
    return false;
  }
  secret = std::move(line);
  return true;
}

bool read_token(const std::string& path, std::string& token, std::string& why) {
  return read_secret(path, l10n::mark("token"), 16, token, why);
}

// ----- The server -----

struct http_server::impl {
  class server : public httplib::Server {
   public:
    explicit server(impl& owner) : owner_(owner) {}

    // One connection, as the listener hands it over: at most
    // keep_alive_requests requests, each whole by its deadline; none read
    // once the server stops.
    bool connection(socket_t sock) {
      SSL* ssl = nullptr;
      if (owner_.tls) {
        ssl = SSL_new(owner_.tls);
        if (ssl) SSL_set_fd(ssl, sock);
      }
      timed_stream strm(sock, ssl, write_limit_ms, owner_.stop_fd);
      const auto limit = std::chrono::milliseconds(owner_.o.receive_limit_ms);
      strm.set_deadline(steady::now() + limit);
      bool ok = !owner_.stopping && (!owner_.tls || (ssl && strm.handshake()));
      current_stream = &strm;
      for (int n = 0; ok && n < keep_alive_requests && !owner_.stopping; ++n) {
        strm.begin(steady::now() + limit, most_head_bytes);
        bool closed = false;
        ok =
            process_request(strm, n + 1 == keep_alive_requests, closed, [&](httplib::Request& req) {
              strm.get_remote_ip_and_port(req.remote_addr, req.remote_port);
              // Every answer is whole: parts of it, many at once, would let
              // a short request ask for an answer many times its size.
              req.ranges.clear();
            });
        if (closed || strm.ends()) break;
      }
      current_stream = nullptr;
      if (ssl) {
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      strm.drain();
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
      return ok;
    }

   private:
    bool process_and_close_socket(socket_t sock) override {
      if (refusing) {
        (void)::send(sock, refused_busy, std::strlen(refused_busy), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
      }
      // An answer goes out as it is written: without this its last small
      // write waits for the client's delayed acknowledgement (40 ms).
      if (owner_.tcp()) {
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      return connection(sock);
    }

    impl& owner_;
  };

  impl(doors& d, http_options opts) : doors_(d), o(std::move(opts)), srv(*this) {
    if (!o.wall_ms) o.wall_ms = [] { return host::real_wall_ms(); };
    own_token = digest(o.token);
    stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~impl() {
    if (tls) SSL_CTX_free(tls);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  doors& doors_;
  http_options o;
  server srv;
  std::thread runner;
  int bound_port = 0;
  SSL_CTX* tls = nullptr;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> own_token{};
  std::atomic<int> exchanges{0};
  // Pictures are made one at a time; a few requests wait their turn.
  std::mutex render_turn;
  std::atomic<int> render_waiting{0};
  // Set by stop: no request is read any more, and every wait for one ends
  // (the event file is readable from then on).
  std::atomic<bool> stopping{false};
  int stop_fd = -1;
  bool prepared = false;
  bool tcp() const { return o.socket_path.empty(); }

  // The Host values this service answers to: its address, localhost and
  // [::1], each with its port.
  bool good_host(const std::string& h) const {
    const std::string port = ":" + std::to_string(bound_port);
    const std::string own = o.v6 ? "[" + o.host + "]" : o.host;
    const std::string l = lower_ascii(h);
    return l == lower_ascii(own) + port || l == "localhost" + port || l == "[::1]" + port;
  }

  // The checks every request passes before its body is read; a request
  // that passes them may then take its body from the connection, and no more.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // Nothing may be thrown from here: the server would end.
    try {
      const R r = rules(req, res);
      if (r == R::Unhandled && current_stream) {
        const body_frame f = frame_of(req);
        if (f.chunked)
          current_stream->allow_body(f.most + f.most / 8 + 4096, true);  // with the chunks' framing
        else
          current_stream->allow_body(f.length, false);
      }
      return r;
    } catch (...) {
      refuse(res, 500, "the request could not be answered");
      return R::Handled;
    }
  }

  httplib::Server::HandlerResponse rules(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.get_header_value_count("Host") > 1) {
      refuse(res, 400, "a request has one Host");
      return R::Handled;
    }
    const std::string host = req.get_header_value("Host");
    // The web page's own files hold nothing of the boards, and a browser
    // that opens the page sends no token: they alone are given without it.
    const bool of_page =
        (req.method == "GET" || req.method == "HEAD") && page_file_at(req.path) != nullptr;
    if (tcp()) {
      if (!good_host(host)) {
        refuse(res, 421,
               "this service does not answer to the host '" + host::shown_name(host) + "'");
        return R::Handled;
      }
      if (of_page) return R::Unhandled;
      const std::string auth = req.get_header_value("Authorization");
      constexpr std::string_view bearer = "Bearer ";
      if (auth.size() <= bearer.size() || lower_ascii(auth.substr(0, bearer.size())) != "bearer " ||
          !same_token(trim_blanks(std::string_view(auth).substr(bearer.size())), own_token)) {
        res.set_header("WWW-Authenticate", "Bearer");
        refuse(res, 401, "the request needs the service's token: Authorization: Bearer TOKEN");
        return R::Handled;
      }
    }
    if (req.method == "OPTIONS") {
      refuse(res, 405, "no request of another site is allowed");
      return R::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string origin = lower_ascii(req.get_header_value("Origin"));
      const std::string scheme = tls ? "https://" : "http://";
      if (origin != scheme + lower_ascii(host)) {
        refuse(res, 403, "a request of another site is refused");
        return R::Handled;
      }
    }
    if (changes_anything(req.method) &&
        req.get_header_value(request_header) != std::string(request_header_value)) {
      refuse(res, 403,
             std::string("a request that changes anything carries the header ") + request_header +
                 ": " + request_header_value);
      return R::Handled;
    }
    // The body: framed one way only, by its length or in chunks, and sent
    // as it is (a compressed body could grow far past its bounds).
    const body_frame f = frame_of(req);
    if (!f.error.empty()) {
      refuse(res, f.status, f.error);
      return R::Handled;
    }
    if (f.length > f.most) {
      refuse(res, 413,
             f.most == most_program_body ? "a program is at most 5,901 bytes"
                                         : "a text is at most 1 MiB");
      return R::Handled;
    }
    return R::Unhandled;
  }

  // The program a request's body holds: readable text (its fields filled
  // now, only date and countdown ones) or a program's bytes. False, with the
  // answer set, when it holds none.
  bool body_program(const httplib::Request& req, httplib::Response& res, bytes& program) {
    const std::string type = media_type(req.get_header_value("Content-Type"));
    if (req.body.empty()) {
      refuse(res, 400, "the request holds no program");
      return false;
    }
    fields::moment m;
    m.wall_ms = o.wall_ms();
    m.machine_fields = false;
    if (type == "text/plain") {
      const std::string ct = lower_ascii(req.get_header_value("Content-Type"));
      const size_t cs = ct.find("charset=");
      if (cs != std::string::npos && trim_blanks(ct.substr(cs + 8)).substr(0, 5) != "utf-8") {
        refuse(res, 415, "readable text is sent as text/plain; charset=utf-8");
        return false;
      }
      if (req.body.size() > most_text_body) {  // sent in chunks
        refuse(res, 413, "a text is at most 1 MiB");
        return false;
      }
      const files::text_build b = fields::build(req.body, board::capacity, m);
      if (!b.error.empty()) {
        set_json(res, 400,
                 json{{"result", "text_error"},
                      {"error", b.error},
                      {"line", b.line},
                      {"column", b.column}});
        return false;
      }
      program.assign(b.bytes.begin(), b.bytes.end());
      return true;
    }
    if (type == "application/octet-stream") {
      if (req.body.size() > most_program_body) {
        refuse(res, 413, "a program is at most 5,901 bytes");
        return false;
      }
      const auto* raw = reinterpret_cast<const uint8_t*>(req.body.data());
      const fields::loaded l =
          fields::load_bytes({raw, req.body.size()}, "the request", false, m, board::capacity);
      if (!l.error.empty()) {
        set_json(res, 400, json{{"result", "program_error"}, {"error", l.error}});
        return false;
      }
      program = l.program;
      return true;
    }
    refuse(res, 415,
           "a program is sent as text/plain; charset=utf-8 (readable text) or "
           "application/octet-stream (its bytes)");
    return false;
  }

  // The picture's look and scale of a request: ?look=leds|pixels, ?scale=N.
  bool picture(const httplib::Request& req, httplib::Response& res, shell::render_look& look,
               int& scale) {
    look = shell::render_look::leds;
    if (req.has_param("look")) {
      const std::string l = req.get_param_value("look");
      if (l == "pixels")
        look = shell::render_look::pixels;
      else if (l != "leds") {
        refuse(res, 400, "look is leds or pixels");
        return false;
      }
    }
    const shell::scale_range r = shell::scales(look);
    scale = r.least;
    if (req.has_param("scale")) {
      const std::string s = req.get_param_value("scale");
      const bool digits =
          !s.empty() && s.size() <= 2 &&
          std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
      scale = digits ? std::stoi(s) : 0;
      if (scale < r.least || scale > r.most) {
        refuse(res, 400,
               "scale is " + std::to_string(r.least) + " to " + std::to_string(r.most) +
                   " in this look");
        return false;
      }
    }
    return true;
  }

  // One picture at a time: the page of several boards asks for all of
  // theirs at once, so a few wait their turn; more meanwhile are answered 429.
  void send_gif(const bytes& program, shell::render_look look, int scale, httplib::Response& res) {
    if (render_waiting.fetch_add(1) >= most_render_waiting) {
      render_waiting.fetch_sub(1);
      res.set_header("Retry-After", "1");
      refuse(res, 429, "too many pictures are being made");
      return;
    }
    std::vector<uint8_t> gif;
    std::string error;
    bool ok;
    {
      std::lock_guard turn(render_turn);
      ok = shell::render_gif_bytes(program, look, scale, gif, error);
    }
    render_waiting.fetch_sub(1);
    if (!ok) {
      refuse(res, 500, error);
      return;
    }
    res.status = 200;
    res.set_content(reinterpret_cast<const char*>(gif.data()), gif.size(), "image/gif");
  }

  void send_program(const httplib::Request& req, httplib::Response& res, const bytes& program) {
    switch (chosen_form(req.get_header_value("Accept"))) {
      case form::text: {
        const std::string text = files::to_text_with_header(
            {reinterpret_cast<const char*>(program.data()), program.size()});
        res.set_content(text, "text/plain; charset=utf-8");
        return;
      }
      case form::bytes:
        res.set_content(reinterpret_cast<const char*>(program.data()), program.size(),
                        "application/octet-stream");
        return;
      case form::gif: {
        shell::render_look look{};
        int scale = 0;
        if (picture(req, res, look, scale)) send_gif(program, look, scale, res);
        return;
      }
      case form::none:
        refuse(res, 406,
               "the program is given as text/plain; charset=utf-8, application/octet-stream or "
               "image/gif");
        return;
    }
  }

  // Runs an exchange, counted against the bound of them all.
  template <class F>
  void exchange(httplib::Response& res, F&& f) {
    if (exchanges.fetch_add(1) >= o.most_exchanges) {
      exchanges.fetch_sub(1);
      res.set_header("Retry-After", "1");
      refuse(res, 429, "too many requests wait for the boards");
      return;
    }
    f();
    exchanges.fetch_sub(1);
  }

  bool known_board(const std::string& name, httplib::Response& res) {
    if (doors_.board(name)) return true;
    refuse(res, 404, "the settings name no board '" + host::shown_name(name) + "'");
    return false;
  }

  void read_now(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    if (!known_board(name, res)) return;
    exchange(res, [&] {
      bytes program;
      const answer a = doors_.read_now(name, program);
      if (a.o != outcome::ok)
        set_answer(res, a);
      else
        send_program(req, res, program);
    });
  }

  // The server's rules, answers and routes, once: before it listens, or
  // before the first connection answered through answer_connection.
  void prepare() {
    if (prepared) return;
    prepared = true;
    srv.new_task_queue = [w = o.workers, b = o.backlog] { return new bounded_pool(w, b); };
    srv.set_payload_max_length(most_text_body);
    srv.set_keep_alive_max_count(keep_alive_requests);
    srv.set_default_headers(
        {{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Cache-Control", "no-store"},
         {"Referrer-Policy", "no-referrer"}});
    srv.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    // A client that waits to be told to send its body is told only when the
    // request passes the checks; else it is answered at once.
    srv.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          return screen(req, res) == httplib::Server::HandlerResponse::Handled ? res.status : 100;
        });
    srv.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      if (current_seen && *current_seen) (*current_seen)(req, res);
    });
    // An answer after which the connection ends says so.
    srv.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      res.headers.erase("Accept-Ranges");  // every answer is whole
      if (!current_stream) return;
      // The connection ends when the service stops, and after a request
      // whose body may be left unread on it (refused before it was read, or
      // of a method whose body is not read): else the next request would be
      // read from the middle of that body.
      if (stopping || (declares_body(req) && !(takes_body(req.method) && current_stream->whole())))
        current_stream->end_after();
      if (current_stream->ends()) {
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
      }
    });
    srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // An answer of the server's own, to a request it could not read
      // whole: the connection ends after it, as what follows cannot be
      // told apart from the rest of that request. A request cut off is
      // answered for why.
      if (res.body.empty() && current_stream && res.status != 404) {
        current_stream->end_after();
        if (current_stream->stopped())
          refuse(res, 503, "the service is stopping");
        else if (current_stream->timed_out())
          refuse(res, 408, "the request did not arrive whole in time");
        else if (current_stream->head_too_large())
          refuse(res, 431, "a request's line and headers are at most 64 KiB");
        else if (current_stream->body_too_large())
          refuse(res, 413, "the body is too large");
        if (!res.body.empty()) return;
      }
      if (res.body.empty()) {
        const int s = res.status;
        set_json(res, s,
                 json{{"error", s == 404   ? "no such resource"
                                : s == 413 ? "the request is too large"
                                           : "the request cannot be answered"}});
      }
    });
    srv.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          refuse(res, 500, "the request could not be answered");
        });
    routes_on();
  }

  void routes_on() {
    using Req = httplib::Request;
    using Res = httplib::Response;
    // Every handler runs once its request has arrived whole.
    auto on = [](auto&& f) {
      return [f](const Req& req, Res& res) {
        // What an answer says reads the same whatever the operator's
        // language.
        const l10n::in_english english;
        if (current_stream) current_stream->received();
        f(req, res);
      };
    };
    const std::string name = "([^/]+)";
    // The web page: its files as the program holds them.
    for (const page_file& f : page_files()) {
      std::string pattern;
      for (const char c : f.path) {
        if (c == '.') pattern += '\\';
        pattern += c;
      }
      srv.Get(pattern, [&f](const Req&, Res& res) {
        res.status = 200;
        res.set_content(f.body.data(), f.body.size(), std::string(f.type).c_str());
      });
    }
    srv.Get("/api/boards", on([this](const Req&, Res& res) {
              json a = json::array();
              for (const board_view& v : doors_.boards()) a.push_back(view_json(v));
              set_json(res, 200, a);
            }));
    srv.Get("/api/boards/" + name, on([this](const Req& req, Res& res) {
              const auto v = doors_.board(req.matches[1]);
              if (!v)
                refuse(
                    res, 404,
                    "the settings name no board '" + host::shown_name(req.matches[1].str()) + "'");
              else
                set_json(res, 200, view_json(*v));
            }));
    srv.Get("/api/boards/" + name + "/program", on([this](const Req& req, Res& res) {
              const std::string n = req.matches[1];
              if (req.has_param("read") && req.get_param_value("read") == "1")
                return read_now(n, req, res);
              if (!known_board(n, res)) return;
              const auto p = doors_.confirmed(n);
              if (!p)
                refuse(res, 404, "no program is known on the board yet; ?read=1 reads it");
              else
                send_program(req, res, *p);
            }));
    srv.Post("/api/boards/" + name + "/program/read",
             on([this](const Req& req, Res& res) { read_now(req.matches[1], req, res); }));
    srv.Put("/api/boards/" + name + "/program", on([this](const Req& req, Res& res) {
              const std::string n = req.matches[1];
              if (!known_board(n, res)) return;
              bytes program;
              if (!body_program(req, res, program)) return;
              const bool hold = req.has_param("hold") && req.get_param_value("hold") == "1";
              exchange(res, [&] { set_answer(res, doors_.put(n, program, hold)); });
            }));
    srv.Delete("/api/boards/" + name + "/hold", on([this](const Req& req, Res& res) {
                 const std::string n = req.matches[1];
                 if (!known_board(n, res)) return;
                 exchange(res, [&] { set_answer(res, doors_.drop_hold(n)); });
               }));
    srv.Post("/api/boards/" + name + "/urgent", on([this](const Req& req, Res& res) {
               const std::string n = req.matches[1];
               if (!known_board(n, res)) return;
               const std::string s = req.get_param_value("seconds");
               const bool digits =
                   !s.empty() && s.size() <= 7 &&
                   std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
               const int64_t seconds = digits ? std::stoll(s) : 0;
               if (seconds < 1 || seconds > 7 * 86400) {
                 refuse(res, 400, "?seconds= the urgent program's duration, 1 to 604800");
                 return;
               }
               bytes program;
               if (!body_program(req, res, program)) return;
               exchange(res, [&] { set_answer(res, doors_.urgent(n, program, seconds)); });
             }));
    srv.Get("/api/openapi.json", on([](const Req&, Res& res) {
              const std::string_view d = openapi_json();
              res.set_content(d.data(), d.size(), "application/json");
            }));
    srv.Post("/api/render", on([this](const Req& req, Res& res) {
               shell::render_look look{};
               int scale = 0;
               if (!picture(req, res, look, scale)) return;
               bytes program;
               if (!body_program(req, res, program)) return;
               send_gif(program, look, scale, res);
             }));
  }
};

http_server::http_server(doors& d, http_options o) : p_(std::make_unique<impl>(d, std::move(o))) {}

http_server::~http_server() { stop(); }

int http_server::port() const { return p_->bound_port; }

bool http_server::start(std::string& why) {
  impl& p = *p_;
  const http_options& o = p.o;
  if (p.tcp()) {
    if (o.token.empty()) {
      why = l10n::tr("The API on TCP needs a token: the settings' [serve] token_file.");
      return false;
    }
    const bool want_tls = !o.tls_cert.empty() || !o.tls_key.empty();
    if (!o.loopback && !want_tls && !o.insecure) {
      why = l10n::tr(
          "Off loopback the API speaks TLS: the settings' [serve] tls_cert and tls_key (or "
          "insecure = true).");
      return false;
    }
    if (want_tls) {
      p.tls = SSL_CTX_new(TLS_server_method());
      if (!p.tls || SSL_CTX_set_min_proto_version(p.tls, TLS1_2_VERSION) != 1 ||
          SSL_CTX_use_certificate_chain_file(p.tls, o.tls_cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(p.tls, o.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_check_private_key(p.tls) != 1) {
        char e[256] = "no reason given";
        if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, e, sizeof e);
        why = l10n::fill(l10n::tr("Cannot use the certificate {1} and key {2}: {3}."),
                         {host::shown_name(o.tls_cert), host::shown_name(o.tls_key), e});
        ERR_clear_error();
        return false;
      }
    }
  }
  p.prepare();

  if (p.tcp()) {
    p.srv.set_address_family(o.v6 ? AF_INET6 : AF_INET);
    if (o.port == 0) {
      p.bound_port = p.srv.bind_to_any_port(o.host);
      if (p.bound_port <= 0) {
        why = l10n::fill(l10n::tr("Cannot listen on {1}: {2}."), {o.host, std::strerror(errno)});
        return false;
      }
    } else {
      if (!p.srv.bind_to_port(o.host, o.port)) {
        why = l10n::fill(l10n::tr("Cannot listen on {1}: {2}."),
                         {(o.v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(o.port),
                          std::strerror(errno)});
        return false;
      }
      p.bound_port = o.port;
    }
  } else {
    // A socket left by a service that is gone is replaced; one that answers is not.
    struct stat st {};
    if (::lstat(o.socket_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        why = l10n::fill(l10n::tr("Will not listen on {1}: it is not a socket."),
                         {host::shown_name(o.socket_path)});
        return false;
      }
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, o.socket_path.c_str(), sizeof a.sun_path - 1);
      const bool live =
          probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (probe >= 0) ::close(probe);
      if (live) {
        why = l10n::fill(l10n::tr("Another service answers on {1}."),
                         {host::shown_name(o.socket_path)});
        return false;
      }
      ::unlink(o.socket_path.c_str());
    }
    if (o.socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
      why = l10n::fill(l10n::tr("The socket's name {1} is too long."),
                       {host::shown_name(o.socket_path)});
      return false;
    }
    p.srv.set_address_family(AF_UNIX);
    const mode_t old = ::umask(0177);
    const bool bound = p.srv.bind_to_port(o.socket_path, 80);
    ::umask(old);
    if (!bound || ::chmod(o.socket_path.c_str(), 0600) != 0) {
      why = l10n::fill(l10n::tr("Cannot listen on {1}: {2}."),
                       {host::shown_name(o.socket_path), std::strerror(errno)});
      return false;
    }
  }
  p.runner = std::thread([&p] { p.srv.listen_after_bind(); });
  return true;
}

std::string http_server::answer_connection(std::string_view sent, const seen_fn& seen) {
  impl& p = *p_;
  p.prepare();
  if (!p.runner.joinable() && p.tcp()) p.bound_port = p.o.port;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  std::thread answering([&p, &seen, fd = ends[1]] {
    current_seen = &seen;
    (void)p.srv.connection(fd);
    current_seen = nullptr;
  });
  // The client's end: all it sends, its half then closed, while all that
  // comes back is read, to the end (the server ends every connection).
  const int c = ends[0];
  std::string got;
  size_t done = 0;
  bool sending = true;
  auto sent_all = [&] {
    ::shutdown(c, SHUT_WR);
    sending = false;
  };
  if (sent.empty()) sent_all();
  for (;;) {
    pollfd w{c, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&w, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sending && (w.revents & (POLLOUT | POLLERR))) {
      const ssize_t n =
          ::send(c, sent.data() + done, sent.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) done += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || done == sent.size()) sent_all();
    }
    if (w.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      const ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0)
        got.append(buf, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        break;
    }
  }
  answering.join();
  ::close(c);
  return got;
}

void http_server::stop() {
  if (!p_ || !p_->runner.joinable()) return;
  p_->stopping = true;
  if (p_->stop_fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(p_->stop_fd, &one, sizeof one);
  }
  p_->srv.stop();
  p_->runner.join();
  if (!p_->o.socket_path.empty()) ::unlink(p_->o.socket_path.c_str());
}

}  // namespace service
