// The settings file: TOML that names the devices behind COM1 and COM2,
// the boards by name with what each should show when, and the service's
// own settings, read as far as it can be and every fault told with its line.
//
//   com1 = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
//   com2 = "/dev/ttyS1"
//   [serve]
//   code_file = "code"        # the access code's file; else $CREDENTIALS_DIRECTORY/code
//   state_file = "/var/lib/tablo/serve.state"   # else the state directory's serve.state
//   least_interval = 30       # seconds between two writes of one board, 1 .. 86400
//   listen = "127.0.0.1:8411" # the API on TCP (else on a Unix socket); "[::1]:8411" for IPv6
//   token_file = "token"      # the API's token over TCP: a file only its owner may read
//   tls_cert = "cert.pem"     # TLS, which the API speaks off loopback
//   tls_key = "key.pem"       # else systemd's credential tls_key
//   insecure = false          # true: plain HTTP off loopback too
//   [mqtt]
//   url = "mqtts://broker.lan" # mqtt://HOST:PORT or mqtts://HOST:PORT; ports 1883 / 8883
//   client_id = "tablo-hall"  # else "tablo-" and the host's name
//   user = "tablo"            # the broker's user; password_file needs it
//   password_file = "mqtt.password"  # a file only its owner may read
//   ca_file = "ca.pem"        # mqtts: the certificates to trust; else the system's
//   prefix = "tablo"          # the topics' first levels
//   discovery_prefix = "homeassistant"  # Home Assistant's discovery; "" for none
//   insecure = false          # true: plain mqtt:// or no password off loopback too
//   [boards.hall]
//   port = "COM2"
//   program = "hall.txt"      # the default program: a program file or a readable text
//   text = true               # taken as readable text even without its header line
//   message = "{CLEAR}{=message}"  # what Home Assistant's Message becomes: a readable text
//                             # holding {=message} once, where the message's characters go
//   [[boards.hall.schedule]]
//   program = "closed.txt"
//   days = "mon-fri"          # "all", "sat", "mon,wed,fri", ["sat", "sun"], "пн-пт"
//   from = "18:00"            # [from, to) in the local zone; a to at or before from
//   to = "09:00"              # runs into the next day; from == to is 24 hours
//   first_day = 2026-12-24    # the days it may start on, inclusive (or "2026-12-24")
//   last_day = 2027-01-08
//   priority = 10             # the highest that holds wins; of equals, the first listed
//   [boards.gate]
//   port = "tcp://192.0.2.7:4001"
//
// An entry without from and to holds the whole day; without days, every
// day. Relative file names count from the settings file's directory. A
// board without a program and a schedule has no plan; one with a plan
// still needs its port. The access code is never kept here: a key for it
// makes the file malformed.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lnk {

// The boards by name: [boards.NAME] port, sorted by name.
using board_table = std::map<std::string, std::string, std::less<>>;

// A day of the calendar.
struct civil_date {
  int year = 0;
  int month = 0;  // 1 .. 12
  int day = 0;    // 1 .. 31
  auto operator<=>(const civil_date&) const = default;
};

// One entry of a board's schedule, [[boards.NAME.schedule]]: the program it
// shows, on which days, in which window of the day, between which dates,
// and its priority.
struct schedule_entry {
  std::string program;   // a program file or a readable text, its name absolute
  bool text = false;     // taken as readable text even without the header line
  uint8_t days = 0x7F;   // the days it may start on: bit 0 Monday .. bit 6 Sunday
  int from_min = 0;      // the window in minutes of the day, [from, to); a to at or
  int to_min = 24 * 60;  // before from runs past midnight into the next day
  std::optional<civil_date> first_day, last_day;  // the days it may start on, inclusive
  int priority = 0;  // the highest that holds wins; of equals, the first listed
  int line = 0;      // where it stands in the settings file
  bool operator==(const schedule_entry&) const = default;
};

// What a board shows when: its default program and its schedule.
struct board_plan {
  std::string program;  // the default program, its name absolute; "" for none
  bool text = false;
  std::vector<schedule_entry> entries;  // in the order of the file
  bool operator==(const board_plan&) const = default;
};

// The boards' plans by name, for the boards that have one.
using plan_table = std::map<std::string, board_plan, std::less<>>;

// The service's own settings, the [serve] table.
struct serve_settings {
  std::string code_file;          // the access code's file, its name absolute
  std::string state_file;         // "" for the state directory's serve.state
  int least_interval_s = 30;      // the least time between two writes of one board
  std::string listen;             // "ADDR:PORT" of the API on TCP; "" for its Unix socket
  std::string token_file;         // the API's token, its name absolute; "" for none
  std::string tls_cert, tls_key;  // the API's certificate and key, their names absolute
  bool insecure = false;          // plain HTTP off loopback
  bool operator==(const serve_settings&) const = default;
};

