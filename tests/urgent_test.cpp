// tablo urgent: the duration it takes, where it finds the service and its
// token, and the request it makes and how it tells the answer, against a
// small server of the test's own on a Unix socket and on a loopback port.
#include "cli/urgent.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "cli/cli.h"
#include "cli/status.h"
#include "files.h"
#include "fixture.h"
#include "link/settings.h"
#include "service/doors.h"
#include "service/http.h"

namespace {

namespace fs = std::filesystem;
using cli::status;

// Runs each text through parse_duration. Units add up, so "1d2h3m4s" is 86400 + 7200 + 180 + 4 =
// 93784, and a bare number counts seconds. The bounds are one second and one week, both allowed:
// "7d" is 604800 and passes, while "6d24h1s" adds up to 604801 and is refused. A unit that
// repeats, units that go from small to large, and a number left without a unit after another part
// are refused too.
TEST(urgent, a_duration_is_seconds_or_numbers_with_units_largest_first) {
  struct case_ {
    const char* text;
    int64_t seconds;  // -1: refused
  } cases[] = {
      {"90", 90},
      {"30s", 30},
      {"10m", 600},
      {"2h", 7200},
      {"1h30m", 5400},
      {"1d2h3m4s", 93784},
      {"7d", 604800},
      {"604800", 604800},
      {"1s", 1},
      {"0", -1},
      {"0m", -1},
      {"", -1},
      {"604801", -1},
      {"8d", -1},
      {"6d24h1s", -1},
      {"m", -1},
      {"10x", -1},
      {"30s10m", -1},
      {"1m1m", -1},
      {"1h 30m", -1},
      {"-5", -1},
      {"10m5", -1},
      {"99999999999999999999", -1},
      {"1.5h", -1},
  };
  for (const case_& c : cases) {
    std::string why;
    const std::optional<int64_t> s = cli::parse_duration(c.text, why);
    if (c.seconds < 0) {
      // The message is built only when the expectation fails, which is when s holds a value, so *s
      // is never read from an empty optional.
      EXPECT_FALSE(s) << c.text << " gave " << *s;
      // A refusal has to quote the text as it was given; for the empty text that means a bare pair
      // of quotes.
      EXPECT_NE(why.find(std::string("'") + c.text + "'"), std::string::npos) << why;
    } else {
      // ASSERT ends the test here, so the next line never reads an empty optional.
      ASSERT_TRUE(s) << c.text << ": " << why;
      EXPECT_EQ(*s, c.seconds) << c.text;
    }
  }
}

// Checks how find_api turns a listen address into the place to connect to. The address and the
// Host header are held apart: "[::1]:8411" connects to ::1 without brackets, yet keeps them in the
// header. Outside loopback the address is taken only with a certificate or with insecure set. A
// name in place of an address, a port missing, 0 or above 65535, and IPv6 without brackets are
// refused.
TEST(urgent, the_service_is_found_at_its_listen_address_or_its_socket) {
  struct case_ {
    const char* listen;
    bool insecure;
    const char* cert;
    bool found;
    const char* host;
    int port;
    const char* host_header;
    bool tls;
  } cases[] = {
      {"127.0.0.1:8411", false, "", true, "127.0.0.1", 8411, "127.0.0.1:8411", false},
      {"127.0.0.9:80", false, "", true, "127.0.0.9", 80, "127.0.0.9:80", false},
      {"[::1]:8411", false, "", true, "::1", 8411, "[::1]:8411", false},
      // Every address: asked on loopback, by a Host the service takes.
      {"0.0.0.0:8411", true, "", true, "127.0.0.1", 8411, "localhost:8411", false},
      {"[::]:8411", true, "", true, "::1", 8411, "[::1]:8411", false},
      // Off loopback TLS, trusting the service's own certificate.
      {"0.0.0.0:8443", false, "/etc/tablo/cert.pem", true, "127.0.0.1", 8443, "localhost:8443",
       true},
      {"192.0.2.7:8443", false, "/etc/tablo/cert.pem", true, "192.0.2.7", 8443, "192.0.2.7:8443",
       true},
      {"192.0.2.7:8443", false, "", false, "", 0, "", false},
      {"192.0.2.7:8080", true, "", true, "192.0.2.7", 8080, "192.0.2.7:8080", false},
      {"localhost:8411", false, "", false, "", 0, "", false},
      {"127.0.0.1", false, "", false, "", 0, "", false},
      {"127.0.0.1:0", false, "", false, "", 0, "", false},
      {"127.0.0.1:65536", false, "", false, "", 0, "", false},
      {"::1:8411", false, "", false, "", 0, "", false},
  };
  for (const case_& c : cases) {
    cli::api_settings s;
    s.listen = c.listen;
    s.insecure = c.insecure;
    s.tls_cert = c.cert;
    cli::api_place p;
    std::string why;
    const bool found = cli::find_api(s, p, why);
    ASSERT_EQ(found, c.found) << c.listen << ": " << why;
    // A refused row has no place to compare, but it must still give a reason.
    if (!found) {
      EXPECT_FALSE(why.empty()) << c.listen;
      continue;
    }
    // A configured listen address leads to TCP, so the socket path has to stay empty.
    EXPECT_EQ(p.socket, "") << c.listen;
    EXPECT_EQ(p.host, c.host) << c.listen;
    EXPECT_EQ(p.port, c.port) << c.listen;
    EXPECT_EQ(p.host_header, c.host_header) << c.listen;
    EXPECT_EQ(p.tls, c.tls) << c.listen;
    // In the TLS rows the file to trust is the very certificate the settings name; without TLS
    // none is set, even when the connection leaves loopback.
    EXPECT_EQ(p.ca_file, c.tls ? c.cert : "") << c.listen;
  }
}

// Runs the command inside the test process, in a temporary directory, so that the files a test
// writes can be named by short relative paths. What the command tells is caught in a string and
// returned beside its exit status.
class Urgent : public test::InTempDir {
 protected:
  // The override belongs to the process and not to the fixture, so a value left by one test would
  // reach the next one.
  void TearDown() override {
    lnk::config_override.clear();
    test::InTempDir::TearDown();
  }

