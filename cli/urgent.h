// tablo urgent: an urgent program put on a board through the service's API,
// for a while, after which the service gives the board back to what it
// should show. The service is found through the settings: [serve] listen
// (TCP, with the token of [serve] token_file, TLS off loopback unless
// insecure), else its Unix socket in the runtime directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/status.h"

namespace cli {

// The longest an urgent program may show: a week.
constexpr int64_t most_urgent_s = 7 * 24 * 3600;

// The seconds of a duration as --for takes it: a whole number of seconds
// ("90"), or numbers each with its unit s, m, h or d, largest first, each
// unit once ("30s", "10m", "1h30m", "2d"); from 1 second to a week. Nothing,
// with why, else.
std::optional<int64_t> parse_duration(std::string_view text, std::string& why);

// Where the service's API is and how to speak to it.
struct api_place {
  std::string socket;  // its Unix socket; "" when on TCP
  std::string host;    // the address connected to, without brackets
  int port = 0;
  std::string host_header;  // the Host the request names: "127.0.0.1:8411", "[::1]:8411"
  bool tls = false;         // https, trusting ca_file
  std::string ca_file;      // the service's certificate ([serve] tls_cert)
  std::string shown;        // for messages: "http://127.0.0.1:8411", the socket's path
};

// The settings of the service that say where it is.
struct api_settings {
  std::string listen;      // [serve] listen: "ADDR:PORT", "" for the Unix socket
  std::string token_file;  // [serve] token_file, its name absolute; "" for none
  std::string tls_cert;    // [serve] tls_cert
  bool insecure = false;   // [serve] insecure: plain HTTP off loopback
};

// The Unix sockets a service may listen on, in the order they are tried:
// the user's service's in $XDG_RUNTIME_DIR/tablo, then the system's in
// /run/tablo.
std::vector<std::string> api_sockets();

// Where the service is; false, with why, when the settings do not tell it
// (a listen that is no address, TLS without a certificate to trust, no
// socket of a running service).
bool find_api(const api_settings& s, api_place& p, std::string& why);

// The token of a token file: its one line, without the line end, at most
// 4 KiB, neither empty nor holding a space or a control character. False,
// with why, else.
bool read_token(const std::string& path, std::string& token, std::string& why);

// How the service answered a request.
struct api_reply {
  bool reached = false;  // it answered at all
  int http = 0;          // its status
  std::string error;     // how its exchange ended, as a word ("no_connection", "no_board"…)
  std::string message;   // what went wrong, in English: the answer's, or why no answer came
  int64_t until_ms = 0;  // the urgent program's end, as the service tells it; 0 when not
  int64_t bytes = -1;    // the program's length, as the service tells it
};

// Asks the service to show program on board for seconds.
api_reply post_urgent(const api_place& p, const std::string& token, const std::string& board,
                      const std::vector<uint8_t>& program, int64_t seconds);

// The exit status of a reply: done, or what the error says (no connection,
// data error, verify mismatch, no such board as a usage error, a program
// refused as a file error, the token refused as a start-up failure).
status urgent_status(const api_reply& r);

}  // namespace cli
