/*
 * Sends a program to a running tablo service as an urgent one for a limited time, and turns the
 * answer into an exit status. parse_duration and read_token prepare what the operator gave,
 * find_api turns the settings into an address, post_urgent makes the one HTTP request there, and
 * urgent_status maps its reply. The steps share no state: each hands its result on through its
 * arguments or return value. The preparing functions report failure through why, as a full message
 * for the operator.
 */
#include "cli/urgent.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "link/config_file.h"

namespace cli {

namespace {

using host::shown_name;

// The units of a duration, largest first.
struct unit_row {
  char unit;
  int64_t seconds;
};
// The order matters: parse_duration searches forward from the unit after the last one used, which
// is how it enforces largest first and each once.
constexpr unit_row units[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

constexpr size_t most_token = 4096;

// How long a request may take: a connection is made at once or not at all;
// the answer waits for the board's exchange (a write and its read back, at
// most about 24 s) and for the exchanges queued before it.
constexpr time_t connect_s = 3;
constexpr time_t answer_s = 300;

}  // namespace

// Adds up number and unit pairs from left to right; 1h30m gives 3600 + 30 * 60 = 5400. While
// parsing, why doubles as the error flag: the loop goes on only as long as it is empty, and at the
// end the short reason is wrapped into the full message.
std::optional<int64_t> parse_duration(std::string_view text, std::string& why) {
  why.clear();
  int64_t total = 0;
  size_t next_unit = 0;  // units before it are used up
  size_t i = 0;
  if (text.empty()) why = l10n::tr("it is empty");
  while (why.empty() && i < text.size()) {
    int64_t n = 0;
    const size_t start = i;
    // Digits stop being taken once n passes the limit, so n cannot overflow however long the
    // number is. A digit still waiting after the loop therefore means the number is too large.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= most_urgent_s)
      n = n * 10 + (text[i++] - '0');
    if (i == start) {
      why = l10n::tr("a number must come before each unit");
      break;
    }
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      why = l10n::tr("it is longer than a week");
      break;
    }
    int64_t per = 1;
    // A number at the very end is taken as seconds only if it is the whole text: 90 is 90 seconds,
    // but 1h30 is refused.
    if (i == text.size()) {
      if (start != 0) {
        why = l10n::tr("a unit must follow each number but the only one");
        break;
      }
    } else {
      size_t u = next_unit;
      while (u < std::size(units) && units[u].unit != text[i]) ++u;
      // A unit not found from next_unit on may still be a real one out of turn, as h in 30m1h or
      // the second m in 1m1m; the whole table is searched again to choose the right message.
      if (u == std::size(units)) {
        bool known = false;
        for (const unit_row& r : units) known = known || r.unit == text[i];
        why = known ? l10n::tr("the units must come largest first, each once")
                    : l10n::tr("the units are d, h, m and s");
        break;
      }
      per = units[u].seconds;
      next_unit = u + 1;
      ++i;
    }
    // The total is checked after each addition, so it is within the limit before the next one and
    // the sum stays far inside 64 bits.
    total += n * per;
    if (total > most_urgent_s) why = l10n::tr("it is longer than a week");
  }
  // Catches 0 and 0h0m, which are well formed but last no time.
  if (why.empty() && total == 0) why = l10n::tr("it must be at least a second");
  if (!why.empty()) {
    why = l10n::fill(l10n::tr("--for takes a duration such as 90, 30s, 10m or 1h30m, at most a "
                              "week; not '{1}': {2}"),
                     {shown_name(text), why});
    return std::nullopt;
  }
  return total;
}

// The sockets to try, in order: the user's own runtime directory first, then the system's. An
// XDG_RUNTIME_DIR that is unset, empty or not an absolute path is passed over.
std::vector<std::string> api_sockets() {
  std::vector<std::string> s;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/')
    s.push_back(std::string(d) + "/tablo/api.sock");
  s.push_back("/run/tablo/api.sock");
  return s;
}

// With no listen setting it looks for a local socket, else it works from the configured address.
// On failure p may be partly filled, so it is to be used only after true.
bool find_api(const api_settings& s, api_place& p, std::string& why) {
  p = {};
  if (s.listen.empty()) {
    const std::vector<std::string> sockets = api_sockets();
    for (const std::string& path : sockets) {
      // Only the kind of the file is tested, not whether a service still answers on it; a socket
      // left behind shows up later as a failed request in post_urgent.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        p.socket = path;
        p.host_header = "localhost";
        p.shown = shown_name(path);
        return true;
      }
    }
    std::string at;
    for (size_t i = 0; i < sockets.size(); ++i)
      at += (i == 0                    ? std::string()
             : i + 1 == sockets.size() ? std::string(l10n::tr(" or "))
                                       : std::string(", ")) +
            shown_name(sockets[i]);
    why = l10n::fill(l10n::tr("no service to ask: the settings give no [serve] listen, and there "
                              "is no socket of tablo serve at {1} (is it running?)"),
                     {at});
    return false;
  }
  lnk::listen_address at;
  if (!lnk::parse_listen(s.listen, at, why)) {
    why = l10n::fill(l10n::tr("the service's address {1} is no address and port: {2}"),
                     {shown_name(s.listen), why});
    return false;
  }
  const std::string ported = ":" + std::to_string(at.port);
  p.port = at.port;
  if (at.any) {
    // Listening on every address: asked on the loopback one.
    p.host = at.v6 ? "::1" : "127.0.0.1";
    p.host_header = (at.v6 ? "[::1]" : "localhost") + ported;
  } else {
    p.host = at.host;
    p.host_header = s.listen;
  }
  // Plain HTTP is used on loopback, or elsewhere when the settings say insecure; otherwise TLS,
  // which needs a certificate to check the service against.
  p.tls = !at.loopback && !s.insecure;
  if (p.tls) {
    if (s.tls_cert.empty()) {
      why = l10n::tr(
          "the service listens off loopback with TLS, and the settings give no [serve] "
          "tls_cert to trust");
      return false;
    }
    p.ca_file = s.tls_cert;
  }
  p.shown = (p.tls ? "https://" : "http://") + (at.v6 ? "[" + p.host + "]" : p.host) + ported;
  return true;
}

