// The service's HTTP API against doors of the test's own: its safety rules
// (the token, the Host, the custom header, Origin, bodies, slow clients, a
// flood during an exchange, names that are no board) and its answers.
#include "service/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "files/core/program_text.h"
#include "link/config_file.h"

namespace {

using nlohmann::json;
using service::answer;
using service::board_view;
using service::bytes;
using service::outcome;

const std::string token = "0123456789abcdef-the-test-token";

// Doors that answer as told and keep what they were asked.
class fake_doors : public service::doors {
 public:
  fake_doors() {
    board_view hall;
    hall.name = "hall";
    hall.port = "COM1";
    hall.device = "/nonexistent/tty";
    hall.shows = "schedule";
    hall.program = "/etc/tablo/hall.txt";
    views["hall"] = hall;
  }
  std::vector<board_view> boards() override {
    std::lock_guard l(m);
    std::vector<board_view> v;
    for (auto& [k, b] : views) v.push_back(b);
    return v;
  }
  std::optional<board_view> board(const std::string& name) override {
    std::lock_guard l(m);
    asked.push_back(name);
    auto it = views.find(name);
    if (it == views.end()) return std::nullopt;
    return it->second;
  }
  std::optional<bytes> confirmed(const std::string& name) override {
    std::lock_guard l(m);
    if (!views.count(name) || !held) return std::nullopt;
    return held;
  }
  answer read_now(const std::string& name, bytes& program) override {
    wait_gate();
    std::lock_guard l(m);
    ++exchanges;
    if (!views.count(name)) return {outcome::no_board, "no board", 0};
    if (next.o == outcome::ok && held) program = *held;
    return next;
  }
  answer put(const std::string& name, const bytes& program, bool hold) override {
    wait_gate();
    std::lock_guard l(m);
    ++exchanges;
    if (!views.count(name)) return {outcome::no_board, "no board", 0};
    puts.push_back({program, hold});
    answer a = next;
    a.bytes = program.size();
    if (a.o == outcome::ok) held = program;
    return a;
  }
  answer drop_hold(const std::string&) override {
    wait_gate();
    std::lock_guard l(m);
    ++exchanges;
    dropped = true;
    return next;
  }
  answer urgent(const std::string&, const bytes& program, int64_t seconds) override {
    wait_gate();
    std::lock_guard l(m);
    ++exchanges;
    urgents.push_back({program, seconds});
    return {next.o, next.words, program.size()};
  }

  // While closed, every exchange waits.
  void close_gate() {
    std::lock_guard l(m);
    gate_closed = true;
  }
  void open_gate() {
    {
      std::lock_guard l(m);
      gate_closed = false;
    }
    cv.notify_all();
  }
  int waiting() {
    std::lock_guard l(m);
    return waiters;
  }

  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, board_view> views;
  std::optional<bytes> held;
  answer next;
  std::vector<std::string> asked;
  std::vector<std::pair<bytes, bool>> puts;
  std::vector<std::pair<bytes, int64_t>> urgents;
  bool dropped = false;
  int exchanges = 0;
  bool gate_closed = false;
  int waiters = 0;