  struct ran {
    int status = -1;
    std::string err;
  };
  // Calls cli::run with the words alone, without a program name in front, and collects what goes
  // to the error stream. The single run that sets terminal is the one whose success sentence is
  // checked.
  ran tablo(const std::vector<std::string>& words, bool terminal = false) {
    std::vector<const char*> argv;
    // The pointers lead into the caller's strings, which outlive the call; argv has no closing
    // null, so the count passed to run is its only bound.
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream err;
    cli::console c;
    c.usage = app::usage;
    c.err = &err;
    c.terminal = terminal;
    c.in_fd = -1;
    c.out_fd = -1;
    ran r;
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
    r.err = err.str();
    return r;
  }
};

TEST_F(Urgent, the_socket_is_the_users_service_then_the_systems) {
  fs::create_directories("run/tablo");
  // The absolute path is needed, because a relative XDG_RUNTIME_DIR counts as none.
  const std::string run = (dir_ / "run").string();
  test::env_var xdg("XDG_RUNTIME_DIR", run.c_str());
  const std::vector<std::string> sockets = cli::api_sockets();
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0], run + "/tablo/api.sock");
  EXPECT_EQ(sockets[1], "/run/tablo/api.sock");
  {
    // The block ends the relative value's life, as the search further down is meant to use the
    // absolute directory again.
    test::env_var relative("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(cli::api_sockets(), std::vector<std::string>{"/run/tablo/api.sock"})
        << "a relative runtime directory is none";
  }
  // A file that is no socket is no service.
  write("run/tablo/api.sock", "");
  cli::api_place p;
  std::string why;
  // With default settings the search falls to the two sockets. On a machine where the system's own
  // socket exists it could be found as the second candidate, so the refusal is checked only where
  // there is none.
  if (!fs::exists("/run/tablo/api.sock")) {
    EXPECT_FALSE(cli::find_api({}, p, why));
    EXPECT_NE(why.find("is it running?"), std::string::npos) << why;
  }
}