// The MQTT client's settings, the [mqtt] table.
struct mqtt_settings {
  std::string url = "mqtt://127.0.0.1";  // as written
  std::string host = "127.0.0.1";        // the broker's name or address, without brackets
  int port = 1883;                       // 1883 for mqtt://, 8883 for mqtts://, unless given
  bool tls = false;                      // mqtts://
  bool loopback = true;                  // host is localhost, 127.0.0.0/8 or ::1
  std::string client_id;                 // "tablo-" and the host's name unless given
  std::string user;                      // "" for none
  std::string password_file;             // its name absolute; "" for none
  std::string ca_file;                   // its name absolute; "" for the system's certificates
  std::string prefix = "tablo";          // topic levels joined by '/'
  std::string discovery_prefix = "homeassistant";  // "" for no discovery
  bool insecure = false;                           // plain mqtt:// or no password off loopback
  bool operator==(const mqtt_settings&) const = default;
};

// The broker's address of an MQTT URL: mqtt://HOST[:PORT] or
// mqtts://HOST[:PORT], HOST a name, an IPv4 address or an IPv6 one in
// brackets. Sets url, host, port, tls and loopback of into; false, with why
// in English, when text is no such URL.
bool parse_mqtt_url(std::string_view text, mqtt_settings& into, std::string& why);

// Whether the settings may be used as they stand: on loopback anything; off
// it TLS and a password, unless insecure. False, with why in English.
bool mqtt_safe(const mqtt_settings& s, std::string& why);

// Whether text is a topic prefix: levels of letters a-z and A-Z, digits,
// '_' and '-', joined by single '/' (no wildcard, no empty level).
bool topic_prefix(std::string_view text);

// The template of Home Assistant's Message of a board, [boards.NAME]
// message, when it is not the default.
constexpr std::string_view default_message = "{=message}";

// The boards' message templates by name, for the boards that set one.
using message_table = std::map<std::string, std::string, std::less<>>;

// An address to listen on: an IPv4 address or an IPv6 one in brackets,
// then a colon and a port from 1 to 65535.
struct listen_address {
  std::string host;  // as written, without the brackets
  int port = 0;
  bool v6 = false;
  bool loopback = false;  // 127.0.0.0/8 or ::1
  bool any = false;       // every address: 0.0.0.0 or [::]
};
// False, with why in English, when text is no such address.
bool parse_listen(std::string_view text, listen_address& into, std::string& why);

// What one settings file sets; what it does not set stays as it was.
struct config {
  std::optional<std::string> com1, com2;  // the devices behind COM1 and COM2
  board_table boards;
  plan_table plans;
  std::optional<serve_settings> serve;
  std::optional<mqtt_settings> mqtt;
  message_table messages;
};

// One thing a settings file is told for.
struct config_note {
  int line = 0;  // where it stands in the file, from 1; 0 for the whole file
  int column = 0;
  bool error =
      false;         // the file is malformed or unreadable; else a warning, and the reading goes on
  std::string text;  // one English line, beginning with the file and its place
};

// A settings file as far as it could be read.
struct config_read {
  config settings;                 // what it sets, without the entries in error
  std::vector<config_note> notes;  // in the order of their places in the file
  bool missing = false;            // there is no such file

  // The first error; nullptr when there is none.
  const config_note* first_error() const;
};

constexpr size_t most_config_bytes = 64 * 1024;  // a settings file larger than this is refused

// Whether name may name a board: letters a-z and A-Z, digits, '_' and '-',
// at least one, and not COM1 or COM2 (which a --port word names first).
bool board_slug(std::string_view name);

// Whether a port setting names a port: COM1 or COM2 (in either case), a
// device path, or an address such as tcp://HOST:PORT (a word with a '/').
bool port_word(std::string_view word);

// The settings of the TOML text of a file whose name, as lines show it, is
// shown. A syntax error makes the rest of the file from its line on unread,
// and what stands before that line counts; an entry that is malformed is
// left out, and the others count. Relative file names (programs, the code
// file, the state file) are made absolute against dir, the file's own
// directory ("" for the current one).
config_read parse_config(std::string_view text, const std::string& shown,
                         const std::string& dir = {});

// Reads the settings file at path: a regular file of at most
// most_config_bytes (never waiting on a FIFO). A missing file is missing
// and no error, unless must_exist (a file named by the user).
config_read read_config(const std::string& path, bool must_exist);

}  // namespace lnk