 private:
  void wait_gate() {
    std::unique_lock l(m);
    ++waiters;
    cv.notify_all();
    cv.wait(l, [&] { return !gate_closed; });
    --waiters;
  }
};

// A server on a free loopback port with the test's token.
struct running {
  explicit running(fake_doors& d, service::http_options o = {}) {
    if (o.host.empty() && o.socket_path.empty()) o.host = "127.0.0.1";
    if (o.token.empty() && o.socket_path.empty()) o.token = token;
    o.wall_ms = [] { return int64_t{1'767'225'600'000}; };  // 2026-01-01 00:00 UTC
    srv = std::make_unique<service::http_server>(d, o);
    std::string why;
    started = srv->start(why);
    EXPECT_TRUE(started) << why;
  }
  int port() const { return srv->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_bearer_token_auth(token.c_str());
    c.set_read_timeout(30, 0);
    return c;
  }
  std::unique_ptr<service::http_server> srv;
  bool started = false;
};

const httplib::Headers changing = {{"X-Tablo-Request", "1"}};

// One connection to the loopback port: sends request, reads to the end.
std::string raw(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

int status_of(const std::string& response) {
  return response.size() > 12 ? std::atoi(response.substr(9, 3).c_str()) : 0;
}

TEST(Http, over_tcp_a_request_needs_the_token_and_a_host_of_its_own) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  const std::string p = std::to_string(r.port());
  struct row {
    std::string host, auth;
    int status;
  } rows[] = {
      {"127.0.0.1:" + p, "", 401},
      {"127.0.0.1:" + p, "Authorization: Bearer wrong-token-of-the-same-size!\r\n", 401},
      {"127.0.0.1:" + p, "Authorization: Bearer " + token + "x\r\n", 401},
      {"127.0.0.1:" + p, "Authorization: Bearer " + token.substr(0, 10) + "\r\n", 401},
      {"127.0.0.1:" + p, "Authorization: Basic " + token + "\r\n", 401},
      {"evil.example:" + p, "Authorization: Bearer " + token + "\r\n", 421},
      {"evil.example", "Authorization: Bearer " + token + "\r\n", 421},
      {"127.0.0.1", "Authorization: Bearer " + token + "\r\n", 421},
      {"localhost:1", "Authorization: Bearer " + token + "\r\n", 421},
      {"127.0.0.1:" + p, "Authorization: Bearer " + token + "\r\n", 200},
      {"localhost:" + p, "Authorization: Bearer " + token + "\r\n", 200},
      {"LocalHost:" + p, "Authorization: bearer " + token + "\r\n", 200},
      {"[::1]:" + p, "Authorization: Bearer " + token + "\r\n", 200},
  };
  for (const row& w : rows) {
    const std::string got = raw(r.port(), "GET /api/boards HTTP/1.1\r\nHost: " + w.host + "\r\n" +
                                              w.auth + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(got), w.status) << w.host << " " << w.auth;
    if (w.status == 401) {
      EXPECT_NE(got.find("WWW-Authenticate: Bearer"), std::string::npos);
    }
    if (w.status != 200) {
      EXPECT_EQ(got.find("hall"), std::string::npos) << got;
    }
  }
}

TEST(Http, a_change_needs_the_custom_header_and_no_other_sites_origin) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  const std::string own = "http://" + r.host();
  struct row {
    std::string method, path;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"PUT", "/api/boards/hall/program", {}, 403},
      {"PUT", "/api/boards/hall/program", {{"X-Tablo-Request", "0"}}, 403},
      {"PUT",
       "/api/boards/hall/program",
       {{"X-Tablo-Request", "1"}, {"Origin", "http://evil.example"}},
       403},
      {"PUT", "/api/boards/hall/program", {{"X-Tablo-Request", "1"}, {"Origin", "null"}}, 403},
      {"PUT",
       "/api/boards/hall/program",
       {{"X-Tablo-Request", "1"}, {"Origin", "https://" + r.host()}},
       403},
      {"POST", "/api/render", {}, 403},
      {"POST", "/api/boards/hall/urgent?seconds=5", {}, 403},
      {"DELETE", "/api/boards/hall/hold", {}, 403},
      {"POST", "/api/boards/hall/program/read", {}, 403},
      {"GET", "/api/boards", {{"Origin", "http://evil.example"}}, 403},
      {"OPTIONS",
       "/api/boards/hall/program",
       {{"Origin", "http://evil.example"},
        {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "x-tablo-request"}},
       405},
      {"PUT", "/api/boards/hall/program", {{"X-Tablo-Request", "1"}, {"Origin", own}}, 200},
      {"PUT", "/api/boards/hall/program", {{"X-Tablo-Request", "1"}}, 200},
  };
  for (const row& w : rows) {
    httplib::Request req;
    req.method = w.method;
    req.path = w.path;
    req.headers = w.headers;
    req.headers.emplace("Authorization", "Bearer " + token);
    if (w.method != "GET" && w.method != "OPTIONS") {
      req.body = "Hello";
      req.headers.emplace("Content-Type", "text/plain; charset=utf-8");
    }
    auto c = r.client();
    const auto res = c.send(req);
    ASSERT_TRUE(res) << w.method << " " << w.path;
    EXPECT_EQ(res->status, w.status) << w.method << " " << w.path;
    for (const auto& [k, v] : res->headers)
      EXPECT_FALSE(k.rfind("Access-Control-", 0) == 0) << k << ": " << v;
  }
  // Only the last two reached the board.
  EXPECT_EQ(d.puts.size(), 2u);
  EXPECT_EQ(d.exchanges, 2);
}

TEST(Http, every_answer_carries_the_security_headers) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  auto c = r.client();
  const httplib::Result answers[] = {c.Get("/api/boards"), c.Get("/api/boards/none"),
                                     c.Get("/nothing"),
                                     c.Put("/api/boards/hall/program", "x", "text/plain")};
  for (const auto& res : answers) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'")
        << res->status;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << res->status;
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "");
  }
  // Without the token too (the page's own files are given without it).
  const std::string got = raw(
      r.port(), "GET /api/boards HTTP/1.1\r\nHost: " + r.host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(got), 401);
  EXPECT_NE(got.find("X-Content-Type-Options: nosniff"), std::string::npos);
}

TEST(Http, bodies_are_bounded_before_any_board_is_asked) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  const std::string big_text(service::most_text_body + 1, 'a');
  const std::string big_program(service::most_program_body + 1, 'a');
  // Refused on its length, before the body is read.
  struct said {
    std::string method, path, type;
    size_t length;
  } too_long[] = {
      {"PUT", "/api/boards/hall/program", "text/plain; charset=utf-8", service::most_text_body + 1},
      {"PUT", "/api/boards/hall/program", "application/octet-stream",
       service::most_program_body + 1},
      {"POST", "/api/boards/hall/urgent?seconds=5", "application/octet-stream", 1 << 30},
      {"POST", "/api/render", "text/plain; charset=utf-8", service::most_text_body + 1},
      {"PUT", "/api/boards/hall/program", "text/plain", 99999999999999},
  };
  for (const said& w : too_long) {
    const std::string got = raw(
        r.port(),
        w.method + " " + w.path + " HTTP/1.1\r\nHost: " + r.host() + "\r\nAuthorization: Bearer " +
            token + "\r\nX-Tablo-Request: 1\r\nContent-Type: " + w.type +
            "\r\nContent-Length: " + std::to_string(w.length) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(got), 413) << w.path << " " << w.length;
  }
  struct row {
    std::string path, body, type;
    int status;
  } rows[] = {
      {"/api/boards/hall/program", big_program, "application/octet-stream", 413},
      {"/api/boards/hall/program", std::string(service::most_program_body, 'a'),
       "application/octet-stream", 400},
      {"/api/boards/hall/program", "", "application/octet-stream", 400},
      {"/api/boards/hall/program", "Hi", "image/png", 415},
      {"/api/boards/hall/program", "Hi", "text/plain; charset=koi8-r", 415},
  };
  for (const row& w : rows) {
    auto c = r.client();
    const auto res = w.path == "/api/render"
                         ? c.Post(w.path.c_str(), changing, w.body, w.type.c_str())
                         : c.Put(w.path.c_str(), changing, w.body, w.type.c_str());
    ASSERT_TRUE(res) << w.body.size() << " " << w.type;
    EXPECT_EQ(res->status, w.status) << w.body.size() << " " << w.type;
  }
  // A body sent in chunks counts too.
  httplib::Client c = r.client();
  size_t sent = 0;
  const auto res = c.Put(
      "/api/boards/hall/program", changing,
      [&](size_t, httplib::DataSink& sink) {
        if (sent > service::most_text_body + 65536) {
          sink.done();
          return true;
        }
        const std::string chunk(65536, 'b');
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "text/plain");
  if (res) {
    EXPECT_TRUE(res->status == 413 || res->status == 400) << res->status;
  }
  EXPECT_EQ(d.exchanges, 0);
}

