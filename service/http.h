// The service's HTTP API over its doors: on a Unix socket that only its
// owner may open, or on TCP where every request carries the token, its Host
// is the listen address (or localhost, [::1]) with its port, a request that
// changes anything carries X-Tablo-Request: 1 and no other site's Origin, and
// off loopback the line is TLS. No answer grants cross-site access; every
// answer carries the Content-Security-Policy and nosniff headers.
//
// Routes (the boards only as the settings name them; no request names a
// device or a file):
//   GET    /api/boards                      every board's state, JSON
//   GET    /api/boards/NAME                 one board's state
//   GET    /api/boards/NAME/program         the program confirmed on it (?read=1: read now),
//                                           by Accept: readable text, its bytes, or a GIF
//   POST   /api/boards/NAME/program/read    read it from the board now, answered as the GET
//   PUT    /api/boards/NAME/program         write readable text or program bytes (?hold=1)
//   DELETE /api/boards/NAME/hold            give a held board back to its schedule
//   POST   /api/boards/NAME/urgent          ?seconds=N: write at once, give back after N s
//   POST   /api/render                      the GIF of a text or a program, no board touched
//   GET    /api/openapi.json                the API's OpenAPI document (service/openapi.h)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/doors.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace service {

// The header every request that changes anything carries, and its value.
inline constexpr const char* request_header = "X-Tablo-Request";
inline constexpr const char* request_header_value = "1";

// The most bytes of a request's body: of readable text, and of a program (its
// bytes, a terminating zero allowed).
inline constexpr size_t most_text_body = 1024 * 1024;
inline constexpr size_t most_program_body = 5901;

struct http_options {
  // Where it listens: the Unix socket's path, or else TCP at host:port (a
  // port of 0 takes a free one, see http_server::port).
  std::string socket_path;
  std::string host;  // an IPv4 address, or an IPv6 one without brackets
  int port = 0;
  bool v6 = false;
  bool loopback = true;  // the address is 127.0.0.0/8 or ::1
  // The token every request over TCP carries; TCP refuses to start without one.
  std::string token;
  // TLS: the certificate and key files (PEM). Off loopback they are needed
  // unless insecure.
  std::string tls_cert, tls_key;
  bool insecure = false;
  // The time a client has to send a whole request (from its first byte
  // awaited to its body's last); the answer then waits as long as its
  // exchange takes.
  int receive_limit_ms = 10'000;
  // Threads that answer, and connections that may wait for one beyond them
  // (more are answered 503 at once).
  int workers = 16;
  int backlog = 64;
  // The most requests waiting for a board's exchange in all (beyond: 429),
  // so that the status stays answered while boards are busy.
  int most_exchanges = 12;
  // The wall clock, for the fields of a text (the date, a countdown).
  std::function<int64_t()> wall_ms;
};

// A header's value as HTTP compares it: ASCII letters in lower case; and
// without the spaces and tabs around it.
std::string lower_ascii(std::string_view s);
std::string_view trim_blanks(std::string_view s);

// A route as the API serves it: its method and its path, with {name} for a
// board's name.
struct route {
  std::string method;
  std::string path;
};
const std::vector<route>& routes();

// Reads a secret from path (what names it in the words: "token",
// "password"): a regular file of its owner (the process's user or root),
// which others may not read and only its owner may write; its first line
// without the blanks around it, at least least characters (and never
// empty). False, with why in English.
bool read_secret(const std::string& path, const std::string& what, size_t least,
                 std::string& secret, std::string& why);
// The API's token: a secret of at least 16 characters.
bool read_token(const std::string& path, std::string& token, std::string& why);

class http_server {
 public:
  http_server(doors& d, http_options o);
  ~http_server();
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Binds and starts answering on threads of its own. False, with why.
  bool start(std::string& why);
  // The TCP port it listens on, once started.
  int port() const;
  // Stops answering: connections waiting for a request end at once, an
  // answer under way is still written; waits for its threads.
  void stop();

  // A seam for tests and the fuzz target: the bytes a client sends on one
  // connection, answered by the code that answers each connection the
  // server accepts (its rules, routes and limits; plain, never TLS), as a
  // client of its kind (TCP or the Unix socket) — without listening, start()
  // or not. seen, if set, is called after each answer with the request as it
  // was read and the answer as it went out. Returns all the server wrote, to
  // the connection's end.
  using seen_fn = std::function<void(const httplib::Request&, const httplib::Response&)>;
  std::string answer_connection(std::string_view sent, const seen_fn& seen = {});

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace service
