// The real window's tests on an X server of their own: Xvfb on a free
// display number, xdotool for keys, and a client of the test's that speaks
// the few requests it needs of the X protocol itself (the test binary links
// no SDL and no Xlib).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/file_io.h"
#include "real_program.h"

namespace test {

constexpr int x_limit_ms = 10000;  // the longest a step may take: a server's start, a window, a key

// A connection to an X server on its local socket, speaking the core
// protocol's few requests a test needs (little-endian, no authorisation:
// the test's own Xvfb takes local clients).
class x_client {
 public:
  using bytes = std::vector<uint8_t>;

  bool connect(int display) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", display);
    if (!fd_ || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // Byte order, protocol 11.0, no authorisation.
    if (!send({'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0})) return false;
    bytes head;
    if (!take(8, head) || head[0] != 1) return false;
    bytes rest;
    if (!take(4u * (head[6] | head[7] << 8), rest) || rest.size() < 32) return false;
    // The ids this client may give its own resources, and the first
    // screen's root window, past the vendor's name and the pixmap formats.
    id_base_ = get32(rest, 4);
    const size_t vendor = rest[16] | rest[17] << 8, formats = rest[21];
    const size_t screen = 32 + (vendor + 3) / 4 * 4 + 8 * formats;
    if (rest.size() < screen + 4) return false;
    root_ = get32(rest, screen);
    return true;
  }

  uint32_t root() const { return root_; }

  // The window's size.
  std::optional<std::pair<int, int>> size(uint32_t window) {
    bytes req = {14, 0, 2, 0};
    put32(req, window);
    bytes r;
    if (!request(req, r)) return std::nullopt;
    return std::pair<int, int>(r[16] | r[17] << 8, r[18] | r[19] << 8);
  }

  // The pixel at (x, y) of the window, as 0xRRGGBB on a 24-bit screen.
  std::optional<uint32_t> pixel(uint32_t window, int x, int y) {
    bytes req = {73, 2, 5, 0};  // GetImage, ZPixmap
    put32(req, window);
    put16(req, x);
    put16(req, y);
    put16(req, 1);
    put16(req, 1);
    put32(req, 0xFFFFFFFF);
    bytes r;
    if (!request(req, r) || r.size() < 36) return std::nullopt;
    return (r[32] | r[33] << 8 | r[34] << 16) & 0xFFFFFF;
  }

  // Destroys the window, as a client other than its own may; true once the
  // server has done it.
  bool destroy(uint32_t window) {
    bytes req = {4, 0, 2, 0};
    put32(req, window);
    return send(req) && round_trip();
  }

  // The atom of a name, made when there is none yet; 0 on an error.
  uint32_t atom(const std::string& name) {
    bytes req = {16, 0};  // InternAtom, made if need be
    put16(req, static_cast<int>(2 + (name.size() + 3) / 4));
    put16(req, static_cast<int>(name.size()));
    put16(req, 0);
    req.insert(req.end(), name.begin(), name.end());
    req.resize((req.size() + 3) / 4 * 4, 0);
    bytes r;
    return request(req, r) ? get32(r, 8) : 0;
  }

  struct property {
    uint32_t type = 0;  // the type's atom; 0 when the window has no such property
    int format = 0;     // 8, 16 or 32 bits an item
    bytes value;        // the items as they came, little-endian
  };
  // A property of the window, whole.
  std::optional<property> get_property(uint32_t window, uint32_t name) {
    bytes req = {20, 0, 6, 0};  // GetProperty, not deleted
    put32(req, window);
    put32(req, name);
    put32(req, 0);          // any type
    put32(req, 0);          // from the start
    put32(req, 0x1000000);  // up to 64 MiB
    bytes r;
    if (!request(req, r)) return std::nullopt;
    property p;
    p.format = r[1];
    p.type = get32(r, 8);
    const size_t n = get32(r, 16) * static_cast<size_t>(p.format / 8);
    if (r.size() < 32 + n) return std::nullopt;
    p.value.assign(r.begin() + 32, r.begin() + 32 + static_cast<long>(n));
    return p;
  }

  // What a selection (PRIMARY, CLIPBOARD) holds as target (UTF8_STRING),
  // asked of its owner as a program that pastes asks: on a window of this
  // client's own, which the owner writes it to. Nothing when the owner
  // refuses or no program owns it.
  std::optional<bytes> selection(const std::string& name, const std::string& target) {
    const uint32_t sel = atom(name), type = atom(target), into = atom("TABLO_TEST_PASTE");
    if (sel == 0 || type == 0 || into == 0) return std::nullopt;
    if (window_ == 0) {
      window_ = id_base_ | 1;
      bytes req = {1, 0, 8, 0};  // CreateWindow: 1 x 1, input only, on the root
      put32(req, window_);
      put32(req, root_);
      for (int v : {0, 0, 1, 1, 0}) put16(req, v);
      put16(req, 2);  // InputOnly
      put32(req, 0);  // the parent's visual
      put32(req, 0);  // no attributes
      if (!send(req) || !round_trip()) return std::nullopt;
    }
    bytes req = {24, 0, 6, 0};  // ConvertSelection
    put32(req, window_);
    put32(req, sel);
    put32(req, type);
    put32(req, into);
    put32(req, 0);  // CurrentTime
    if (!send(req)) return std::nullopt;
    // SelectionNotify (31), sent by the owner (or the server, when there is
    // none): its property is None when the owner refused.
    bytes ev;
    do {
      if (!take(32, ev) || ev[0] == 0) return std::nullopt;
    } while ((ev[0] & 0x7F) != 31);
    if (get32(ev, 20) == 0) return std::nullopt;
    const std::optional<property> p = get_property(window_, into);
    if (!p || p->type != type) return std::nullopt;
    return p->value;
  }

 private:
  static void put16(bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void put32(bytes& b, uint32_t v) {
    put16(b, static_cast<int>(v & 0xFFFF));
    put16(b, static_cast<int>(v >> 16));
  }
  static uint32_t get32(const bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
  }

  bool send(const bytes& b) { return static_cast<bool>(host::write_all(fd_.get(), b)); }
  bool take(size_t n, bytes& out) {
    out.clear();
    const int64_t end = wall_ms() + x_limit_ms;
    while (out.size() < n) {
      pollfd p{fd_.get(), POLLIN, 0};
      const int64_t left = end - wall_ms();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return false;
      uint8_t buf[4096];
      const ssize_t got = ::read(fd_.get(), buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) return false;
      out.insert(out.end(), buf, buf + got);
    }
    return true;
  }
  // Sends a request with a reply and takes the reply whole, passing over the
  // events every client is sent (MappingNotify when xdotool maps a key);
  // false on an error.
  bool request(const bytes& req, bytes& reply) {
    if (!send(req)) return false;
    do {
      if (!take(32, reply)) return false;
    } while (reply[0] > 1);
    if (reply[0] != 1) return false;  // an error (0) in place of the reply
    const size_t extra = 4u * get32(reply, 4);
    bytes more;
    if (!take(extra, more)) return false;
    reply.insert(reply.end(), more.begin(), more.end());
    return true;
  }
  // Whether the requests sent so far were carried out: GetInputFocus's reply
  // comes after them, or an error of theirs before it.
  bool round_trip() {
    bytes r;
    return request({43, 0, 1, 0}, r);
  }

  host::unique_fd fd_;
  uint32_t id_base_ = 0;
  uint32_t root_ = 0;
  uint32_t window_ = 0;  // the window selections are pasted into; 0 until made
};

// Xvfb on the first free display number, which it tells on a pipe; ended
// as a logout ends it.
class x_server {
 public:
  ~x_server() { stop(); }

  // Starts the server; false with what it said in error.
  bool start(std::string& error) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
      error = "no pipe";
      return false;
    }
    host::unique_fd in(told[0]), out(told[1]);
    spawn_options o;
    o.give = {{out.get(), 9}};
    server_ = std::make_unique<process>(
        std::vector<std::string>{on_path("Xvfb"), "-displayfd", "9", "-nolisten", "tcp", "-screen",
                                 "0", "1600x1200x24"},
        o);
    if (!server_->started()) {
      error = "Xvfb did not start";
      return false;
    }
    out.reset();
    std::string number;
    const int64_t end = wall_ms() + x_limit_ms;
    while (!number.ends_with('\n')) {
      pollfd p{in.get(), POLLIN, 0};
      const int64_t left = end - wall_ms();
      char c;
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1 || ::read(in.get(), &c, 1) != 1) {
        server_->wait(0);
        error = "Xvfb did not start: " + server_->err();
        server_.reset();
        return false;
      }
      number += c;
    }
    display_ = std::stoi(number);
    return true;
  }

  // Ends the server as a logout does (SIGTERM: it removes its socket and
  // lock file too).
  void stop() {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM);
    server_->wait(x_limit_ms);
    server_.reset();
  }

  int display() const { return display_; }
  std::string name() const { return ":" + std::to_string(display_); }

 private:
  std::unique_ptr<process> server_;
  int display_ = -1;
};

// Runs xdotool on the display (":N"); its standard output. A failure is the
// test's.
inline std::string xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), on_path("xdotool"));
  spawn_options o;
  o.env = {"DISPLAY=" + display};
  o.capture_out = true;
  process p(args, o);
  const int status = p.wait(x_limit_ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "xdotool " << args[1] << ": " << status << " " << p.err();
  return p.out();
}

}  // namespace test