// Waits until fd is closed by the other end; false if it is still open after
// `tries` steps of `step_ms`, sending one more byte of a request each step.
bool closed_while_trickling(int fd, int tries, int step_ms) {
  const std::string request = "GET /api/boards HTTP/1.1\r\nX-Slow: " + std::string(100000, 'z');
  for (int i = 0; i < tries; ++i) {
    if (::send(fd, request.data() + (i % request.size()), 1, MSG_NOSIGNAL) < 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, step_ms) > 0) {
      char b[512];
      if (::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

TEST(Http, a_slow_client_is_cut_off_when_its_request_is_not_whole_in_time) {
  fake_doors d;
  service::http_options o;
  o.receive_limit_ms = 300;
  o.workers = 1;  // the slow client holds the only one
  running r(d, o);
  ASSERT_TRUE(r.started);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(r.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A byte every 20 ms never lets a read wait long; the request as a whole
  // must still be cut off (bounded at 20 s, far beyond the limit).
  EXPECT_TRUE(closed_while_trickling(fd, 1000, 20));
  ::close(fd);
  // Half a request that then stops is answered for why it is cut off.
  const std::string half =
      raw(r.port(), "GET /api/boards HTTP/1.1\r\nHost: " + r.host() + "\r\nAuthorization: B");
  EXPECT_EQ(status_of(half), 408) << half;
  EXPECT_NE(half.find("Connection: close"), std::string::npos) << half;
  // And the worker answers others again.
  auto c = r.client();
  const auto res = c.Get("/api/boards");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(Http, during_an_exchange_the_status_is_answered_and_a_flood_of_writes_is_refused) {
  fake_doors d;
  service::http_options o;
  o.workers = 8;
  o.most_exchanges = 3;
  running r(d, o);
  ASSERT_TRUE(r.started);
  d.close_gate();
  std::vector<std::thread> writers;
  std::vector<int> statuses(3, 0);
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&, i] {
      auto c = r.client();
      const auto res =
          c.Put("/api/boards/hall/program", changing, "Hello", "text/plain; charset=utf-8");
      statuses[static_cast<size_t>(i)] = res ? res->status : -1;
    });
  {
    std::unique_lock l(d.m);
    d.cv.wait(l, [&] { return d.waiters == 3; });
  }
  // The boards are busy: the status is answered, more writes are not queued.
  for (int i = 0; i < 20; ++i) {
    auto c = r.client();
    const auto s = c.Get("/api/boards/hall");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, 200);
    const auto w =
        c.Put("/api/boards/hall/program", changing, "Hello", "text/plain; charset=utf-8");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 429);
    EXPECT_EQ(w->get_header_value("Retry-After"), "1");
  }
  EXPECT_EQ(d.waiting(), 3);
  d.open_gate();
  for (auto& t : writers) t.join();
  EXPECT_EQ(statuses, std::vector<int>(3, 200));
  EXPECT_EQ(d.puts.size(), 3u);
}

// A connection to the loopback port, or -1.
int connected(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on fd within ms (far beyond what it takes), and whether the
// other end closed it meanwhile.
struct arrival {
  std::string bytes;
  bool closed = false;
};
arrival arriving(int fd, int ms, size_t enough = SIZE_MAX) {
  arrival a;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (a.bytes.size() < enough) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      a.closed = true;
      break;
    }
    a.bytes.append(buf, static_cast<size_t>(n));
  }
  return a;
}