// One line end, "\n" or "\r\n", is dropped from the file's end and what remains must be a token.
// Hence "abc\r\n" gives "abc", while "abc\n\n" still holds a line end after the first is dropped
// and is refused. The row of 4097 characters is refused for its length alone, as each of them is
// printable.
TEST_F(Urgent, a_token_is_one_line_of_printable_characters) {
  struct case_ {
    std::string content;
    bool ok;
    std::string token;
  } cases[] = {
      {"s3cr3t-Token_1\n", true, "s3cr3t-Token_1"},
      {"abc", true, "abc"},
      {"abc\r\n", true, "abc"},
      {"", false, ""},
      {"\n", false, ""},
      {"a b\n", false, ""},
      {"abc\n\n", false, ""},
      {"abc\ndef\n", false, ""},
      {"ab\tc", false, ""},
      {std::string(4097, 'x'), false, ""},
  };
  for (const case_& c : cases) {
    write("token", c.content);
    std::string token, why;
    EXPECT_EQ(cli::read_token("token", token, why), c.ok) << "'" << c.content << "': " << why;
    // A refused row expects the empty string, so a rejected token must not be left in the output
    // argument.
    EXPECT_EQ(token, c.token) << c.content;
    if (!c.ok) {
      EXPECT_NE(why.find("token"), std::string::npos) << why;
      // Searching for an empty string finds it at position 0 of any message, which would fail the
      // row with the empty file; a character no message should hold is searched for in its place.
      EXPECT_EQ(why.find(c.content.empty() ? std::string("\x01") : c.content), std::string::npos)
          << "the token is not told";
    }
  }
  std::string token, why;
  EXPECT_FALSE(cli::read_token("missing", token, why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

// The machine's service's token is root's, readable by the group tablo-api:
// the service (a user of its own in that group) and the group's members
// read it; a user outside the group does not, the service refuses it if its
// group may write it, and the client's message names the file.
TEST_F(Urgent, a_token_of_root_and_a_group_is_read_by_the_groups_members_alone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's file and become others";
  // Both ids are used as plain numbers, so the system needs no group or user entry for them.
  constexpr gid_t group = 4242;
  constexpr uid_t someone = 65534;
  const std::string token = "the-token-of-the-machine-0123456789";
  write("token", token + "\n");
  const std::string path = (dir_ / "token").string();
  struct case_ {
    mode_t mode;
    bool member;
    bool service_reads, client_reads;
  } cases[] = {
      {0640, true, true, true},
      {0640, false, false, false},
      {0660, true, false, true},  // the group may write it: the service refuses
      {0600, true, false, false},
  };
  // Owner, group and mode are set anew on the same file for each row, and the parent must still be
  // root to do it.
  for (const case_& c : cases) {
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Output still in the buffer would be copied into the child by fork and could then be printed
    // twice.
    std::fflush(stdout);
    // A process that gives up root by setuid can't take it back, so each row does so in a child
    // and the parent keeps its rights for the next one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {group};
      // The order matters: once setuid has dropped root, the process may no longer change its
      // groups. A count of 0 clears the supplementary groups inherited from root, which makes the
      // child a true outsider. Exit code 9 marks a failed change and can't be mistaken for a
      // result, since results run from 0 to 3.
      if (::setgroups(c.member ? 1 : 0, groups) != 0 || ::setgid(someone) != 0 ||
          ::setuid(someone) != 0)
        ::_exit(9);
      std::string got, why;
      // The child reports through its exit code, bit 1 for the service's reader and bit 2 for the
      // client's. Mode 0660 with a member should give 2, as only the client accepts it, and 0640
      // with a member gives 3. Reading counts only if the very token comes back.
      const bool service = service::read_token(path, got, why) && got == token;
      const bool client = cli::read_token(path, got, why) && got == token;
      ::_exit((service ? 1 : 0) | (client ? 2 : 0));
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    // The exit code has a meaning only after a normal exit, so that is asked first; a child killed
    // by a signal or one that could not change its ids ends the test.
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 9) << st;
    EXPECT_EQ((WEXITSTATUS(st) & 1) != 0, c.service_reads) << std::oct << c.mode << " " << c.member;
    EXPECT_EQ((WEXITSTATUS(st) & 2) != 0, c.client_reads) << std::oct << c.mode << " " << c.member;
  }
}

// The HTTP code alone does not settle the status: 502 is data_error or verify depending on the
// error word. Where the word is empty the code has to be enough, as with 503, 421, 403 and 500. A
// reply that was never reached has HTTP code 0 and counts as no connection.
TEST(urgent, the_status_tells_how_the_service_answered) {
  struct case_ {
    bool reached;
    int http;
    const char* error;
    status s;
  } cases[] = {
      {false, 0, "", status::no_connection},
      {true, 200, "", status::done},
      {true, 404, "no_board", status::usage},
      {true, 503, "no_connection", status::no_connection},
      {true, 503, "", status::no_connection},
      {true, 421, "", status::startup},
      {true, 502, "data_error", status::data_error},
      {true, 502, "verify_mismatch", status::verify},
      {true, 429, "queue_full", status::no_connection},
      {true, 503, "stopping", status::no_connection},
      {true, 400, "bad_text", status::file_error},
      {true, 413, "too_large", status::file_error},
      {true, 401, "token", status::startup},
      {true, 403, "", status::startup},
      {true, 500, "", status::data_error},
  };
  for (const case_& c : cases) {
    cli::api_reply r;
    r.reached = c.reached;
    r.http = c.http;
    r.error = c.error;
    EXPECT_EQ(cli::urgent_status(r), c.s) << c.http << " " << c.error;
  }
}

// A server standing in for the service: it keeps each request and answers
// with the status and body it is given.
class fake_service {
 public:
  // A header or parameter the request lacks is kept as an empty string, which is how a test sees
  // that no Authorization was sent.
  struct request {
    std::string path, seconds, host, marker, authorization, content_type, body;
  };

  // On a Unix socket at path, or on a loopback port when path is empty.
  explicit fake_service(const std::string& path = "") {
    // The pattern takes exactly one path segment as the board's name; a request to another path
    // does not get here and is not kept.
    server_.Post(R"(/api/boards/([^/]+)/urgent)", [this](const httplib::Request& q,
                                                         httplib::Response& a) {
      // The handler runs on the server's threads while the test calls answer and seen from its
      // own, so the list and the answer are touched only under this lock.
      std::lock_guard lock(m_);
      seen_.push_back({q.path, q.get_param_value("seconds"), q.get_header_value("Host"),
                       q.get_header_value("X-Tablo-Request"), q.get_header_value("Authorization"),
                       q.get_header_value("Content-Type"), q.body});
      a.status = status_;
      a.set_content(body_, "application/json");
    });
    if (path.empty()) {
      // The system picks a free port, so tests running side by side don't collide; a failed bind
      // gives a negative number, which bound() tells from a real port.
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      // With this address family the host argument is taken as the socket's path. The port is no
      // part of such an address, yet the call asks for one.
      server_.set_address_family(AF_UNIX);
      bound_ = server_.bind_to_port(path, 80);
    }
    // Bound already: a request waits in the socket's backlog until the
    // server takes it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The thread uses the members, so it has to be stopped and joined before they are destroyed;
  // destroying a thread that is still joinable would end the whole program.
  ~fake_service() {
    // A stop before the server runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  // Holds for the requests that come after it, until the next call.
  void answer(int status, const std::string& body) {
    std::lock_guard lock(m_);
    status_ = status;
    body_ = body;
  }
  // Returns a copy made under the lock, so the caller can read it while the server goes on adding;
  // a later request shows only in a new copy.
  std::vector<request> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  int port() const { return port_; }
  // A server has either a path or a port, so one of the two signs is enough.
  bool bound() const { return bound_ || port_ > 0; }

 private:
  httplib::Server server_;
  // Started in the constructor's body, when the mutex and the list declared below it already
  // exist.
  std::thread thread_;
  std::mutex m_;
  std::vector<request> seen_;
  int status_ = 200;
  // The default count is the length of "HELLO", the program the first run sends, so the sentence
  // that reports 5 bytes agrees with it.
  std::string body_ = R"({"result":"ok","bytes":5})";
  int port_ = 0;
  bool bound_ = false;
};

// Follows the command from its words to the request on the socket, and from the service's answer
// back to exit status and message. "10m" has to arrive as seconds=600, and the told sentence
// repeats the duration as it was typed.
TEST_F(Urgent, the_program_goes_to_the_services_socket_and_its_answer_is_told) {
  fs::create_directories("run/tablo");
  const std::string run = (dir_ / "run").string();
  test::env_var xdg("XDG_RUNTIME_DIR", run.c_str());
  write("tablo.toml", "[boards.hall]\nport = \"COM2\"\n");
  write("p.$$$", "HELLO");
  // The first line marks the file as text to be compiled; neither it nor the final line end is
  // part of the program, so two bytes, "HI", are sent.
  write("t.txt", "; tablo program text\nHI\n");
  fake_service service(run + "/tablo/api.sock");
  ASSERT_TRUE(service.bound());

  const ran ok = tablo({"urgent", "hall", "p.$$$", "--for", "10m", "--config", "tablo.toml"}, true);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("hall: urgent, 5 bytes written and verified, for 10m"), std::string::npos)
      << ok.err;
  std::vector<fake_service::request> seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/boards/hall/urgent");
  EXPECT_EQ(seen[0].seconds, "600");
  EXPECT_EQ(seen[0].host, "localhost");
  EXPECT_EQ(seen[0].marker, "1") << "a request that changes anything says so";
  EXPECT_EQ(seen[0].content_type, "application/octet-stream");
  EXPECT_EQ(seen[0].body, "HELLO");
  EXPECT_EQ(seen[0].authorization, "") << "no token file is named";

  // A readable text is made into its program here; the service gets bytes.
  EXPECT_EQ(tablo({"urgent", "hall", "t.txt", "--for", "90", "--config", "tablo.toml"}).status, 0);
  // The server keeps what it has seen, so the second request stands at index 1, behind the first.
  seen = service.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, "HI");
  EXPECT_EQ(seen[1].seconds, "90");

  // Each message is the board's name, the error from the JSON and one full stop: the error that
  // already ends in a stop gets no second one. A body that is not JSON has no error to tell, so
  // the HTTP code and its standard phrase are told instead.
  struct case_ {
    int http;
    const char* body;
    status s;
    const char* told;
  } cases[] = {
      {503, R"({"result":"no_connection","bytes":0,"error":"no answer from the board within 3 s"})",
       status::no_connection, "hall: no answer from the board within 3 s.\n"},
      {502, R"({"result":"verify_mismatch","bytes":5,"error":"byte 3 reads 0x41, not 0x4C."})",
       status::verify, "hall: byte 3 reads 0x41, not 0x4C.\n"},
      {502, R"({"result":"data_error","bytes":5,"error":"the board fell silent"})",
       status::data_error, "hall: the board fell silent.\n"},
      {404, R"({"error":"the settings name no board 'hall'"})", status::usage,
       "hall: the settings name no board 'hall'.\n"},
      {400, R"({"result":"program_error","error":"the request: a field of a file is not allowed"})",
       status::file_error, "hall: the request: a field of a file is not allowed.\n"},
      {401, R"({"error":"the request needs the service's token"})", status::startup,
       "hall: the request needs the service's token.\n"},
      {429, R"({"result":"queue_full","bytes":0,"error":"too many requests wait for hall"})",
       status::no_connection, "hall: too many requests wait for hall.\n"},
      {500, "not json", status::data_error,
       "hall: the service answered 500 Internal Server Error.\n"},
  };
  for (const case_& c : cases) {
    service.answer(c.http, c.body);
    const ran r = tablo({"urgent", "hall", "p.$$$", "--for", "10m", "--config", "tablo.toml"});
    EXPECT_EQ(r.status, cli::code(c.s)) << c.body;
    // The whole output is compared, not a part of it, so an extra line or a doubled stop would
    // fail.
    EXPECT_EQ(r.err, c.told) << c.body;
  }
}

TEST_F(Urgent, a_wrong_request_is_refused_before_the_service_is_asked) {
  fs::create_directories("run/tablo");
  const std::string run = (dir_ / "run").string();
  test::env_var xdg("XDG_RUNTIME_DIR", run.c_str());
  write("tablo.toml", "[boards.hall]\nport = \"COM2\"\n");
  write("p.$$$", "HELLO");
  // One byte more than the 5,900 the refusal names, the smallest size that has to fail.
  write("big.$$$", std::string(5901, 'A'));
  // A service does listen here, so the refusals can't be due to a missing one, and a request that
  // slipped through would have somewhere to go.
  fake_service service(run + "/tablo/api.sock");
  struct case_ {
    // The board's name becomes a segment of the request's path. A slash in it would add a segment
    // and a question mark would begin the query, so such names must be refused before a request is
    // built.
    std::vector<std::string> words;
    status s;
    const char* told;  // a part of what is told
  } cases[] = {
      {{"urgent", "hall", "p.$$$"}, status::usage, "--for DURATION"},
      {{"urgent", "hall", "p.$$$", "--for", "0"}, status::usage, "at least a second"},
      {{"urgent", "hall", "p.$$$", "--for", "8d"}, status::usage, "longer than a week"},
      {{"urgent", "hall", "--for", "1m"}, status::usage, "which file?"},
      {{"urgent", "../hall", "p.$$$", "--for", "1m"}, status::usage, "is no board's name"},
      {{"urgent", "hall/program", "p.$$$", "--for", "1m"}, status::usage, "is no board's name"},
      {{"urgent", "hall?x=1", "p.$$$", "--for", "1m"}, status::usage, "is no board's name"},
      {{"urgent", "hall", "missing.$$$", "--for", "1m"}, status::file_error, "missing.$$$"},
      {{"urgent", "hall", "big.$$$", "--for", "1m"}, status::file_error, "5,900 bytes"},
  };
  for (const case_& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--config", "tablo.toml"});
    const ran r = tablo(words);
    EXPECT_EQ(r.status, cli::code(c.s)) << words[1] << " " << words[2] << ": " << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
  }
  // The list is checked once after all the rows, so it covers every one of them.
  EXPECT_TRUE(service.seen().empty());
}

// Covers two states: no socket file at all, and a file left by a server that has ended.
TEST_F(Urgent, with_no_service_running_it_says_so) {
  fs::create_directories("run/tablo");
  test::env_var xdg("XDG_RUNTIME_DIR", (dir_ / "run").c_str());
  if (fs::exists("/run/tablo/api.sock")) GTEST_SKIP() << "a service of this machine runs";
  write("tablo.toml", "[boards.hall]\nport = \"COM2\"\n");
  write("p.$$$", "HELLO");
  const ran r = tablo({"urgent", "hall", "p.$$$", "--for", "1m", "--config", "tablo.toml"});
  EXPECT_EQ(r.status, cli::code(status::no_connection));
  EXPECT_NE(r.err.find("(is it running?)"), std::string::npos) << r.err;
  // A socket nobody listens on any more.
  { fake_service gone((dir_ / "run/tablo/api.sock").string()); }
  // The socket's file outlives the server that made it, so the search still finds it and the
  // failure comes at connecting, with a message of its own but the same status.
  const ran stale = tablo({"urgent", "hall", "p.$$$", "--for", "1m", "--config", "tablo.toml"});
  EXPECT_EQ(stale.status, cli::code(status::no_connection)) << stale.err;
  EXPECT_NE(stale.err.find("cannot reach the service at"), std::string::npos) << stale.err;
}

// Doors that keep the urgent programs they are given.
class urgent_doors : public service::doors {
 public:
  // Holds copies, since the name and program passed to urgent are references that need not outlive
  // the call.
  struct urgent_call {
    std::string name;
    service::bytes program;
    int64_t seconds;
  };
  // Filled while the server runs and has no lock of its own; the test reads it only after
  // server.stop().
  std::vector<urgent_call> calls;

  // Dereferencing is sound here because board() has a value for "hall".
  std::vector<service::board_view> boards() override { return {*board("hall")}; }
  std::optional<service::board_view> board(const std::string& name) override {
    if (name != "hall") return std::nullopt;
    service::board_view v;
    v.name = name;
    return v;
  }
  // This door and the three after it give empty answers, as the test is about urgent alone.
  std::optional<service::bytes> confirmed(const std::string&) override { return std::nullopt; }
  service::answer read_now(const std::string&, service::bytes&) override { return {}; }
  service::answer put(const std::string&, const service::bytes&, bool) override { return {}; }
  service::answer drop_hold(const std::string&) override { return {}; }
  // Reports success with the program's own size, so four bytes for "FIRE", without any board
  // behind it.
  service::answer urgent(const std::string& name, const service::bytes& p, int64_t s) override {
    calls.push_back({name, p, s});
    return {service::outcome::ok, "", p.size()};
  }
};

// Uses the real HTTP server with recording doors behind it, so the token check and the reading of
// the request are those of the service. The port is known only after the start, which is why the
// settings files are written later, with server.port() in them.
TEST_F(Urgent, on_tcp_it_asks_the_service_with_its_token_at_the_listen_address) {
  urgent_doors doors;
  service::http_options o;
  o.host = "127.0.0.1";
  o.token = "the-token-of-this-test-42";
  service::http_server server(doors, o);
  std::string why;
  ASSERT_TRUE(server.start(why)) << why;
  write("p.$$$", "FIRE");
  write("token", o.token + "\n");
  write("wrong", "not-the-token-of-this-test\n");
  struct case_ {
    const char* token_file;
    status s;
    const char* told;
  } cases[] = {
      {"token", status::done, ""},
      {"wrong", status::startup, "hall: the request needs the service's token"},
      {"", status::startup, "asks for its token: name its file in the settings"},
      {"missing", status::file_error, "missing: No such file or directory"},
  };
  for (const case_& c : cases) {
    std::string settings =
        "[serve]\nlisten = \"127.0.0.1:" + std::to_string(server.port()) + "\"\n";
    // The row with the empty name leaves the key out altogether, which tests settings that name no
    // token file.
    if (*c.token_file) settings += "token_file = \"" + std::string(c.token_file) + "\"\n";
    write("tablo.toml", settings + "[boards.hall]\nport = \"COM2\"\n");
    const ran r = tablo({"urgent", "hall", "p.$$$", "--for", "1h30m", "--config", "tablo.toml"});
    EXPECT_EQ(r.status, cli::code(c.s)) << c.token_file << ": " << r.err;
    // The successful row expects an empty text, which is found in any output, so for that row the
    // status is the real check.
    EXPECT_NE(r.err.find(c.told), std::string::npos) << c.token_file << ": " << r.err;
  }
  // A service started with --listen in place of [serve] listen is asked
  // there with the same option.
  write("tablo.toml", "[serve]\ntoken_file = \"token\"\n[boards.hall]\nport = \"COM2\"\n");
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  ran r =
      tablo({"urgent", "hall", "p.$$$", "--for", "90", "--listen", at, "--config", "tablo.toml"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A host name is refused as an address before anything is sent, so this run adds no call to the
  // doors.
  r = tablo({"urgent", "hall", "p.$$$", "--for", "90", "--listen", "localhost:1", "--config",
             "tablo.toml"});
  EXPECT_EQ(r.status, cli::code(status::startup)) << r.err;
  EXPECT_NE(r.err.find("the service's address localhost:1 is no address and port"),
            std::string::npos)
      << r.err;
  server.stop();
  // Six runs were made: four from the table and two with --listen. Only the row with the right
  // token and the first --listen run get through, so calls[0] carries 1h30m as 5400 seconds and
  // calls[1] carries 90. The ASSERT keeps the lines below from reading past the end.
  ASSERT_EQ(doors.calls.size(), 2u) << "only the requests with the token reach the board";
  EXPECT_EQ(doors.calls[1].seconds, 90);
  EXPECT_EQ(doors.calls[0].name, "hall");
  EXPECT_EQ(doors.calls[0].program, (service::bytes{'F', 'I', 'R', 'E'}));
  EXPECT_EQ(doors.calls[0].seconds, 5400);
}

}  // namespace
