// Boards on the network: the network line against the board simulator on
// TCP and RFC 2217 and through Debian's ser2net, the line's failures, the
// negotiation of RFC 2217 against a scripted server, and the exchange's
// bytes and waits over every kind of line. Every server is our own, on a
// loopback address.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/device_line.h"
#include "link/exchange.h"
#include "link/fd.h"
#include "link/net_line.h"
#include "link/port_state.h"
#include "link/scripted_line.h"
#include "link/transfer.h"
#include "link/wire.h"
#include "tools/lib/boardsim.h"
#include "ui/ui.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using lnk::port;
using lnk::telnet;
namespace tn = lnk::tn;

constexpr uint8_t CC = 0xCC, WR = 0x24, RD = 0x34, OK = 0x55;

std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A program with every byte value the board holds, the sync byte, telnet's
// IAC (255) twice over and a CR last of all (before the zero that ends it on
// the line), which a telnet line outside BINARY would turn into CR NUL.
std::string every_value() {
  std::string s;
  for (int v = 1; v <= 255; ++v) s += static_cast<char>(v);
  return s + "\xFF\xFF\xCC\r";
}

// ----- sockets of the tests' own, on 127.0.0.1 -----

host::unique_fd tcp_socket() {
  return host::unique_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

sockaddr_in loopback(int port_number) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_number));
  return a;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket listening on 127.0.0.1 with this backlog, on a free port.
host::unique_fd listening(int backlog, int& port_number) {
  host::unique_fd s = tcp_socket();
  sockaddr_in a = loopback(0);
  if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.get(), backlog) != 0)
    return {};
  port_number = port_of(s.get());
  return s;
}

// A free port on 127.0.0.1 that nothing listens on: a connection to it is refused.
int closed_port() {
  host::unique_fd s = tcp_socket();
  sockaddr_in a = loopback(0);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  return port_of(s.get());
}

