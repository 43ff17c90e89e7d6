// The API's request handling: the bytes one client sends on one connection
// (a request or several, as a client would send them), answered by the
// server's own per-connection code (http_server::answer_connection: its
// checks, routes, Accept, queries, bodies) against doors of the target's own,
// the client on loopback TCP (where the token is needed) or on the Unix
// socket. Whatever the bytes:
//   - the server writes HTTP/1.1 answers and nothing else, one for each
//     request it read (an interim 100 Continue aside), each of them with the
//     Content-Security-Policy and nosniff headers, none with a header of
//     cross-site access (Access-Control-*), none in parts;
//   - no request reaches the doors over TCP without the right token and a
//     Host of the service's own, nor with an Origin of another site; none
//     that is not GET or HEAD without X-Tablo-Request: 1; none that is
//     OPTIONS;
//   - the doors are asked for an exchange or a program only with a name of
//     theirs, and never given a program of more than 5,901 bytes;
//   - no body is longer than its bound, a request that frames no body has
//     none, and a request whose body may be left unread on the connection
//     (refused before it was read, or of a method whose body is not read) is
//     the last one read and its answer says Connection: close; after an
//     answer that says so, no request is read.
//
// The input: one byte of flags (bit 0: the Unix socket, else TCP; bit 1: a
// program is confirmed on the boards; bits 2-3: how the exchanges end), then
// the bytes the client sends. With TABLO_FUZZ_SHOW set, each request read
// and its answer's status are printed.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "service/doors.h"
#include "service/http.h"

namespace {

using fuzz::check;
using fuzz::fail;
using service::answer;
using service::board_view;
using service::bytes;
using service::outcome;

const std::string token = "0123456789abcdef-the-fuzz-token";
constexpr int port = 8411;

// Doors of two boards that count what they are asked for; a name not of
// theirs where one of theirs belongs breaks the rules.
class counting_doors : public service::doors {
 public:
  struct tally {
    int calls = 0;    // any door at all
    int changes = 0;  // a write, an urgent, a hold given back
  };

  void reset(bool known, outcome o) {
    std::lock_guard l(m_);
    known_ = known;
    o_ = o;
    now_ = {};
  }
  // What was asked since the last answer.
  tally take() {
    std::lock_guard l(m_);
    const tally t = now_;
    now_ = {};
    return t;
  }

  std::vector<board_view> boards() override {
    std::lock_guard l(m_);
    ++now_.calls;
    return {view("hall"), view("gate-2")};
  }
  std::optional<board_view> board(const std::string& name) override {
    std::lock_guard l(m_);
    ++now_.calls;
    if (!ours(name)) return std::nullopt;
    return view(name);
  }
  std::optional<bytes> confirmed(const std::string& name) override {
    std::lock_guard l(m_);
    ++now_.calls;
    named(name, "confirmed");
    if (!known_) return std::nullopt;
    return bytes{'H', 'i', 0x14, 'x'};
  }
  answer read_now(const std::string& name, bytes& program) override {
    std::lock_guard l(m_);
    ++now_.calls;
    named(name, "read_now");
    if (o_ == outcome::ok) program = {'H', 'i'};
    return {o_, o_ == outcome::ok ? "" : "it went wrong", program.size()};
  }
  answer put(const std::string& name, const bytes& program, bool) override {
    return change(name, program, "put");
  }
  answer drop_hold(const std::string& name) override { return change(name, {}, "drop_hold"); }
  answer urgent(const std::string& name, const bytes& program, int64_t seconds) override {
    check(seconds >= 1 && seconds <= 7 * 86400, "an urgent program's duration out of its range");
    return change(name, program, "urgent");
  }

 private:
  static bool ours(const std::string& name) { return name == "hall" || name == "gate-2"; }
  static void named(const std::string& name, const char* door) {
    if (!ours(name)) fail(std::string(door) + " asked for a board that is not one of the doors'");
  }
  static board_view view(const std::string& name) {
    board_view v;
    v.name = name;
    v.port = name == "hall" ? "COM1" : "tcp://127.0.0.1:4001";
    v.device = "/nonexistent/tty";
    v.shows = "schedule";
    return v;
  }
  answer change(const std::string& name, const bytes& program, const char* door) {
    std::lock_guard l(m_);
    ++now_.calls;
    ++now_.changes;
    named(name, door);
    check(program.size() <= service::most_program_body, "a program of more than 5,901 bytes");
    return {o_, o_ == outcome::ok ? "" : "it went wrong", program.size()};
  }