bool read_token(const std::string& path, std::string& token, std::string& why) {
  token.clear();
  std::vector<uint8_t> raw;
  if (const host::file_result r = host::read_file(path, raw, most_token); !r) {
    why = l10n::fill(l10n::tr("Cannot read the token file {1}: {2}."),
                     {shown_name(path), host::reason(r)});
    return false;
  }
  std::string t(raw.begin(), raw.end());
  // The line feed goes first, then the carriage return before it, so a file ending in either style
  // of line break gives the same token. Just one line break is removed; a second one is refused by
  // the check below.
  if (t.ends_with('\n')) t.pop_back();
  if (t.ends_with('\r')) t.pop_back();
  bool clean = !t.empty();
  for (const char ch : t)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F) clean = false;
  if (!clean) {
    why =
        l10n::fill(l10n::tr("The token file {1} must hold one line of the token, without spaces."),
                   {shown_name(path)});
    std::fill(t.begin(), t.end(), '\0');
    return false;
  }
  token = std::move(t);
  return true;
}

// Picks one of three clients by the place found: TLS, a Unix socket or plain TCP. The reply counts
// as reached once any HTTP answer came, whatever its status.
api_reply post_urgent(const api_place& p, const std::string& token, const std::string& board,
                      const std::vector<uint8_t>& program, int64_t seconds) {
  api_reply r;
  std::unique_ptr<httplib::ClientImpl> client;
  if (p.tls) {
    auto tls = std::make_unique<httplib::SSLClient>(p.host, p.port);
    tls->set_ca_cert_path(p.ca_file);
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else if (!p.socket.empty()) {
    // With AF_UNIX the host argument is the socket's path, and the port plays no part in
    // connecting.
    client = std::make_unique<httplib::ClientImpl>(p.socket, 80);
    client->set_address_family(AF_UNIX);
  } else {
    client = std::make_unique<httplib::ClientImpl>(p.host, p.port);
  }
  client->set_connection_timeout(connect_s);
  client->set_read_timeout(answer_s);
  client->set_write_timeout(connect_s * 10);
  client->set_keep_alive(false);
  // Host is given explicitly because the name the request carries can differ from where the client
  // connects, as with a socket path.
  httplib::Headers headers = {
      {"Host", p.host_header}, {"X-Tablo-Request", "1"}, {"Accept", "application/json"}};
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  const std::string path = "/api/boards/" + board + "/urgent?seconds=" + std::to_string(seconds);
  const httplib::Result res =
      client->Post(path.c_str(), headers, reinterpret_cast<const char*>(program.data()),
                   program.size(), "application/octet-stream");
  // No answer at all, which includes a wait longer than answer_s after the program was sent.
  if (!res) {
    r.message = l10n::fill(l10n::tr("cannot reach the service at {1}: {2}"),
                           {p.shown, httplib::to_string(res.error())});
    return r;
  }
  r.reached = true;
  r.http = res->status;
  // Parsing without exceptions: a body that is not JSON gives a discarded value, which is no
  // object, so the fields below are left alone.
  const nlohmann::json j = nlohmann::json::parse(res->body, nullptr, false);
  if (j.is_object()) {
    // {"result": "verify_mismatch", "error": "how, in English"}; a request
    // refused before any exchange has only its "error".
    if (auto w = j.find("result"); w != j.end() && w->is_string()) r.error = *w;
    if (auto m = j.find("error"); m != j.end() && m->is_string()) r.message = *m;
    if (auto u = j.find("until_ms"); u != j.end() && u->is_number_integer()) r.until_ms = *u;
    if (auto b = j.find("bytes"); b != j.end() && b->is_number_integer()) r.bytes = *b;
  }
  if (r.http != 200 && r.message.empty())
    r.message = l10n::fill(
        l10n::tr("the service answered {1}"),
        {std::to_string(r.http) + (res->reason.empty() ? "" : " " + shown_name(res->reason))});
  return r;
}

// The service's own word is tried before the HTTP status because it is more exact: verify_mismatch
// gives status::verify even with a 504, which alone would mean no connection. An answer in neither
// table is a data error.
status urgent_status(const api_reply& r) {
  if (!r.reached) return status::no_connection;
  if (r.http == 200) return status::done;
  struct word_row {
    std::string_view word;
    status s;
  };
  constexpr word_row words[] = {
      {"no_connection", status::no_connection}, {"queue_full", status::no_connection},
      {"stopping", status::no_connection},      {"data_error", status::data_error},
      {"verify_mismatch", status::verify},      {"no_board", status::usage},
  };
  for (const word_row& w : words)
    if (w.word == r.error) return w.s;
  struct http_row {
    int http;
    status s;
  };
  constexpr http_row https[] = {
      {400, status::file_error},    {413, status::file_error},    {415, status::file_error},
      {401, status::startup},       {403, status::startup},       {421, status::startup},
      {404, status::usage},         {429, status::no_connection}, {503, status::no_connection},
      {504, status::no_connection},
  };
  for (const http_row& h : https)
    if (h.http == r.http) return h.s;
  return status::data_error;
}

}  // namespace cli