TEST(Http, stop_ends_idle_and_half_sent_connections_at_once_and_finishes_an_answer_under_way) {
  fake_doors d;
  service::http_options o;
  o.receive_limit_ms = 60'000;  // far beyond the bounds below
  running r(d, o);
  ASSERT_TRUE(r.started);
  const std::string head = "Host: " + r.host() + "\r\nAuthorization: Bearer " + token + "\r\n";
  // Kept alive after one answer, then idle.
  const int idle = connected(r.port());
  ASSERT_GE(idle, 0);
  const std::string get = "GET /api/boards HTTP/1.1\r\n" + head + "\r\n";
  ASSERT_EQ(::send(idle, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  const arrival first = arriving(idle, 5000, 1);
  ASSERT_EQ(status_of(first.bytes), 200) << first.bytes;
  ASSERT_FALSE(first.closed);
  // Half a request: its line and some of its headers.
  const int half = connected(r.port());
  ASSERT_GE(half, 0);
  const std::string part = "GET /api/boards HTTP/1.1\r\nHost: " + r.host() + "\r\n";
  ASSERT_EQ(::send(half, part.data(), part.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(part.size()));
  // A write whose exchange is under way.
  d.close_gate();
  std::string busy;
  std::thread writer([&] {
    busy = raw(r.port(), "PUT /api/boards/hall/program HTTP/1.1\r\n" + head +
                             "X-Tablo-Request: 1\r\nContent-Type: text/plain; "
                             "charset=utf-8\r\nContent-Length: 5\r\n\r\nHello");
  });
  {
    std::unique_lock l(d.m);
    d.cv.wait(l, [&] { return d.waiters == 1; });
  }

  const auto began = std::chrono::steady_clock::now();
  std::thread stopper([&] { r.srv->stop(); });
  // The idle and the half-sent connections end while the exchange still
  // holds its answer (the rest of the first answer may come before the end).
  const arrival idle_end = arriving(idle, 5000);
  const arrival half_end = arriving(half, 5000);
  EXPECT_TRUE(idle_end.closed);
  EXPECT_TRUE(half_end.closed);
  EXPECT_EQ(status_of(half_end.bytes), 503) << half_end.bytes;
  EXPECT_NE(half_end.bytes.find("Connection: close"), std::string::npos) << half_end.bytes;
  EXPECT_EQ(d.waiting(), 1);
  // Whatever happened, the sockets go, which also ends their connections.
  ::close(idle);
  ::close(half);
  d.open_gate();
  writer.join();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // The write was answered, and the connection then ended.
  EXPECT_EQ(status_of(busy), 200) << busy;
  EXPECT_NE(busy.find("Connection: close"), std::string::npos) << busy;
  ASSERT_EQ(d.puts.size(), 1u);
  // No new connection is answered.
  EXPECT_EQ(raw(r.port(), get), "");
}

// The answers of one connection as the server wrote them, in order (an
// interim 100 Continue among them); what is no answer comes last, as -1.
struct written {
  int status = 0;
  std::string head, body;
};
std::vector<written> answers_in(std::string_view out) {
  std::vector<written> v;
  while (!out.empty()) {
    const size_t end = out.find("\r\n\r\n");
    if (end == std::string_view::npos || !out.starts_with("HTTP/1.1 ")) {
      v.push_back({-1, std::string(out), ""});
      break;
    }
    written w;
    w.status = std::atoi(std::string(out.substr(9, 3)).c_str());
    w.head = out.substr(0, end + 2);
    out.remove_prefix(end + 4);
    const size_t at = w.head.find("\r\nContent-Length: ");
    const size_t len = at == std::string::npos ? 0 : std::stoul(w.head.substr(at + 18));
    w.body = out.substr(0, len);
    out.remove_prefix(std::min(len, out.size()));
    v.push_back(w);
  }
  return v;
}

TEST(Http, a_connection_goes_on_only_past_requests_read_whole_and_framed_one_way) {
  fake_doors d;
  d.held = bytes{'H', 'i'};
  service::http_options o;
  o.host = "127.0.0.1";
  o.port = 8411;
  o.token = token;
  o.wall_ms = [] { return int64_t{1'767'225'600'000}; };
  service::http_server s(d, o);
  const std::string head = "Host: 127.0.0.1:8411\r\nAuthorization: Bearer " + token + "\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
  const std::string put = "PUT /api/boards/hall/program HTTP/1.1\r\n" + head +
                          "X-Tablo-Request: 1\r\n" + text + "Content-Length: 2\r\n\r\nHi";
  const std::string len_put = "Content-Length: " + std::to_string(put.size()) + "\r\n\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  std::string many_ranges = "Range: bytes=0-0";
  for (int i = 0; i < 300; ++i) many_ranges += ",0-";
  std::string many_headers;
  for (int i = 0; i < 10000; ++i) many_headers += "X-A: b\r\n";
  auto hex = [](size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%zx\r\n", n);
    return std::string(b);
  };
  struct row {
    const char* what;
    std::string sent;
    std::vector<int> statuses;
    size_t puts;
    bool ends;  // the last answer ends the connection
  } rows[] = {
      // A request whose body is left unread: the connection ends, and a
      // request held in that body is never read.
      {"a refused request's body holding a request",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + text + len_put + put,
       {403},
       0,
       true},
      {"a GET's body holding a request",
       "GET /api/boards HTTP/1.1\r\n" + head + len_put + put,
       {200},
       0,
       true},
      {"a length over the bounds",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head +
           "X-Tablo-Request: 1\r\nContent-Type: application/octet-stream\r\nContent-Length: "
           "9000\r\n\r\n" +
           put,
       {413},
       0,
       true},
      {"a line that is no request", "GARBAGE\r\n\r\n" + put, {400}, 0, true},
      {"a line and headers over 64 KiB",
       "GET /api/boards HTTP/1.1\r\n" + head + "X-Long: " + std::string(70'000, 'a') + "\r\n\r\n" +
           put,
       {431},
       0,
       true},
      {"headers without end",
       "GET /api/boards HTTP/1.1\r\n" + head + many_headers + "\r\n" + put,
       {431},
       0,
       true},
      {"a chunked body over the bounds",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           chunked + hex(service::most_text_body + 200'000) +
           std::string(service::most_text_body + 200'000, 'a') + "\r\n0\r\n\r\n" + put,
       {413},
       0,
       true},
      // A client waiting to be told to send its body is not told when its
      // request is refused.
      {"a refused request that waits to send its body",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + text +
           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nHi",
       {403},
       0,
       true},
      {"a request that waits to send its body",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nHi",
       {100, 200},
       1,
       false},
      {"a refused request's chunked body holding a request",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + text + chunked + hex(put.size()) + put +
           "\r\n0\r\n\r\n" + put,
       {403},
       0,
       true},
      // Bodies read whole: the connection goes on, whatever the answer.
      {"a body read whole and refused, then a request",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Content-Length: 10\r\n\r\n{=nothing}" + put,
       {400, 200},
       1,
       false},
      {"a chunked body, then a request",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           chunked + "2\r\nHi\r\n0\r\n\r\n" + put,
       {200, 200},
       2,
       false},
      {"a POST without a length (no body), then a request",
       "POST /api/boards/hall/program/read HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n\r\n" +
           put,
       {200, 200},
       1,
       false},
      // A body framed any other way is refused before it is read.
      {"a compressed body",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\nHi" + put,
       {415},
       0,
       true},
      {"a transfer coding other than chunked",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nHi\r\n0\r\n\r\n" + put,
       {501},
       0,
       true},
      {"a length and chunks",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nHi\r\n0\r\n\r\n" + put,
       {400},
       0,
       true},
      {"two lengths",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Content-Length: 2\r\nContent-Length: 30\r\n\r\nHi" + put,
       {400},
       0,
       true},
      {"a length that is no number",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head + "X-Tablo-Request: 1\r\n" + text +
           "Content-Length: 2x\r\n\r\nHi" + put,
       {400},
       0,
       true},
      {"two hosts",
       "GET /api/boards HTTP/1.1\r\n" + head + "Host: evil.example\r\nConnection: close\r\n\r\n",
       {400},
       0,
       true},
      // Every answer is whole: a short request cannot ask for many parts.
      {"many ranges",
       "GET /api/boards/hall/program HTTP/1.1\r\n" + head + "Accept: application/octet-stream\r\n" +
           many_ranges + "\r\nConnection: close\r\n\r\n",
       {200},
       0,
       true},
  };
  for (const row& w : rows) {
    d.puts.clear();
    const std::vector<written> got = answers_in(s.answer_connection(w.sent));
    std::vector<int> statuses;
    for (const written& a : got) statuses.push_back(a.status);
    EXPECT_EQ(statuses, w.statuses) << w.what;
    EXPECT_EQ(d.puts.size(), w.puts) << w.what;
    if (got.empty()) continue;
    EXPECT_EQ(got.back().head.find("\r\nConnection: close\r\n") != std::string::npos, w.ends)
        << w.what << "\n"
        << got.back().head;
    for (const written& a : got) {
      if (a.status == 100) continue;
      EXPECT_NE(a.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos)
          << w.what;
      EXPECT_EQ(a.head.find("Content-Range"), std::string::npos) << w.what;
      EXPECT_EQ(a.head.find("Keep-Alive") != std::string::npos, !w.ends) << w.what;
    }
  }
  const std::vector<written> whole = answers_in(s.answer_connection(std::end(rows)[-1].sent));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].body, "Hi");
}

TEST(Http, the_clients_own_bytes_in_an_answer_are_json_whatever_they_are) {
  fake_doors d;
  service::http_options o;
  o.host = "127.0.0.1";
  o.port = 8411;
  o.token = token;
  o.wall_ms = [] { return int64_t{1'767'225'600'000}; };
  service::http_server s(d, o);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string head = "Host: 127.0.0.1:8411\r\n" + auth;
  const std::string next = "GET /api/boards HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n";
  struct row {
    const char* what;
    std::string sent;
    std::vector<int> statuses;
  } rows[] = {
      {"a Host that is not UTF-8",
       "GET /api/boards HTTP/1.1\r\nHost: \xff\xfe:8411\r\n" + auth + "\r\n" + next,
       {421, 200}},
      // Refused before the handlers, while the client waits to send its body.
      {"a Host that is not UTF-8, waiting to send a body",
       "PUT /api/boards/hall/program HTTP/1.1\r\nHost: \xff\xfe:8411\r\n" + auth +
           "X-Tablo-Request: 1\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\n"
           "Content-Length: 2\r\n\r\n",
       {421}},
      {"a board's name that is not UTF-8",
       "GET /api/boards/%FF%FE HTTP/1.1\r\n" + head + "\r\n" + next,
       {404, 200}},
      {"a field's name that is not UTF-8",
       "PUT /api/boards/hall/program HTTP/1.1\r\n" + head +
           "X-Tablo-Request: 1\r\nContent-Type: text/plain\r\nContent-Length: "
           "5\r\n\r\n{=\xff\xfe}" +
           next,
       {400, 200}},
  };
  for (const row& w : rows) {
    const std::vector<written> got = answers_in(s.answer_connection(w.sent));
    std::vector<int> statuses;
    for (const written& a : got) {
      statuses.push_back(a.status);
      EXPECT_TRUE(json::accept(a.body)) << w.what << ": " << a.body;
    }
    EXPECT_EQ(statuses, w.statuses) << w.what;
  }
  EXPECT_EQ(d.exchanges, 0);
}

TEST(Http, a_request_names_only_boards_of_the_settings) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  const char* paths[] = {
      "/api/boards/..%2F..%2Fetc%2Fpasswd/program",
      "/api/boards/%2Fdev%2FttyS0/program",
      "/api/boards/..",
      "/api/boards/hall%00/program",
      "/api/boards/COM1/program",
      "/api/boards/%2Fnonexistent%2Ftty/program",
      "/api/boards/hall/../../etc/passwd",
  };
  for (const char* p : paths) {
    auto c = r.client();
    const auto g = c.Get(p);
    ASSERT_TRUE(g) << p;
    EXPECT_EQ(g->status, 404) << p;
    const auto w = c.Put(p, changing, "Hello", "text/plain; charset=utf-8");
    ASSERT_TRUE(w) << p;
    EXPECT_EQ(w->status, 404) << p;
    EXPECT_EQ(w->body.find("root:"), std::string::npos);
  }
  EXPECT_EQ(d.exchanges, 0);
}

TEST(Http, a_text_from_the_api_may_use_only_date_and_countdown_fields) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  test::env_var home("HOME", "/secret-home");
  struct row {
    std::string text;
    int status;
    int line, column;
  } rows[] = {
      {"Hi {=env HOME}", 400, 1, 4},
      {"Hi\n{=line /etc/passwd}", 400, 2, 1},
      {"{=text /etc/hostname}", 400, 1, 1},
      {"{=date %Y}", 200, 0, 0},
      {"{=countdown 2026-01-02 00:00 %d}", 200, 0, 0},
  };
  for (const row& w : rows) {
    auto c = r.client();
    const auto res =
        c.Put("/api/boards/hall/program", changing, w.text, "text/plain; charset=utf-8");
    ASSERT_TRUE(res) << w.text;
    EXPECT_EQ(res->status, w.status) << w.text << " " << res->body;
    if (w.status == 400) {
      const json j = json::parse(res->body);
      EXPECT_EQ(j["result"], "text_error");
      EXPECT_EQ(j["line"], w.line) << w.text;
      EXPECT_EQ(j["column"], w.column) << w.text;
    }
  }
  ASSERT_EQ(d.puts.size(), 2u);
  EXPECT_EQ(std::string(d.puts[0].first.begin(), d.puts[0].first.end()), "2026");
  // The program's bytes may not smuggle fields in as a text either.
  auto c = r.client();
  const auto res =
      c.Put("/api/boards/hall/program", changing, std::string(files::text_header) + "\n{=env HOME}",
            "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body.find("secret-home"), std::string::npos);
}

TEST(Http, a_write_is_answered_with_the_exchanges_result) {
  struct row {
    outcome o;
    int status;
    const char* result;
  } rows[] = {
      {outcome::ok, 200, "ok"},
      {outcome::no_connection, 503, "no_connection"},
      {outcome::data_error, 502, "data_error"},
      {outcome::verify_mismatch, 502, "verify_mismatch"},
      {outcome::queue_full, 429, "queue_full"},
      {outcome::stopping, 503, "stopping"},
  };
  for (const row& w : rows) {
    fake_doors d;
    d.next = {w.o, w.o == outcome::ok ? "" : "it went wrong", 0};
    running r(d);
    ASSERT_TRUE(r.started);
    auto c = r.client();
    const auto res =
        c.Put("/api/boards/hall/program?hold=1", changing, "Hello", "text/plain; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, w.status) << w.result;
    const json j = json::parse(res->body);
    EXPECT_EQ(j["result"], w.result);
    EXPECT_EQ(j["bytes"], 5);
    if (w.o != outcome::ok) {
      EXPECT_EQ(j["error"], "it went wrong");
    }
    ASSERT_EQ(d.puts.size(), 1u);
    EXPECT_TRUE(d.puts[0].second);  // held
    const auto u = c.Post("/api/boards/hall/urgent?seconds=600", changing, "Fire",
                          "text/plain; charset=utf-8");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->status, w.status);
    ASSERT_EQ(d.urgents.size(), 1u);
    EXPECT_EQ(d.urgents[0].second, 600);
    const auto h = c.Delete("/api/boards/hall/hold", changing);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, w.status);
    EXPECT_TRUE(d.dropped);
  }
}

TEST(Http, an_urgent_needs_its_duration) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  for (const char* q :
       {"", "?seconds=0", "?seconds=-5", "?seconds=1e3", "?seconds=604801", "?seconds=99999999"}) {
    auto c = r.client();
    const auto res = c.Post((std::string("/api/boards/hall/urgent") + q).c_str(), changing, "Fire",
                            "text/plain");
    ASSERT_TRUE(res) << q;
    EXPECT_EQ(res->status, 400) << q;
  }
  EXPECT_EQ(d.exchanges, 0);
}

TEST(Http, the_program_is_given_in_the_form_accept_asks_for) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  auto c = r.client();
  const auto none = c.Get("/api/boards/hall/program");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);  // nothing confirmed yet
  d.held = bytes{'H', 'i'};
  const std::string text = files::to_text_with_header("Hi");
  struct row {
    std::string accept;
    int status;
    std::string type;
  } rows[] = {
      {"", 200, "text/plain; charset=utf-8"},
      {"*/*", 200, "text/plain; charset=utf-8"},
      {"text/plain; charset=utf-8", 200, "text/plain; charset=utf-8"},
      {"application/octet-stream", 200, "application/octet-stream"},
      {"text/plain;q=0.5, application/octet-stream", 200, "application/octet-stream"},
      {"image/gif", 200, "image/gif"},
      {"image/*", 200, "image/gif"},
      {"text/html, image/gif;q=0.1", 200, "image/gif"},
      {"image/png", 406, "application/json"},
      {"*/*;q=0", 406, "application/json"},
  };
  for (const row& w : rows) {
    httplib::Headers h;
    if (!w.accept.empty()) h.emplace("Accept", w.accept);
    const auto res = c.Get("/api/boards/hall/program", h);
    ASSERT_TRUE(res) << w.accept;
    EXPECT_EQ(res->status, w.status) << w.accept;
    EXPECT_EQ(res->get_header_value("Content-Type"), w.type) << w.accept;
    if (w.status != 200) continue;
    if (w.type.starts_with("text/")) {
      EXPECT_EQ(res->body, text);
    } else if (w.type == "application/octet-stream") {
      EXPECT_EQ(res->body, "Hi");
    } else {
      EXPECT_EQ(res->body.substr(0, 6), "GIF89a");
    }
  }
  // ?read=1 and POST .../read ask the board now.
  EXPECT_EQ(d.exchanges, 0);
  const auto read =
      c.Get("/api/boards/hall/program?read=1", {{"Accept", "application/octet-stream"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "Hi");
  const auto post = c.Post("/api/boards/hall/program/read", changing, "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(d.exchanges, 2);
  // A picture's scale is the look's own; the least unless asked.
  for (const char* q : {"?scale=0", "?scale=17", "?scale=x", "?look=svg"}) {
    const auto res =
        c.Get((std::string("/api/boards/hall/program") + q).c_str(), {{"Accept", "image/gif"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << q;
  }
}

TEST(Http, the_status_of_the_boards_is_json_and_holds_no_access_code) {
  fake_doors d;
  d.views["hall"].last_result = "ok";
  d.views["hall"].last_wall_ms = 1000;
  d.views["hall"].next_change_ms = 5000;
  board_view gate;
  gate.name = "<img src=x onerror=alert(1)>";
  gate.port = "tcp://127.0.0.1:4001";
  d.views[gate.name] = gate;
  running r(d);
  ASSERT_TRUE(r.started);
  auto c = r.client();
  const auto all = c.Get("/api/boards");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->get_header_value("Content-Type"), "application/json");
  const json j = json::parse(all->body);
  ASSERT_EQ(j.size(), 2u);
  const auto one = c.Get("/api/boards/hall");
  ASSERT_TRUE(one);
  const json h = json::parse(one->body);
  EXPECT_EQ(h["name"], "hall");
  EXPECT_EQ(h["port"], "COM1");
  EXPECT_EQ(h["last_result"], "ok");
  EXPECT_EQ(h["last_ms"], 1000);
  EXPECT_EQ(h["next_change_ms"], 5000);
  EXPECT_TRUE(h["urgent_until_ms"].is_null());
  EXPECT_EQ(h["shows"], "schedule");
  EXPECT_FALSE(h.contains("code"));
  const auto odd = c.Get("/api/boards/%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 200);
  EXPECT_EQ(json::parse(odd->body)["name"], gate.name);
}

TEST(Http, render_gives_a_picture_of_a_text_one_at_a_time_and_touches_no_board) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  auto c = r.client();
  const auto res = c.Post("/api/render?scale=4", changing, "Hello", "text/plain; charset=utf-8");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif");
  EXPECT_EQ(res->body.substr(0, 6), "GIF89a");
  const auto bad = c.Post("/api/render", changing, "{=nothing}", "text/plain; charset=utf-8");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["line"], 1);
  EXPECT_EQ(d.exchanges, 0);
  EXPECT_TRUE(d.puts.empty());
}

// The page of several boards asks for all their pictures at once, and its
// preview besides: each is made in its turn, none refused.
TEST(Http, pictures_asked_for_at_once_are_made_one_after_the_other) {
  fake_doors d;
  d.held = bytes{'H', 'A', 'L', 'L'};
  running r(d);
  ASSERT_TRUE(r.started);
  std::vector<std::thread> askers;
  std::atomic<int> made{0};
  std::mutex m;
  std::vector<std::string> refused;
  for (int i = 0; i < 6; ++i)
    askers.emplace_back([&, i] {
      auto c = r.client();
      const auto res = i % 2 ? c.Get("/api/boards/hall/program", {{"Accept", "image/gif"}})
                             : c.Post("/api/render", changing,
                                      "A moving text, on and on and on, " + std::to_string(i),
                                      "text/plain; charset=utf-8");
      std::lock_guard l(m);
      if (res && res->status == 200 && res->body.starts_with("GIF89a"))
        ++made;
      else
        refused.push_back(res ? std::to_string(res->status) + " " + res->body : "no answer");
    });
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(made, 6) << (refused.empty() ? "" : refused[0]);
}

TEST(Http, on_its_unix_socket_only_its_owner_may_connect_and_no_token_is_asked) {
  fake_doors d;
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tablo_http_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/api.sock";
  {
    service::http_options o;
    o.socket_path = path;
    running r(d, o);
    ASSERT_TRUE(r.started);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    httplib::Client c(path);
    c.set_address_family(AF_UNIX);
    const auto res = c.Get("/api/boards");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto put = c.Put("/api/boards/hall/program", "Hi", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 403);  // the custom header still
    // A second service on the same socket is refused while the first answers.
    service::http_server again(d, o);
    std::string why;
    EXPECT_FALSE(again.start(why));
    EXPECT_NE(why.find("Another service"), std::string::npos) << why;
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

TEST(Http, tcp_starts_only_with_a_token_and_off_loopback_only_with_tls) {
  fake_doors d;
  struct row {
    std::string host;
    bool loopback;
    std::string token;
    bool insecure;
    std::string why;
  } rows[] = {
      {"127.0.0.1", true, "", false, "needs a token"},
      {"0.0.0.0", false, token, false, "speaks TLS"},
  };
  for (const row& w : rows) {
    service::http_options o;
    o.host = w.host;
    o.loopback = w.loopback;
    o.token = w.token;
    o.insecure = w.insecure;
    service::http_server s(d, o);
    std::string why;
    EXPECT_FALSE(s.start(why)) << w.host;
    EXPECT_NE(why.find(w.why), std::string::npos) << why;
  }
}

TEST(Http, the_token_file_is_its_owners_alone) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tablo_token_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct row {
    std::string text;
    mode_t mode;
    bool ok;
  } rows[] = {
      {token + "\n", 0600, true},  {token + "\n", 0640, true},  {token + "\n", 0644, false},
      {token + "\n", 0660, false}, {token + "\n", 0604, false}, {"short\n", 0600, false},
      {"", 0600, false},
  };
  for (const row& w : rows) {
    const std::string p = dir + "/token";
    std::filesystem::remove(p);
    ASSERT_TRUE(test::write_file(p, w.text));
    ::chmod(p.c_str(), w.mode);
    std::string got, why;
    EXPECT_EQ(service::read_token(p, got, why), w.ok) << std::oct << w.mode << " " << why;
    if (w.ok) {
      EXPECT_EQ(got, token);
    }
  }
  std::filesystem::create_symlink(dir + "/token", dir + "/link");
  std::string got, why;
  EXPECT_FALSE(service::read_token(dir + "/link", got, why));
  std::filesystem::remove_all(dir);
}

TEST(Http, the_listen_address_is_an_ip_address_and_a_port) {
  struct row {
    const char* text;
    bool ok;
    bool v6, loopback;
    int port;
  } rows[] = {
      {"127.0.0.1:8411", true, false, true, 8411},    {"0.0.0.0:80", true, false, false, 80},
      {"[::1]:8411", true, true, true, 8411},         {"[::]:8411", true, true, false, 8411},
      {"192.0.2.7:65535", true, false, false, 65535}, {"localhost:8411", false, false, false, 0},
      {"127.0.0.1", false, false, false, 0},          {"127.0.0.1:0", false, false, false, 0},
      {"127.0.0.1:65536", false, false, false, 0},    {"::1:8411", false, false, false, 0},
      {"127.0.0.1:84x1", false, false, false, 0},
  };
  for (const row& w : rows) {
    lnk::listen_address a;
    std::string why;
    EXPECT_EQ(lnk::parse_listen(w.text, a, why), w.ok) << w.text;
    if (!w.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(a.v6, w.v6) << w.text;
    EXPECT_EQ(a.loopback, w.loopback) << w.text;
    EXPECT_EQ(a.port, w.port) << w.text;
  }
}

TEST(Http, the_routes_listed_are_the_routes_served) {
  fake_doors d;
  running r(d);
  ASSERT_TRUE(r.started);
  for (const service::route& rt : service::routes()) {
    std::string path = rt.path;
    const size_t at = path.find("{name}");
    if (at != std::string::npos) path.replace(at, 6, "hall");
    httplib::Request req;
    req.method = rt.method;
    req.path = path;
    req.headers = {{"Authorization", "Bearer " + token}, {"X-Tablo-Request", "1"}};
    auto c = r.client();
    const auto res = c.send(req);
    ASSERT_TRUE(res) << rt.method << " " << rt.path;
    // Served: anything but the catch-all 404 of no route (whose words say so).
    EXPECT_EQ(res->body.find("no such resource"), std::string::npos) << rt.method << " " << rt.path;
  }
}

}  // namespace

// TLS: with a certificate and key the port speaks only TLS — a client that
// trusts the certificate is answered (the token still asked), one that
// speaks plain HTTP gets no answer, and a key that does not load keeps the
// service from starting, saying so.
TEST(Http, with_a_certificate_the_port_speaks_tls_and_only_tls) {
  const std::string dir = ::testing::TempDir() + "tablo-tls-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  ASSERT_TRUE(test::make_certificate(cert, key)) << "openssl could not make a test certificate";

  fake_doors d;
  service::http_options o;
  o.tls_cert = cert;
  o.tls_key = key;
  running r(d, o);
  ASSERT_TRUE(r.started);

  httplib::SSLClient c("127.0.0.1", r.port());
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  c.set_read_timeout(30, 0);
  const httplib::Result no_token = c.Get("/api/boards");
  ASSERT_TRUE(no_token) << httplib::to_string(no_token.error());
  EXPECT_EQ(no_token->status, 401);
  c.set_bearer_token_auth(token.c_str());
  const httplib::Result got = c.Get("/api/boards");
  ASSERT_TRUE(got) << httplib::to_string(got.error());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");

  const std::string plain =
      raw(r.port(), "GET /api/boards HTTP/1.1\r\nHost: " + r.host() + "\r\nAuthorization: Bearer " +
                        token + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos) << plain;

  {
    test::write_file(dir + "/bad.pem", "not a key\n");
    service::http_options b;
    b.host = "127.0.0.1";
    b.token = token;
    b.tls_cert = cert;
    b.tls_key = dir + "/bad.pem";
    service::http_server s(d, b);
    std::string why;
    EXPECT_FALSE(s.start(why));
    EXPECT_FALSE(why.empty());
  }
  std::filesystem::remove_all(dir);
}