  std::mutex m_;
  bool known_ = false;
  outcome o_ = outcome::ok;
  tally now_;
};

// A request as the server read it, with what its answer said.
struct seen {
  std::string method;
  int status = 0;
  bool ends = false;  // its answer says Connection: close
};

bool good_host(const std::string& h) {
  const std::string p = ":" + std::to_string(port);
  const std::string l = service::lower_ascii(h);
  return l == "127.0.0.1" + p || l == "localhost" + p || l == "[::1]" + p;
}

// The request has the right token, by any of its Authorization headers.
bool has_token(const httplib::Request& req) {
  const size_t n = req.get_header_value_count("Authorization");
  for (size_t i = 0; i < n; ++i) {
    const std::string a = req.get_header_value("Authorization", i);
    if (a.size() > 7 && service::lower_ascii(a.substr(0, 7)) == "bearer " &&
        service::trim_blanks(a.substr(7)) == token)
      return true;
  }
  return false;
}

bool takes_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// The request has a body that may be left on the connection: of a method
// whose body is not read, or by its Content-Length not read whole (of a
// body in chunks that was not read nothing tells).
bool leaves_body(const httplib::Request& req) {
  const bool chunked = req.has_header("Transfer-Encoding");
  const std::string len = req.get_header_value("Content-Length");
  const bool length = req.has_header("Content-Length") &&
                      (len.empty() || len.find_first_not_of('0') != std::string::npos);
  if (!chunked && !length) return false;
  if (!takes_body(req.method)) return true;
  if (!length) return false;
  const bool digits =
      !len.empty() && len.size() <= 12 && len.find_first_not_of("0123456789") == std::string::npos;
  return !digits || req.body.size() != std::stoull(len);
}

// The rules of one request read, its answer and the doors it reached.
void check_answer(const httplib::Request& req, const httplib::Response& res,
                  const counting_doors::tally& t, bool tcp) {
  check(res.status >= 100 && res.status <= 599, "an answer's status is not a status");
  check(res.get_header_value("Content-Security-Policy") ==
            "default-src 'self'; frame-ancestors 'none'",
        "an answer without the Content-Security-Policy");
  check(res.get_header_value("X-Content-Type-Options") == "nosniff",
        "an answer without X-Content-Type-Options: nosniff");
  for (const auto& [k, v] : res.headers) {
    if (service::lower_ascii(k).starts_with("access-control-"))
      fail("an answer with " + k + ": " + v);
    if (service::lower_ascii(k) == "content-range") fail("an answer in parts");
  }
  check(res.status != 206, "an answer in parts");

  if (t.calls > 0) {
    check(req.method != "OPTIONS", "an OPTIONS request reached the doors");
    if (tcp) {
      check(has_token(req), "a request over TCP without the token reached the doors");
      check(req.get_header_value_count("Host") == 1 && good_host(req.get_header_value("Host")),
            "a request over TCP for another host reached the doors");
    }
    if (req.has_header("Origin"))
      check(service::lower_ascii(req.get_header_value("Origin")) ==
                "http://" + service::lower_ascii(req.get_header_value("Host")),
            "a request of another site's Origin reached the doors");
    if (req.method != "GET" && req.method != "HEAD")
      check(req.get_header_value("X-Tablo-Request") == "1",
            "a request that may change something reached the doors without X-Tablo-Request: 1");
  }
  if (t.changes > 0)
    check(req.method != "GET" && req.method != "HEAD", "a GET or HEAD changed something");

  // A body sent in chunks may come with room for their framing; its own
  // bound is then checked as it is taken.
  const bool program = service::lower_ascii(req.get_header_value("Content-Type"))
                           .starts_with("application/octet-stream");
  const size_t most = program ? service::most_program_body : service::most_text_body;
  check(req.body.size() <= most + most / 8 + 4096, "a body past its bound was read");
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
    check(req.body.empty(), "a request that frames no body has one");
}

// The answers the server wrote, against the requests it read: each one an
// HTTP/1.1 answer with the headers every answer carries, its body as long as
// it says (none for HEAD), nothing after the last.
void check_written(std::string_view out, const std::vector<seen>& read) {
  for (const seen& s : read) {
    constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    if (s.status != 100 && out.starts_with(go_on)) out.remove_prefix(go_on.size());
    check(out.starts_with("HTTP/1.1 "), "an answer that is not HTTP/1.1");
    const size_t end = out.find("\r\n\r\n");
    check(end != std::string_view::npos, "an answer without the end of its headers");
    const std::string head(out.substr(0, end + 2));
    check(std::atoi(head.substr(9, 3).c_str()) == s.status, "an answer of another status");
    const std::string lhead = service::lower_ascii(head);
    check(lhead.find("\r\ncontent-security-policy: default-src 'self'; frame-ancestors "
                     "'none'\r\n") != std::string::npos,
          "an answer written without the Content-Security-Policy");
    check(lhead.find("\r\nx-content-type-options: nosniff\r\n") != std::string::npos,
          "an answer written without nosniff");
    check(lhead.find("\r\naccess-control-") == std::string::npos,
          "an answer written with a header of cross-site access");
    check((lhead.find("\r\nconnection: close\r\n") != std::string::npos) == s.ends,
          "an answer written otherwise than it was made");
    out.remove_prefix(end + 4);
    size_t len = 0;
    if (const size_t at = lhead.find("\r\ncontent-length: "); at != std::string::npos)
      len = std::strtoul(lhead.c_str() + at + 18, nullptr, 10);
    if (s.method == "HEAD") len = 0;
    check(len <= out.size(), "an answer shorter than its Content-Length");
    out.remove_prefix(len);
  }
  check(out.empty(), "bytes written after the last answer");
}

struct servers {
  counting_doors doors;
  service::http_server tcp, unix;
  static service::http_options over_tcp() {
    service::http_options o;
    o.host = "127.0.0.1";
    o.port = port;
    o.token = token;
    o.wall_ms = [] { return int64_t{1'767'225'600'000}; };  // 2026-01-01 00:00 UTC
    return o;
  }
  static service::http_options on_socket() {
    service::http_options o;
    o.socket_path = "/nonexistent/tablo-fuzz/api.sock";  // never bound
    o.wall_ms = [] { return int64_t{1'767'225'600'000}; };
    return o;
  }
  servers() : tcp(doors, over_tcp()), unix(doors, on_socket()) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The subsystems at their start-up state and the data files found, once:
  // a picture is made as the service makes it, again and again.
  static const bool ready = [] {
    fuzz::reset_all();
    return true;
  }();
  (void)ready;
  static servers* s = new servers;  // lives as long as the process
  static const bool show = std::getenv("TABLO_FUZZ_SHOW") != nullptr;
  fuzz::reader in{data, size};
  const uint8_t flags = in.byte();
  const bool tcp = !(flags & 1);
  constexpr outcome outcomes[] = {outcome::ok, outcome::no_connection, outcome::verify_mismatch,
                                  outcome::queue_full};
  s->doors.reset(flags & 2, outcomes[(flags >> 2) & 3]);

  std::vector<seen> read;
  bool ended = false;  // an answer ended the connection
  auto on_answer = [&](const httplib::Request& req, const httplib::Response& res) {
    check(!ended, "a request was read after an answer that ended the connection");
    check_answer(req, res, s->doors.take(), tcp);
    seen w;
    w.method = req.method;
    w.status = res.status;
    w.ends = service::lower_ascii(res.get_header_value("Connection")) == "close";
    if (leaves_body(req))
      check(w.ends, "an answer that leaves a body on the connection does not end it");
    ended = w.ends;
    read.push_back(w);
    if (show)
      std::fprintf(stderr, "%s %s -> %d%s\n", req.method.c_str(), req.target.c_str(), res.status,
                   w.ends ? " (the end)" : "");
  };
  const std::string out = (tcp ? s->tcp : s->unix).answer_connection(in.rest(), on_answer);
  check(s->doors.take().calls == 0, "the doors were asked for a request that was never answered");
  check_written(out, read);
  return 0;
}