host::unique_fd accepted(int listener, int wait_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) != 1) return {};
  return host::unique_fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Reads from a connection until want bytes have come (or 3 s passed
// without one), no byte beyond them.
bytes read_bytes(int fd, size_t want) {
  bytes got;
  uint8_t buf[512];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) break;
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

void send_all(int fd, const bytes& b) {
  ASSERT_EQ(lnk::send_bytes(fd, b.data(), b.size(), 1000), lnk::io::ok);
}

// Reads until the board's request (CC CC and a command) has come; its command.
int read_request(int fd) {
  lnk::fd_reader in;
  in.reset(fd);
  sim::request_scanner s;
  for (int n = 0; n < 1000; ++n) {
    const lnk::rx r = in.get(5000);
    if (r.status != lnk::io::ok) return -1;
    if (const int c = s.feed(r.byte); c >= 0) return c;
  }
  return -1;
}

// ----- Debian's ser2net, between the program and a pseudo-terminal -----

std::string find_program(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::istringstream in(dirs);
  for (std::string d; std::getline(in, d, ':');)
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return {};
}

// ser2net 4.3 started by the test on a free loopback port with a
// configuration file of its own (the system's is never read), its accepter
// raw TCP or telnet with RFC 2217, its connector the pseudo-terminal;
// stopped when the test ends.
class ser2net {
 public:
  ~ser2net() { stop(); }

  // "" once it listens; else why it does not.
  std::string start(const std::string& pty_path, bool rfc2217, const fs::path& dir) {
    const std::string program = find_program("ser2net");
    if (program.empty()) return "ser2net is not installed (scripts/deps installs it)";
    port_ = closed_port();
    const fs::path conf = dir / "ser2net.yaml", log = dir / "ser2net.log";
    log_ = log;
    std::ofstream(conf) << "%YAML 1.1\n---\nconnection: &board\n    accepter: "
                        << (rfc2217 ? "telnet(rfc2217),tcp,127.0.0.1," : "tcp,127.0.0.1,") << port_
                        << "\n    connector: serialdev," << pty_path << ",9600n81,local\n";
    const std::string pid_file = (dir / "ser2net.pid").string();
    // -n: in the foreground; -u: no UUCP lock files; -c: this file alone.
    std::vector<std::string> args = {program, "-n", "-u", "-c", conf.string(), "-P", pid_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return "cannot start ser2net: " + std::string(std::strerror(rc));
    }
    // Until its own socket listens on the port (no connection is made to
    // find out: one would open the device).
    for (int n = 0; n < 500; ++n) {
      if (listens()) return "";
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "ser2net ended: " + log_text();
      }
      ::usleep(10000);
    }
    return "ser2net does not listen on 127.0.0.1:" + std::to_string(port_) + ": " + log_text();
  }

  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int n = 0; n < 200 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++n) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string log_text() const {
    std::ifstream in(log_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Whether a socket of ser2net's listens on 127.0.0.1:port_.
  bool listens() const {
    std::ifstream tcp("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port_);
    for (std::string line; std::getline(tcp, line);) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (local != want || state != "0A") continue;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
        if (fs::read_symlink(e.path(), ec).string() == "socket:[" + inode + "]") return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  fs::path log_;
};

// ----- the kinds of line -----

enum class kind { pty, tcp, rfc2217, ser2net_tcp, ser2net_rfc2217 };

const char* name_of(kind k) {
  switch (k) {
    case kind::pty:
      return "pty";
    case kind::tcp:
      return "tcp";
    case kind::rfc2217:
      return "rfc2217";
    case kind::ser2net_tcp:
      return "ser2net_tcp";
    case kind::ser2net_rfc2217:
      return "ser2net_rfc2217";
  }
  return "?";
}

void PrintTo(kind k, std::ostream* os) { *os << name_of(k); }

bool through_ser2net(kind k) { return k == kind::ser2net_tcp || k == kind::ser2net_rfc2217; }
bool on_network(kind k) { return k != kind::pty; }

// Every subsystem fresh, COM1 on a line of the kind the test names, the
// board simulator at its far end in a thread of its own, the error and
// completion boxes watched at every present and the operator's terminal
// kept in reported. A stall is found in 0.3 s of real time.
class net_link : public test::Fixture, public ::testing::WithParamInterface<kind> {
 protected:
  void SetUp() override {
    test::Fixture::SetUp();
    app::ui.err = &reported;
    port.byte_limit_ms = 300;
    hh.on_present = [this](const gfx::Frame&, int64_t) {
      for (auto* p : {&err_box, &done_box}) {
        const std::string s = rtrim(test::text_at(p->x, p->y, p->n, p->fg));
        if (!s.empty() && (p->seen.empty() || p->seen.back() != s)) {
          p->seen.push_back(s);
          p->real_at.push_back(lnk::real_ms());
        }
      }
    };
    dir_ = fs::temp_directory_path() /
           ("tablo_net_" + std::to_string(::getpid()) + "_" + std::to_string(++serial_));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (board.joinable()) board.join();
    s2n_.stop();
    lnk::line().close();
    lnk::set_line(nullptr);
    device_line.close();
    app::ui.err = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    test::Fixture::TearDown();
  }

  // Puts COM1 on a line of kind k, its far end ready for run_board; false
  // (the test skipped) when ser2net is missing.
  bool line_of(kind k) {
    kind_ = k;
    std::string error;
    if (k == kind::pty || through_ser2net(k)) {
      EXPECT_TRUE(sim::open_pty(pty_, error)) << error;
      port.com1 = pty_.path;
    }
    if (k == kind::tcp || k == kind::rfc2217) {
      EXPECT_TRUE(sim::listen_on(k == kind::tcp ? "tcp://127.0.0.1:0" : "rfc2217://127.0.0.1:0",
                                 net_, error))
          << error;
      port.com1 = net_.address;
    }
    if (through_ser2net(k)) {
      const bool rfc = k == kind::ser2net_rfc2217;
      if (std::string why = s2n_.start(pty_.path, rfc, dir_); !why.empty()) {
        skipped_ = why;
        return false;
      }
      port.com1 = (rfc ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(s2n_.port());
    }
    return true;
  }

  // The board's end of the line for one exchange: the pseudo-terminal's
  // master (directly, or under ser2net), or the next connection; plays fn
  // on it.
  void at_board(const std::function<void(sim::Board&)>& fn, sim::behaviour b = {}) {
    b.silence_ms = 300;
    if (!on_network(kind_) || through_ser2net(kind_)) {
      sim::Board sim(pty_.master.get(), b);
      fn(sim);
      return;
    }
    host::unique_fd conn;
    ASSERT_TRUE(sim::accept_one(net_, conn, 15000)) << "no connection";
    sim::Board sim(conn.get(), b, net_.kind);
    fn(sim);
    // Until the program closes the connection, as it does after each exchange.
    for (int n = 0; n < 100; ++n)
      if (sim.serve({}, 3000).result != sim::outcome::idle) break;
  }

  // The board serves exchanges in a thread of its own, each answered from
  // the program stored by the write before.
  void run_board(sim::behaviour b, int exchanges) {
    board = std::thread([this, b, exchanges] {
      for (int k = 0; k < exchanges; ++k)
        at_board(
            [this](sim::Board& sim) {
              auto x = sim.serve([this] { return stored; }, 15000);
              if (x.result == sim::outcome::stored) stored = x.program;
              seen.push_back(x);
            },
            b);
    });
  }

  void program(const std::string& s) { test::set_program(s); }
  std::string program_now() const { return test::program_text(); }
  void keys(const std::vector<int>& codes) {
    for (int c : codes) hh.script({{c, 0}});
  }
  void type(const std::string& s) {
    for (char c : s) hh.script({{static_cast<uint8_t>(c), 0}});
  }

  // The texts a row of cells showed, and the real time each first showed.
  struct probe {
    int x, y, n, fg;
    std::vector<std::string> seen;
    std::vector<int64_t> real_at;
    bool saw(const std::string& t) const {
      return std::find(seen.begin(), seen.end(), rtrim(t)) != seen.end();
    }
    int64_t real_when(const std::string& t) const {
      auto i = std::find(seen.begin(), seen.end(), rtrim(t));
      return i == seen.end() ? -1 : real_at[static_cast<size_t>(i - seen.begin())];
    }
    void clear() {
      seen.clear();
      real_at.clear();
    }
  };
  probe err_box{264, 117, 19, 14, {}, {}};
  probe done_box{206, 157, 25, 0, {}, {}};

  std::ostringstream reported;
  lnk::DeviceLine device_line;  // a line of the test's own, with its connection limit shortened
  std::thread board;
  bytes stored;                     // the board's program
  std::vector<sim::exchange> seen;  // read only after the board is joined
  std::string skipped_;
  kind kind_ = kind::pty;
  sim::pty pty_;
  sim::listener net_;
  ser2net s2n_;
  fs::path dir_;
  static inline int serial_ = 0;
};

std::string kind_name(const ::testing::TestParamInfo<kind>& i) { return name_of(i.param); }

// The same, for tests that name their line themselves.
class net_host : public net_link {};

#define SKIP_WITHOUT_LINE(k)                   \
  do {                                         \
    if (!line_of(k)) GTEST_SKIP() << skipped_; \
    ASSERT_FALSE(HasFailure());                \
  } while (0)

// ----- addresses -----

TEST(net, a_network_address_is_told_by_its_form) {
  struct case_ {
    const char* name;
    bool network;  // a network line's name: the network line takes it
    bool ok;
    bool rfc2217;
    const char* host;
    const char* port;
    const char* why;  // a part of the reason, when not ok
  } cases[] = {
      {"tcp://127.0.0.1:7000", true, true, false, "127.0.0.1", "7000", ""},
      {"rfc2217://serial-server.local:2001", true, true, true, "serial-server.local", "2001", ""},
      {"TCP://10.0.0.5:1", true, true, false, "10.0.0.5", "1", ""},
      {"tcp://[::1]:65535", true, true, false, "::1", "65535", ""},
      {"rfc2217://[fe80::1%eth0]:23", true, true, true, "fe80::1%eth0", "23", ""},
      {"tcp://127.0.0.1", true, false, false, "", "", "no port"},
      {"tcp://:7000", true, false, false, "", "", "no host"},
      {"tcp://127.0.0.1:0", true, false, false, "", "", "from 1 to 65535"},
      {"tcp://127.0.0.1:65536", true, false, false, "", "", "from 1 to 65535"},
      {"tcp://127.0.0.1:70x", true, false, false, "", "", "from 1 to 65535"},
      {"tcp://127.0.0.1:+7", true, false, false, "", "", "from 1 to 65535"},
      {"tcp://::1:7000", true, false, false, "", "", "brackets"},
      {"tcp://[::1]7000", true, false, false, "", "", "brackets"},
      {"/dev/ttyUSB0", false, false, false, "", "", "not a network address"},
      {"udp://127.0.0.1:7000", false, false, false, "", "", "not a network address"},
      {"/tmp/tcp://x:1", false, false, false, "", "", "not a network address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lnk::net_address a;
    std::string why;
    EXPECT_EQ(lnk::network_device(c.name), c.network);
    EXPECT_EQ(lnk::parse_address(c.name, a, why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(a.rfc2217, c.rfc2217);
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  // A listener may ask for any free port.
  lnk::net_address a;
  std::string why;
  EXPECT_TRUE(lnk::parse_address("tcp://127.0.0.1:0", a, why, true));
}

// ----- telnet and RFC 2217 -----

// The two ends agree on BINARY both ways and the COM-PORT option, then
// nothing more is said: each answers only a change. The client's settings
// reach the server, which answers each; data passes with IAC doubled.
TEST(net, two_telnet_ends_agree_once_and_the_line_is_set_to_the_boards) {
  telnet client(telnet::end::client), server(telnet::end::server);
  std::deque<uint8_t> data;
  bytes to_server = client.hello(), to_client = server.hello();
  EXPECT_EQ(to_server, (bytes{255, 251, 44, 255, 251, 0, 255, 253, 0}));
  EXPECT_EQ(to_client, (bytes{255, 253, 44, 255, 251, 0, 255, 253, 0}));
  // Back and forth until both are silent; it must end soon.
  int rounds = 0;
  while ((!to_server.empty() || !to_client.empty()) && ++rounds < 10) {
    bytes a, b;
    for (uint8_t x : to_server) server.take(x, data, a);
    for (uint8_t x : to_client) client.take(x, data, b);
    to_client = a;
    to_server = b;
  }
  EXPECT_LT(rounds, 3);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(client.com_port(), telnet::agreed::yes);
  EXPECT_EQ(server.com_port(), telnet::agreed::yes);
  EXPECT_TRUE(client.binary_in() && client.binary_out() && server.binary_in() &&
              server.binary_out());

  bytes answers;
  for (uint8_t x : client.set_line()) server.take(x, data, answers);
  EXPECT_EQ(server.settings(), telnet::board_line);
  bytes none;
  for (uint8_t x : answers) client.take(x, data, none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(client.line_confirmed());
  EXPECT_EQ(client.settings(), telnet::board_line);

  bytes wire;
  for (uint8_t x : {0xFF, 0x0D, 0x00, 0x41}) client.put(static_cast<uint8_t>(x), wire);
  EXPECT_EQ(wire, (bytes{0xFF, 0xFF, 0x0D, 0x00, 0x41}));
  for (uint8_t x : wire) server.take(x, data, none);
  EXPECT_EQ(bytes(data.begin(), data.end()), (bytes{0xFF, 0x0D, 0x00, 0x41}));
}

// What the client answers, option by option, starting from nothing asked.
TEST(net, the_telnet_client_accepts_what_it_wants_and_refuses_the_rest) {
  struct case_ {
    const char* what;
    bytes in;
    bytes answer;
  } cases[] = {
      {"DO SGA: will", {255, 253, 3}, {255, 251, 3}},
      {"WILL SGA: do", {255, 251, 3}, {255, 253, 3}},
      {"WILL ECHO: don't", {255, 251, 1}, {255, 254, 1}},
      {"DO ECHO: won't", {255, 253, 1}, {255, 252, 1}},
      {"DONT ECHO, never on: nothing", {255, 254, 1}, {}},
      {"WONT BINARY, never on: nothing", {255, 252, 0}, {}},
      {"DO TERMINAL-TYPE: won't", {255, 253, 24}, {255, 252, 24}},
      {"DO SGA twice: answered once", {255, 253, 3, 255, 253, 3}, {255, 251, 3}},
      {"DO then DONT SGA", {255, 253, 3, 255, 254, 3}, {255, 251, 3, 255, 252, 3}},
      {"NOP, GA, AYT: nothing", {255, 241, 255, 249, 255, 246}, {}},
      {"the server asks the signature",
       {255, 250, 44, 100, 255, 240},
       cat({{255, 250, 44, 0}, of("tablo"), {255, 240}})},
      {"a notification of the modem's state: nothing", {255, 250, 44, 107, 0x30, 255, 240}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    telnet t(telnet::end::client);
    std::deque<uint8_t> data;
    bytes answer;
    for (uint8_t b : c.in) t.take(b, data, answer);
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(data.empty());
  }
  // Outside BINARY a CR goes as CR NUL, and CR NUL comes as CR.
  telnet t(telnet::end::client);
  bytes out;
  t.put('\r', out);
  t.put('A', out);
  EXPECT_EQ(out, (bytes{0x0D, 0x00, 0x41}));
  std::deque<uint8_t> data;
  bytes answer;
  for (uint8_t b : {0x0D, 0x00, 0x0D, 0x0A, 0x42}) t.take(b, data, answer);
  EXPECT_EQ(bytes(data.begin(), data.end()), (bytes{0x0D, 0x0D, 0x0A, 0x42}));
}

// ----- RFC 2217 against a scripted server -----

// A server that says and awaits exactly what its script tells, and keeps
// all it received. Each step first sends its bytes, then awaits its count.
class scripted_server {
 public:
  struct step {
    bytes send;
    size_t await = 0;
  };
  explicit scripted_server(std::vector<step> script) {
    listener_ = listening(1, port_);
    thread_ = std::thread([this, script = std::move(script)] {
      host::unique_fd c = accepted(listener_.get(), 5000);
      if (!c) return;
      for (const step& s : script) {
        if (!s.send.empty() &&
            lnk::send_bytes(c.get(), s.send.data(), s.send.size(), 1000) != lnk::io::ok)
          return;
        const bytes got = read_bytes(c.get(), s.await);
        got_.insert(got_.end(), got.begin(), got.end());
        if (got.size() < s.await) return;
      }
      // Until the client closes.
      read_bytes(c.get(), std::numeric_limits<size_t>::max());
    });
  }
  ~scripted_server() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  const bytes& got() const { return got_; }  // after join()

 private:
  host::unique_fd listener_;
  int port_ = 0;
  std::thread thread_;
  bytes got_;
};

// What ser2net 4.3 says as a telnet connection opens (measured): WILL SGA,
// DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT.
const bytes ser2net_opening = {255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                               1,   255, 253, 0,   255, 251, 0,   255, 253, 44};
const bytes client_hello = {255, 251, 44, 255, 251, 0, 255, 253, 0};

bytes subneg(std::initializer_list<uint8_t> body) {
  return cat({{255, 250, 44}, bytes(body), {255, 240}});
}
// The client's settings: 9600 baud, 8 data bits, no parity, 1 stop bit, no
// flow control either way, DTR on, RTS on.
const bytes set_line =
    cat({subneg({1, 0, 0, 0x25, 0x80}), subneg({2, 8}), subneg({3, 1}), subneg({4, 1}),
         subneg({5, 1}), subneg({5, 14}), subneg({5, 8}), subneg({5, 11})});
// The server's answers to the four of speed and framing (ser2net answers
// DTR and RTS only on a device that has them).
bytes confirmed(uint32_t baud = 9600) {
  return cat({subneg({101, static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                      static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}),
              subneg({102, 8}), subneg({103, 1}), subneg({104, 1}), subneg({105, 1}),
              subneg({105, 14})});
}

// The link's state fresh, the headless host current.
class net_rfc2217 : public test::Fixture {};

// The client's bytes as ser2net opens a connection: its requests, its
// answers to ser2net's (SGA accepted, ECHO refused), the line's settings
// once the option is agreed; then data with IAC doubled both ways, no CR
// NUL in BINARY.
TEST_F(net_rfc2217, the_client_negotiates_the_option_and_sets_the_line_byte_for_byte) {
  const bytes answers = {255, 253, 3, 255, 251, 3, 255, 254, 1};  // DO SGA, WILL SGA, DONT ECHO
  scripted_server server({{ser2net_opening, client_hello.size() + answers.size()},
                          {{}, set_line.size()},
                          {confirmed(), 5},
                          {{0xFF, 0xFF, 0x42, 0x0D}, 0}});
  lnk::NetLine line;
  ASSERT_TRUE(line.open(server.address())) << line.error();
  EXPECT_EQ(line.negotiation().settings().baud, 9600u);
  for (uint8_t b : {0xFF, 0x0D, 0x41, 0x00})
    ASSERT_EQ(line.put(b, hh.now_ms() + 1000), lnk::io::ok);
  ASSERT_EQ(line.drain(hh.now_ms() + 1000), lnk::io::ok);
  bytes got;
  for (int k = 0; k < 3; ++k) {
    const lnk::rx r = line.get(hh.now_ms() + 3000);
    ASSERT_EQ(r.status, lnk::io::ok);
    got.push_back(r.byte);
  }
  EXPECT_EQ(got, (bytes{0xFF, 0x42, 0x0D}));
  line.close();
  server.join();
  EXPECT_EQ(server.got(), cat({client_hello, answers, set_line, {0xFF, 0xFF, 0x0D, 0x41, 0x00}}));
}

// A server that will not do BINARY is spoken to as a network virtual
// terminal: a CR goes as CR NUL and CR NUL comes as CR.
TEST_F(net_rfc2217, without_binary_a_cr_travels_as_cr_nul) {
  const bytes opening = {255, 253, 44, 255, 254, 0, 255, 252, 0};  // DO COM-PORT, DONT/WONT BINARY
  scripted_server server({{opening, client_hello.size()},
                          {{}, set_line.size()},
                          {confirmed(), 3},
                          {{0x0D, 0x00, 0x42}, 0}});
  lnk::NetLine line;
  ASSERT_TRUE(line.open(server.address())) << line.error();
  for (uint8_t b : {0x0D, 0x41}) ASSERT_EQ(line.put(b, hh.now_ms() + 1000), lnk::io::ok);
  ASSERT_EQ(line.drain(hh.now_ms() + 1000), lnk::io::ok);
  bytes got;
  for (int k = 0; k < 2; ++k) got.push_back(line.get(hh.now_ms() + 3000).byte);
  EXPECT_EQ(got, (bytes{0x0D, 0x42}));
  line.close();
  server.join();
  EXPECT_EQ(server.got(), cat({client_hello, set_line, {0x0D, 0x00, 0x41}}));
}

// A server that refuses the option, never answers it, or sets another
// speed cannot carry the board's line: the open fails, and says why, with
// the address; within the connection's limit.
TEST_F(net_rfc2217, a_server_that_cannot_set_the_line_is_told_and_the_line_not_opened) {
  struct case_ {
    const char* what;
    std::vector<scripted_server::step> script;
    const char* why;
  } cases[] = {
      {"refuses the option",
       {{{255, 254, 44}, client_hello.size()}},
       "the server refuses the COM-PORT option of RFC 2217, so the line cannot be set to 9600 8N1 "
       "from here (a raw port already set so is named tcp://)"},
      {"says nothing",
       {{{}, client_hello.size()}},
       "no answer to the COM-PORT option of RFC 2217 within 300 ms (a raw port is named tcp://)"},
      {"does not confirm the line",
       {{{255, 253, 44}, client_hello.size() + set_line.size()}},
       "the server did not confirm the line's settings (RFC 2217) within 300 ms"},
      {"sets 1200 baud",
       {{{255, 253, 44}, client_hello.size() + set_line.size()}, {confirmed(1200), 0}},
       "the server set the line to 1200 8N1, not 9600 8N1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    scripted_server server(c.script);
    lnk::NetLine line;
    line.connect_limit_ms = 300;
    const int64_t t0 = hh.now_ms();
    EXPECT_FALSE(line.open(server.address()));
    EXPECT_EQ(line.error(), server.address() + ": " + c.why);
    EXPECT_LT(hh.now_ms() - t0, 300 + 200);
    line.close();
  }
}

// ----- the exchange over the network -----

// A network line's exchange has the allowance for connecting on top of its
// limit, a serial line's none; the waits of the exchange stay as they are,
// and the line is closed as the exchange ends, a serial device's too (its
// lock goes with it). (On the scripted line,
// whose clock is the headless host's: exact.)
TEST_F(net_rfc2217, the_limit_gains_the_connection_allowance_on_a_network_line_alone) {
  struct case_ {
    const char* device;
    int64_t limit_ms;
    int closes;
  } cases[] = {
      {"/dev/ttyUSB-scripted", 12049, 1},
      {"tcp://192.0.2.7:7000", 12049 + 5000, 1},
      {"rfc2217://192.0.2.7:7000", 12049 + 5000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    fresh();
    lnk::ScriptedLine line;
    lnk::set_line(&line);
    port.com1 = c.device;
    // A board that trickles, each byte just inside the 2 s a byte may take.
    line.reply_after(3, 20, {CC, CC, OK});
    for (int k = 1; k < 100; ++k) line.arrive(400 + 20 + 1900 * k, {'x'});
    bytes got;
    EXPECT_EQ(lnk::read_exchange(got, 5900), lnk::ending::too_slow);
    EXPECT_EQ(hh.now_ms(), c.limit_ms);
    EXPECT_EQ(line.sent_at, (std::vector<int64_t>{400, 400, 400}));
    EXPECT_EQ(line.closes, c.closes);
    EXPECT_EQ(port.deadline_ms, std::numeric_limits<int64_t>::max());
    lnk::set_line(nullptr);
  }
}

// The default line takes a network address: a board reached by name (the
// name looked up, each of its addresses tried) or by an IPv6 address.
TEST_F(net_host, the_default_line_reaches_a_board_by_name_and_by_ipv6_address) {
  ASSERT_TRUE(line_of(kind::tcp));
  // localhost may be ::1 first, where nobody listens: then 127.0.0.1.
  port.com1 = "tcp://localhost:" + net_.address.substr(net_.address.rfind(':') + 1);
  stored = of("BY NAME");
  run_board({}, 1);
  keys({key::enter});
  lnk::exchange_end how;
  EXPECT_EQ(lnk::read_tablo(&how), 0) << how.line_error;
  EXPECT_EQ(program_now(), "BY NAME");
  board.join();

  std::string error;
  if (!sim::listen_on("tcp://[::1]:0", net_, error)) GTEST_SKIP() << "no IPv6 loopback: " << error;
  port.com1 = net_.address;
  EXPECT_TRUE(port.com1.starts_with("tcp://[::1]:")) << port.com1;
  stored = of("BY IPV6");
  run_board({}, 1);
  keys({key::enter});
  EXPECT_EQ(lnk::read_tablo(&how), 0) << how.line_error;
  EXPECT_EQ(program_now(), "BY IPV6");
}

// A program with every byte value goes over and comes back the same, on
// each kind of line.
TEST_P(net_link, a_program_written_and_read_back_is_the_same_program) {
  SKIP_WITHOUT_LINE(GetParam());
  const std::string full = every_value();
  stored = of("BOARD");
  run_board({}, 3);
  keys({key::enter});
  lnk::exchange_end how;
  EXPECT_EQ(lnk::read_tablo(&how), 0) << how.line_error;
  EXPECT_EQ(program_now(), "BOARD");

  program(full);
  type("3048");
  keys({key::enter});
  lnk::send(&how);
  EXPECT_TRUE(how.done) << how.line_error;
  EXPECT_TRUE(done_box.saw(cp(" Данные записаны в ТАБЛО")))
      << ::testing::PrintToString(done_box.seen);

  board::make_empty();
  keys({key::enter});
  EXPECT_EQ(lnk::read_tablo(&how), 0) << how.line_error;
  EXPECT_EQ(program_now(), full);
  board.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].result, sim::outcome::stored);
  EXPECT_EQ(seen[1].program, of(full));
  EXPECT_EQ(reported.str(), "");
}

// Every fault of the simulator ends the exchange as it does on a serial
// line: the same boxes, the same results, the program kept. (A silent
// board is in the timing test below; a trickle past the time limit on the
// scripted line above, the one here inside it.)
TEST_P(net_link, a_misbehaving_board_is_reported_as_on_a_serial_line) {
  SKIP_WITHOUT_LINE(GetParam());
  struct case_ {
    const char* fault;
    bool write;
    const char* box;   // the error box, nullptr for none
    const char* done;  // the completion box, nullptr for none
    uint8_t read_result;
    sim::outcome board_saw;
  } cases[] = {
      {"wrong-first", false, "    Ошибка данных", nullptr, 0, sim::outcome::wrong_reply},
      {"wrong-second", true, "    Ошибка данных", nullptr, 0, sim::outcome::wrong_reply},
      {"wrong-third", false, "    Ошибка данных", nullptr, 0, sim::outcome::wrong_reply},
      {"stall=2", false, "    Ошибка данных", nullptr, 0, sim::outcome::stalled},
      {"stall=2", true, nullptr, " Данные записаны в ТАБЛО", 0, sim::outcome::stalled},
      {"late=150", false, nullptr, "Данные прочитаны из ТАБЛО", 0, sim::outcome::answered},
      {"changed=1", false, nullptr, "Данные прочитаны из ТАБЛО", 0, sim::outcome::answered},
      {"trickle=150", false, nullptr, "Данные прочитаны из ТАБЛО", 0, sim::outcome::answered},
      {"trickle=150", true, nullptr, " Данные записаны в ТАБЛО", 0, sim::outcome::stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.write ? ", write" : ", read"));
    seen.clear();
    err_box.clear();
    done_box.clear();
    program("old");
    stored = of("NEW");
    sim::behaviour b;
    ASSERT_TRUE(sim::parse_fault(c.fault, b));
    run_board(b, 1);
    if (c.write) type("3048");
    keys({key::enter});
    lnk::exchange_end how;
    if (c.write)
      lnk::send(&how);
    else
      EXPECT_EQ(lnk::read_tablo(&how), c.read_result);
    board.join();
    EXPECT_EQ(how.line_error, "");
    if (c.box) {
      EXPECT_TRUE(err_box.saw(cp(c.box))) << ::testing::PrintToString(err_box.seen);
    } else {
      EXPECT_TRUE(err_box.seen.empty()) << ::testing::PrintToString(err_box.seen);
    }
    if (c.done) {
      EXPECT_TRUE(done_box.saw(cp(c.done))) << ::testing::PrintToString(done_box.seen);
    }
    const std::string expect = c.write || !c.done                    ? "old"
                               : std::string(c.fault) == "changed=1" ? "NFW"
                                                                     : "NEW";
    EXPECT_EQ(program_now(), expect);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].result, c.board_saw) << sim::name(seen[0].result);
  }
}

// The bytes on the wire and their times are those of the exchange on a
// serial line, on each kind of line: bytes the board sends before the
// request (at 100 and 300 ms) are dropped by the two 200 ms waits; the
// request follows 400 ms after the exchange began; the program's bytes
// follow the ready reply by 500 ms; nothing else is on the line. Seen by
// the board, on real time, within 50 ms (through ser2net too).
TEST_P(net_link, the_bytes_and_waits_on_the_wire_are_those_of_a_serial_line) {
  SKIP_WITHOUT_LINE(GetParam());
  program("AB\xFF");
  type("3048");
  keys({key::enter});
  std::atomic<int64_t> start{0};
  int64_t opened = 0, request_at = 0, reply_at = 0, data_at = 0;
  bytes got;
  board = std::thread([&] {
    at_board([&](sim::Board& sim) {
      while (start == 0) lnk::real_wait(1);
      // On the simulator's own connection the 400 ms run from the
      // connection (RFC 2217 negotiated first); else from the exchange's start.
      opened = on_network(kind_) && !through_ser2net(kind_) ? lnk::real_ms() : start.load();
      for (auto [at, stray] : {std::pair{100, CC}, std::pair{300, OK}}) {
        for (int64_t now = lnk::real_ms(); now < opened + at; now = lnk::real_ms()) {
          const lnk::rx r = sim.receive(static_cast<int>(opened + at - now));
          if (r.status == lnk::io::ok) got.push_back(r.byte);
        }
        ASSERT_EQ(sim.send({stray}), lnk::io::ok);
      }
      for (;;) {
        const lnk::rx r = sim.receive(5000);
        ASSERT_EQ(r.status, lnk::io::ok);
        if (got.empty()) request_at = lnk::real_ms();
        got.push_back(r.byte);
        if (got.size() == 3) break;
      }
      reply_at = lnk::real_ms();
      ASSERT_EQ(sim.send({CC, CC, OK}), lnk::io::ok);
      for (;;) {
        const lnk::rx r = sim.receive(5000);
        ASSERT_EQ(r.status, lnk::io::ok);
        if (got.size() == 3) data_at = lnk::real_ms();
        got.push_back(r.byte);
        if (r.byte == 0) break;
      }
    });
  });
  lnk::exchange_end how;
  start = lnk::real_ms();
  lnk::send(&how);
  const int64_t done_at = done_box.real_when(cp(" Данные записаны в ТАБЛО"));
  board.join();
  EXPECT_TRUE(how.done) << how.line_error;
  EXPECT_EQ(got, (bytes{CC, CC, WR, 'A', 'B', 0xFF, 0}));
  EXPECT_GE(request_at - opened, 400);
  EXPECT_LT(request_at - opened, 400 + 50);
  EXPECT_GE(data_at - reply_at, 500);
  EXPECT_LT(data_at - reply_at, 500 + 50);
  // Done once the four bytes can have left at 9600 baud.
  EXPECT_GE(done_at - data_at, lnk::ceil_ms(4 * lnk::byte_ticks) - 1);
}

// A board that answers nothing: the reply wait is 3 seconds after the
// request, then " Нет связи с ТАБЛО!", the read's result 1, and no line
// error (the line itself is well).
TEST_P(net_link, a_silent_board_is_waited_for_3_seconds_after_the_request) {
  SKIP_WITHOUT_LINE(GetParam());
  program("old");
  int64_t request_at = 0;
  sim::behaviour b;
  b.f = sim::fault::silent;
  board = std::thread([&] {
    at_board(
        [&](sim::Board& sim) {
          EXPECT_EQ(sim.serve({}, 15000).result, sim::outcome::ignored);
          request_at = lnk::real_ms();
        },
        b);
  });
  keys({key::enter, key::enter});  // the box, and the box of the reason
  lnk::exchange_end how;
  EXPECT_EQ(lnk::read_tablo(&how), 1);
  board.join();
  const int64_t box_at = err_box.real_when(cp(" Нет связи с ТАБЛО!"));
  ASSERT_GT(box_at, 0) << ::testing::PrintToString(err_box.seen);
  EXPECT_GT(box_at - request_at, 3000 - 50);
  EXPECT_LT(box_at - request_at, 3000 + 50);
  EXPECT_EQ(lnk::xfer.end - lnk::xfer.start, 3000);
  EXPECT_EQ(how.line_error, "");
  EXPECT_EQ(program_now(), "old");
}

INSTANTIATE_TEST_SUITE_P(kinds, net_link,
                         ::testing::Values(kind::pty, kind::tcp, kind::rfc2217, kind::ser2net_tcp,
                                           kind::ser2net_rfc2217),
                         kind_name);

// ----- hosts that fail -----

// A host that refuses, or resets or closes the connection in the middle of
// the exchange, ends it at once as a serial device that fails does: "
// Нет связи с ТАБЛО!", the read's result 1, and a reason naming the address.
TEST_F(net_host, a_host_that_refuses_resets_or_closes_is_no_connection_at_once) {
  struct case_ {
    const char* what;
    int after;   // -1 refuse; else the bytes the host sends after the request
    bool reset;  // then resets; else closes
    const char* reason;
  } cases[] = {
      {"refused", -1, false, "Cannot open the board's line COM1: ADDR: Connection refused."},
      {"reset after the request", 0, true,
       "The board's line COM1: ADDR failed: Connection reset by peer."},
      {"closed after the request", 0, false,
       "The board's line COM1: ADDR failed: the server closed the connection."},
      {"reset in the data", 5, true,
       "The board's line COM1: ADDR failed: Connection reset by peer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    err_box.clear();
    reported.str("");
    int p = closed_port();
    host::unique_fd listener;
    if (c.after >= 0) listener = listening(1, p);
    port.com1 = "tcp://127.0.0.1:" + std::to_string(p);
    if (c.after >= 0)
      board = std::thread([&] {
        host::unique_fd conn = accepted(listener.get(), 5000);
        ASSERT_TRUE(conn);
        ASSERT_EQ(read_request(conn.get()), RD);
        if (c.after > 0) send_all(conn.get(), bytes{CC, CC, OK, 'a', 'b'});
        lnk::real_wait(50);
        if (c.reset) {
          const struct linger hard { 1, 0 };  // close with a reset
          ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
      });
    keys({key::enter, key::enter});  // the box, and the box of the reason
    program("old");
    lnk::exchange_end how;
    const int64_t t0 = lnk::real_ms();
    EXPECT_EQ(lnk::read_tablo(&how), 1);
    EXPECT_LT(lnk::real_ms() - t0, 2000);
    if (board.joinable()) board.join();
    std::string want = c.reason;
    want.replace(want.find("ADDR"), 4, port.com1);
    EXPECT_EQ(how.line_error, want);
    EXPECT_TRUE(err_box.saw(cp(" Нет связи с ТАБЛО!")));
    EXPECT_EQ(reported.str(), want + "\n");
    EXPECT_EQ(program_now(), "old");
  }
}

// A host that does not answer the connection (its queue of connections
// full, as a host that drops them) is given up at the connection's limit of
// 5 s: no connection, with the reason.
TEST_F(net_host, a_host_that_does_not_answer_is_given_up_at_the_connection_limit) {
  int p = 0;
  host::unique_fd listener = listening(0, p);
  ASSERT_TRUE(listener);
  // One connection fills its queue; the program's SYN then goes unanswered.
  host::unique_fd filler = tcp_socket();
  sockaddr_in a = loopback(p);
  ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  port.com1 = "tcp://127.0.0.1:" + std::to_string(p);
  keys({key::enter, key::enter});  // the box, and the box of the reason
  lnk::exchange_end how;
  const int64_t t0 = hh.now_ms();
  EXPECT_EQ(lnk::read_tablo(&how), 1);
  EXPECT_GE(hh.now_ms() - t0, lnk::wire::connect_limit_ms);
  EXPECT_LT(hh.now_ms() - t0, lnk::wire::connect_limit_ms + 200);
  EXPECT_EQ(how.line_error,
            "Cannot open the board's line COM1: " + port.com1 + ": no answer within 5 s.");
  EXPECT_TRUE(err_box.saw(cp(" Нет связи с ТАБЛО!")));
}

// A host that takes the connection and then says nothing: on raw TCP a
// board that does not answer (the 3-second reply wait); on RFC 2217 a
// server that does not negotiate, given up at the connection's limit.
TEST_F(net_host, a_host_that_takes_the_connection_and_says_nothing_ends_within_its_limit) {
  int p = 0;
  host::unique_fd listener = listening(4, p);  // never accepts: the kernel holds them
  ASSERT_TRUE(listener);
  device_line.net().connect_limit_ms = 500;
  lnk::set_line(&device_line);
  struct case_ {
    const char* scheme;
    uint8_t result;
    int64_t least_ms, most_ms;
    const char* reason;
  } cases[] = {
      {"tcp://", 1, 3400, 3600, ""},
      {"rfc2217://", 1, 500, 700,
       "Cannot open the board's line COM1: ADDR: no answer to the COM-PORT option of RFC 2217 "
       "within 500 ms (a raw port is named tcp://)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    err_box.clear();
    port.com1 = c.scheme + std::string("127.0.0.1:") + std::to_string(p);
    keys({key::enter, key::enter});  // the box, and the box of the reason
    lnk::exchange_end how;
    const int64_t t0 = hh.now_ms();
    EXPECT_EQ(lnk::read_tablo(&how), c.result);
    EXPECT_GE(hh.now_ms() - t0, c.least_ms);
    EXPECT_LT(hh.now_ms() - t0, c.most_ms);
    std::string want = c.reason;
    if (!want.empty()) want.replace(want.find("ADDR"), 4, port.com1);
    EXPECT_EQ(how.line_error, want);
    EXPECT_TRUE(err_box.saw(cp(" Нет связи с ТАБЛО!")));
  }
}

// ----- the simulator's command line -----

TEST(net_boardsim, listen_takes_a_network_address_and_not_with_a_device) {
  struct case_ {
    std::vector<const char*> args;
    int status;
    std::string listen, err;
  } cases[] = {
      {{"--listen", "tcp://127.0.0.1:0"}, -1, "tcp://127.0.0.1:0", ""},
      {{"--listen", "rfc2217://[::1]:7001"}, -1, "rfc2217://[::1]:7001", ""},
      {{"--listen", "127.0.0.1:7000"},
       2,
       "",
       "tablo-boardsim: --listen 127.0.0.1:7000: not a network address: write tcp://HOST:PORT or "
       "rfc2217://HOST:PORT (see --help)\n"},
      {{"--listen", "tcp://127.0.0.1:0", "--device", "/dev/null"},
       2,
       "",
       "tablo-boardsim: --device and --listen cannot both be given (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<const char*> argv = {"tablo-boardsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    sim::options o;
    std::ostringstream out, err;
    EXPECT_EQ(sim::read_options(static_cast<int>(argv.size()), argv.data(), o, out, err), c.status);
    EXPECT_EQ(err.str(), c.err);
    if (c.status < 0) {
      EXPECT_EQ(o.listen, c.listen);
    }
  }
  // It listens on a loopback address only, and names the port it took.
  sim::listener l;
  std::string error;
  EXPECT_FALSE(sim::listen_on("tcp://0.0.0.0:0", l, error));
  EXPECT_EQ(error,
            "tcp://0.0.0.0:0: the simulator listens on a loopback address only (127.0.0.1, ::1, "
            "localhost)");
  ASSERT_TRUE(sim::listen_on("rfc2217://localhost:0", l, error)) << error;
  EXPECT_TRUE(l.address.starts_with("rfc2217://127.0.0.1:") ||
              l.address.starts_with("rfc2217://[::1]:"))
      << l.address;
  EXPECT_FALSE(l.address.ends_with(":0"));
  EXPECT_EQ(l.kind, sim::end_kind::rfc2217);
}

}  // namespace
