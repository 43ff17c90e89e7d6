#include "link/net_line.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "host/host.h"

namespace lnk {

// ----- addresses -----

namespace {

constexpr std::string_view tcp_scheme = "tcp://", rfc2217_scheme = "rfc2217://";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char p, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == p;
         });
}

}  // namespace

bool network_device(std::string_view name) {
  return starts_with_nocase(name, tcp_scheme) || starts_with_nocase(name, rfc2217_scheme);
}

bool parse_address(std::string_view name, net_address& a, std::string& why, bool port_zero) {
  const char* const forms = "write tcp://HOST:PORT or rfc2217://HOST:PORT";
  net_address r;
  std::string_view rest;
  if (starts_with_nocase(name, tcp_scheme)) {
    rest = name.substr(tcp_scheme.size());
  } else if (starts_with_nocase(name, rfc2217_scheme)) {
    r.rfc2217 = true;
    rest = name.substr(rfc2217_scheme.size());
  } else {
    why = std::string("not a network address: ") + forms;
    return false;
  }
  std::string_view host, port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
      why = "an IPv6 address goes in brackets before the port: tcp://[::1]:7000";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      why = std::string("no port: ") + forms;
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      why = "an IPv6 address goes in brackets before the port: tcp://[::1]:7000";
      return false;
    }
  }
  if (host.empty()) {
    why = std::string("no host: ") + forms;
    return false;
  }
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n > 65535 ||
      (n == 0 && !port_zero) || !std::isdigit(static_cast<unsigned char>(port[0]))) {
    why = "the port must be a number from " + std::string(port_zero ? "0" : "1") + " to 65535";
    return false;
  }
  r.host = std::string(host);
  r.port = std::to_string(n);
  a = std::move(r);
  return true;
}

// ----- waits on real time -----

namespace {

// Waits for events on fd for at most timeout_ms of real time, handling also
// as it becomes ready; the events seen, 0 on time-out, POLLERR when poll
// itself fails.
short ready(int fd, short events, int timeout_ms, const beside& also) {
  const int64_t end = real_ms() + std::max(timeout_ms, 0);
  for (;;) {
    if (also.ready) also.ready();
    const int left = static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    pollfd p[2] = {{fd, events, 0}, {also.fd, POLLIN, 0}};
    const int r = ::poll(p, also.fd >= 0 ? 2 : 1, left);
    if (r > 0 && p[0].revents) return p[0].revents;
    if (r > 0) continue;  // the other descriptor: handled at the top
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

int socket_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// The operating system's word on a connection that failed; a server that
// went away is told so rather than as a broken pipe.
std::string reason(int err) {
  if (err == 0 || err == EPIPE) return "the server closed the connection";
  return std::strerror(err);
}

std::string span(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct addr_free {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using addr_list = std::unique_ptr<addrinfo, addr_free>;
constexpr int lookup_timed_out = INT_MIN;

// The addresses of a host, looked up by end_real_ms of real time: an
// address given as numbers at once, a name in a thread of its own, so that
// a name server that does not answer holds nothing up (the thread finishes
// by itself later). 0, an EAI_ code, or lookup_timed_out.
int lookup(const net_address& a, int64_t end_real_ms, addr_list& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &res);
  if (rc != EAI_NONAME) {
    out.reset(res);
    return rc;
  }
  struct pending {
    std::atomic<bool> done{false};
    int rc = 0;
    addrinfo* res = nullptr;
    host::unique_fd told;  // an eventfd, written once the answer is in
    ~pending() {
      if (res) ::freeaddrinfo(res);
    }
  };
  auto p = std::make_shared<pending>();
  p->told.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!p->told) return EAI_SYSTEM;
  hints.ai_flags = AI_NUMERICSERV;
  try {
    std::thread([p, host = a.host, port = a.port, hints] {
      addrinfo* r = nullptr;
      p->rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &r);
      p->res = r;
      p->done.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(p->told.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error&) {
    errno = EAGAIN;
    return EAI_SYSTEM;
  }
  for (;;) {
    if (p->done.load(std::memory_order_acquire)) {
      out.reset(p->res);
      p->res = nullptr;
      return p->rc;
    }
    const int64_t left = end_real_ms - real_ms();
    if (left <= 0) return lookup_timed_out;
    ready(p->told.get(), POLLIN, clamp_ms(left), host_events());
  }
}

}  // namespace

io send_bytes(int fd, const uint8_t* p, size_t n, int silence_ms, const beside& also,
              size_t* sent) {
  size_t done = 0;
  io r = io::ok;
  while (done < n) {
    const ssize_t k = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      done += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      r = io::lost;
      break;
    }
    // Any event: the next send tells what it was.
    if (ready(fd, POLLOUT, silence_ms, also) == 0) {
      r = io::timeout;
      break;
    }
  }
  if (sent) *sent = done;
  return r;
}

// ----- telnet -----

namespace {

// Appends bytes one by one (GCC 12 warns wrongly of a range inserted into
// an empty vector).
void add(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}

void command(uint8_t verb, uint8_t opt, std::vector<uint8_t>& out) {
  add(out, {tn::iac, verb, opt});
}

// A COM-PORT subnegotiation: IAC SB COM-PORT code value IAC SE, an IAC in
// the value doubled.
void subneg(uint8_t code, std::span<const uint8_t> value, std::vector<uint8_t>& out) {
  add(out, {tn::iac, tn::sb, tn::com_port, code});
  for (uint8_t b : value) {
    out.push_back(b);
    if (b == tn::iac) out.push_back(tn::iac);
  }
  add(out, {tn::iac, tn::se});
}

void subneg(uint8_t code, std::string_view text, std::vector<uint8_t>& out) {
  add(out, {tn::iac, tn::sb, tn::com_port, code});
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  add(out, {tn::iac, tn::se});
}

void subneg(uint8_t code, uint8_t value, std::vector<uint8_t>& out) {
  subneg(code, std::span<const uint8_t>(&value, 1), out);
}

std::array<uint8_t, 4> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint32_t be32(const std::vector<uint8_t>& v) {
  return uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
}

constexpr size_t most_subneg = 64;  // longer subnegotiations are cut (none we read is)

}  // namespace

telnet::telnet(end e) : end_(e) {}

std::string framing(const telnet::line_settings& s) {
  constexpr const char* parities = "?NOEMS";  // RFC 2217's values 1 to 5
  constexpr const char* stops[] = {"?", "1", "2", "1.5"};
  return std::to_string(s.baud) + " " + std::to_string(s.datasize) +
         parities[std::min<int>(s.parity, 5)] + stops[std::min<int>(s.stopsize, 3)];
}

bool telnet::want_us(uint8_t opt) const {
  return opt == tn::binary || opt == tn::sga || (opt == tn::com_port && end_ == end::client);
}

bool telnet::want_him(uint8_t opt) const {
  return opt == tn::binary || opt == tn::sga || (opt == tn::com_port && end_ == end::server);
}

std::vector<uint8_t> telnet::hello() {
  std::vector<uint8_t> out;
  auto ask_us = [&](uint8_t o) {
    asked_us_[o] = true;
    command(tn::will, o, out);
  };
  auto ask_him = [&](uint8_t o) {
    asked_him_[o] = true;
    command(tn::do_, o, out);
  };
  if (end_ == end::client)
    ask_us(tn::com_port);
  else
    ask_him(tn::com_port);
  ask_us(tn::binary);
  ask_him(tn::binary);
  return out;
}

std::vector<uint8_t> telnet::set_line() const {
  std::vector<uint8_t> out;
  subneg(tn::set_baudrate, be32(board_line.baud), out);
  subneg(tn::set_datasize, board_line.datasize, out);
  subneg(tn::set_parity, board_line.parity, out);
  subneg(tn::set_stopsize, board_line.stopsize, out);
  subneg(tn::set_control, tn::no_flow, out);
  subneg(tn::set_control, tn::no_inbound_flow, out);
  subneg(tn::set_control, tn::dtr_on, out);
  subneg(tn::set_control, tn::rts_on, out);
  return out;
}

void telnet::take(uint8_t b, std::deque<uint8_t>& data, std::vector<uint8_t>& answer) {
  switch (state_) {
    case state::data:
      if (b == tn::iac) {
        state_ = state::iac;
        return;
      }
      break;
    case state::iac:
      state_ = state::data;
      if (b == tn::iac) break;  // IAC IAC: the data byte 255
      if (b == tn::will || b == tn::wont || b == tn::do_ || b == tn::dont) {
        verb_ = b;
        state_ = state::verb;
      } else if (b == tn::sb) {
        sb_.clear();
        state_ = state::sb;
      }
      return;  // NOP, GA, AYT and the rest mean nothing on a byte stream
    case state::verb:
      state_ = state::data;
      option(verb_, b, answer);
      return;
    case state::sb:
      if (b == tn::iac)
        state_ = state::sb_iac;
      else if (sb_.size() < most_subneg)
        sb_.push_back(b);
      return;
    case state::sb_iac:
      if (b == tn::iac) {
        if (sb_.size() < most_subneg) sb_.push_back(b);
        state_ = state::sb;
      } else if (b == tn::se) {
        state_ = state::data;
        subnegotiation(answer);
      } else {
        // A command inside an unfinished subnegotiation ends it.
        state_ = state::iac;
        take(b, data, answer);
      }
      return;
  }
  // A data byte. Outside BINARY a bare CR comes as CR NUL: the NUL goes.
  if (!him_[tn::binary]) {
    const bool nul_after_cr = cr_ && b == 0;
    cr_ = b == '\r';
    if (nul_after_cr) return;
  } else {
    cr_ = false;
  }
  data.push_back(b);
}

void telnet::put(uint8_t b, std::vector<uint8_t>& out) const {
  out.push_back(b);
  if (b == tn::iac)
    out.push_back(tn::iac);
  else if (b == '\r' && !us_[tn::binary])
    out.push_back(0);
}

void telnet::option(uint8_t verb, uint8_t opt, std::vector<uint8_t>& answer) {
  // Which side of the option the verb is about, and what agreement means.
  const bool ours = verb == tn::do_ || verb == tn::dont;
  const bool on = verb == tn::do_ || verb == tn::will;
  bool& state = ours ? us_[opt] : him_[opt];
  bool& asked = ours ? asked_us_[opt] : asked_him_[opt];
  const bool wanted = ours ? want_us(opt) : want_him(opt);
  const uint8_t yes = ours ? tn::will : tn::do_, no = ours ? tn::wont : tn::dont;
  if (on && !wanted) {
    command(no, opt, answer);  // refused
  } else if (on != state || asked) {
    // A change: answered unless it answers a request of ours.
    if (!asked) command(on ? yes : no, opt, answer);
    state = on;
    asked = false;
  }
  const bool about_com_port = opt == tn::com_port && ours == (end_ == end::client);
  if (about_com_port && wanted) com_port_ = state ? agreed::yes : agreed::no;
}

void telnet::subnegotiation(std::vector<uint8_t>& answer) {
  if (sb_.size() < 2 || sb_[0] != tn::com_port) return;
  const uint8_t code = sb_[1];
  const std::vector<uint8_t> v(sb_.begin() + 2, sb_.end());
  if (end_ == end::client) {
    switch (code) {
      case tn::answer + tn::signature:
        if (v.empty()) subneg(tn::signature, std::string_view("tablo"), answer);
        break;
      case tn::answer + tn::set_baudrate:
        if (v.size() == 4) {
          line_.baud = be32(v);
          confirmed_ |= 1;
        }
        break;
      case tn::answer + tn::set_datasize:
      case tn::answer + tn::set_parity:
      case tn::answer + tn::set_stopsize:
        if (v.size() == 1) {
          const int n = code - tn::answer;
          (n == tn::set_datasize ? line_.datasize
           : n == tn::set_parity ? line_.parity
                                 : line_.stopsize) = v[0];
          confirmed_ |= 1u << (n - 1);
        }
        break;
      case tn::answer + tn::set_control:
        if (v.size() == 1 && (v[0] == 8 || v[0] == 9)) line_.dtr = v[0] == 8;
        if (v.size() == 1 && (v[0] == 11 || v[0] == 12)) line_.rts = v[0] == 11;
        break;
      default:
        break;  // notifications of the line's and the modem's state: nothing to do
    }
    return;
  }
  // The server: every command answered with what it set.
  const uint8_t reply = static_cast<uint8_t>(code + tn::answer);
  switch (code) {
    case tn::signature:
      if (v.empty()) subneg(reply, std::string_view("tablo-boardsim"), answer);
      break;
    case tn::set_baudrate:
      if (v.size() == 4) {
        if (const uint32_t baud = be32(v); baud != 0) line_.baud = baud;  // 0 asks
        subneg(reply, be32(line_.baud), answer);
      }
      break;
    case tn::set_datasize:
    case tn::set_parity:
    case tn::set_stopsize:
      if (v.size() == 1) {
        uint8_t& field = code == tn::set_datasize ? line_.datasize
                         : code == tn::set_parity ? line_.parity
                                                  : line_.stopsize;
        if (v[0] != 0) field = v[0];
        subneg(reply, field, answer);
      }
      break;
    case tn::set_control:
      if (v.size() == 1) {
        uint8_t r = v[0];
        if (r == 0) r = tn::no_flow;           // asks the flow control
        if (r == 4) r = 6;                     // asks the break state: off
        if (r == 7) r = line_.dtr ? 8 : 9;     // asks DTR
        if (r == 10) r = line_.rts ? 11 : 12;  // asks RTS
        if (r == 13) r = tn::no_inbound_flow;  // asks the inbound flow control
        if (r == 8 || r == 9) line_.dtr = r == 8;
        if (r == 11 || r == 12) line_.rts = r == 11;
        subneg(reply, r, answer);
      }
      break;
    case tn::set_linestate_mask:
    case tn::set_modemstate_mask:
    case tn::purge_data:
      if (v.size() == 1) subneg(reply, v[0], answer);
      break;
    default:
      break;
  }
}

// ----- the line -----

bool NetLine::refused(std::string why, int err) {
  error_ = device_ + ": " + why;
  errno_ = err;
  fd_.reset();
  raw_.reset(-1);
  return false;
}

void NetLine::failed(std::string why, int err) {
  error_ = std::move(why);
  errno_ = err;
  broken_ = true;
}

bool NetLine::open(const std::string& device) {
  close();
  device_ = device;
  error_.clear();
  errno_ = 0;
  broken_ = false;
  in_.clear();
  out_.clear();
  pace_ = {};
  net_address a;
  std::string why;
  if (!parse_address(device, a, why)) return refused(why, EINVAL);
  rfc2217_ = a.rfc2217;
  tn_ = telnet(telnet::end::client);
  const int64_t t0 = host::current().now_ms(), r0 = real_ms();
  const int64_t end = r0 + connect_limit_ms;
  bool ok = connect(a, end);
  if (ok && rfc2217_) ok = negotiate(end);
  bring_clock(t0, real_ms() - r0, INT64_MAX);
  return ok;
}

bool NetLine::connect(const net_address& a, int64_t end_real_ms) {
  addr_list list;
  const int rc = lookup(a, end_real_ms, list);
  if (rc == lookup_timed_out)
    return refused(
        "the name server gave no address for " + a.host + " within " + span(connect_limit_ms),
        ETIMEDOUT);
  if (rc == EAI_SYSTEM) return refused(std::strerror(errno), errno);
  if (rc != 0) return refused("cannot find the host " + a.host + ": " + ::gai_strerror(rc), 0);
  size_t left_to_try = 0;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) ++left_to_try;
  int err = 0;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next, --left_to_try) {
    const int64_t left = end_real_ms - real_ms();
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    host::unique_fd s(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) {
      err = errno;
      continue;
    }
    if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        err = errno;
        continue;
      }
      // Each address its share of the time left.
      const int64_t share = left / static_cast<int64_t>(left_to_try);
      if (ready(s.get(), POLLOUT, clamp_ms(share), host_events()) == 0) {
        err = ETIMEDOUT;
        continue;
      }
      if (const int e = socket_error(s.get()); e != 0) {
        err = e;
        continue;
      }
    }
    // The request's three bytes and every reply go at once, not held back
    // for more to send with them.
    const int one = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = std::move(s);
    raw_.reset(fd_.get());
    return true;
  }
  if (err == ETIMEDOUT) return refused("no answer within " + span(connect_limit_ms), err);
  return refused(std::strerror(err), err);
}

bool NetLine::negotiate(int64_t end_real_ms) {
  // Waits until done() or the time is up; false, with the open refused, then.
  auto await = [&](auto done, const std::string& silence) {
    while (!done()) {
      const int64_t left = end_real_ms - real_ms();
      if (left <= 0) return refused(silence, ETIMEDOUT);
      if (receive(clamp_ms(left)) == io::lost) return refused(error_, errno_);
    }
    return true;
  };
  auto time_left = [&] { return clamp_ms(std::min<int64_t>(stuck_ms, end_real_ms - real_ms())); };
  if (send_now(tn_.hello(), time_left()) != io::ok) return refused(error_, errno_);
  if (!await([&] { return tn_.com_port() != telnet::agreed::asked; },
             "no answer to the COM-PORT option of RFC 2217 within " + span(connect_limit_ms) +
                 " (a raw port is named tcp://)"))
    return false;
  if (tn_.com_port() == telnet::agreed::no)
    return refused(
        "the server refuses the COM-PORT option of RFC 2217, so the line cannot be set to 9600 "
        "8N1 from here (a raw port already set so is named tcp://)",
        0);
  if (send_now(tn_.set_line(), time_left()) != io::ok) return refused(error_, errno_);
  if (!await([&] { return tn_.line_confirmed(); },
             "the server did not confirm the line's settings (RFC 2217) within " +
                 span(connect_limit_ms)))
    return false;
  const telnet::line_settings& s = tn_.settings();
  const telnet::line_settings& want = telnet::board_line;
  if (s.baud != want.baud || s.datasize != want.datasize || s.parity != want.parity ||
      s.stopsize != want.stopsize)
    return refused("the server set the line to " + framing(s) + ", not 9600 8N1", 0);
  return true;
}

io NetLine::send_now(const std::vector<uint8_t>& bytes, int silence_ms) {
  const io r = send_bytes(fd_.get(), bytes.data(), bytes.size(), silence_ms, host_events());
  const int err = errno;
  if (r == io::timeout) failed("it takes no more bytes", 0);
  if (r == io::lost) failed(reason(err), err == EPIPE ? 0 : err);
  return r == io::ok ? io::ok : io::lost;
}

io NetLine::receive(int wait_ms) {
  // Every segment acknowledged at once: a server that holds back its next
  // small write until the last is acknowledged (Nagle's rule, as ser2net
  // does) would else wait for our delayed acknowledgement, some 40 ms, in
  // the middle of a reply or of the negotiation.
  const int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  const rx r = raw_.get(wait_ms, host_events());
  if (r.status == io::timeout) return io::timeout;
  if (r.status == io::lost) {
    int err = raw_.error_number();
    if (err == 0) err = socket_error(fd_.get());
    failed(reason(err), err);
    return io::lost;
  }
  if (!rfc2217_) {
    in_.push_back(r.byte);
    return io::ok;
  }
  std::vector<uint8_t> answer;
  tn_.take(r.byte, in_, answer);
  if (!answer.empty()) return send_now(answer, stuck_ms);
  return io::ok;
}

io NetLine::flush(int64_t deadline_ms) {
  if (out_.empty()) return io::ok;
  if (!fd_ || broken_) return io::lost;
  const int64_t t0 = host::current().now_ms(), r0 = real_ms();
  // Up to the deadline, and never longer than a server may stall.
  const int64_t allowed = std::clamp<int64_t>(deadline_ms - t0, 0, stuck_ms);
  size_t sent = 0;
  const io r = send_bytes(fd_.get(), out_.data(), out_.size(), static_cast<int>(allowed),
                          host_events(), &sent);
  const int err = errno;
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
  bring_clock(t0, real_ms() - r0, INT64_MAX);
  if (r == io::timeout) {
    if (allowed < stuck_ms) return io::timeout;
    failed("it takes no more bytes", 0);
    return io::lost;
  }
  if (r == io::lost) failed(reason(err), err == EPIPE ? 0 : err);
  return r;
}

void NetLine::close() {
  if (!fd_) return;
  // What is still to go goes if the connection takes it at once.
  if (!broken_ && !out_.empty()) send_bytes(fd_.get(), out_.data(), out_.size(), 0);
  fd_.reset();
  raw_.reset(-1);
  in_.clear();
  out_.clear();
}

io NetLine::put(uint8_t b, int64_t deadline_ms) {
  if (!fd_ || broken_) return io::lost;
  if (deadline_ms < host::current().now_ms()) return io::timeout;
  if (rfc2217_)
    tn_.put(b, out_);
  else
    out_.push_back(b);
  pace_.handed(line_now());
  // Bytes handed over one by one go out together, at the latest when the
  // line next waits or a kilobyte is together.
  constexpr size_t flush_bytes = 1024;
  if (out_.size() < flush_bytes) return io::ok;
  return flush(deadline_ms);
}

rx NetLine::get(int64_t deadline_ms) {
  if (!fd_ || broken_) return {io::lost, 0};
  if (flush(deadline_ms) == io::lost) return {io::lost, 0};
  host::Host& h = host::current();
  const int64_t t0 = h.now_ms(), r0 = real_ms();
  // Past the deadline, telnet's own bytes are looked through only so far.
  size_t overtime = 0;
  for (;;) {
    if (!in_.empty()) {
      const uint8_t b = in_.front();
      in_.pop_front();
      bring_clock(t0, real_ms() - r0, deadline_ms);
      return {io::ok, b};
    }
    const int64_t left = deadline_ms - t0 - (real_ms() - r0);
    const io r = left > 0 || overtime++ < 4096 ? receive(clamp_ms(left)) : io::timeout;
    if (r == io::timeout) {
      h.sleep_until(deadline_ms);
      return {io::timeout, 0};
    }
    if (r == io::lost) {
      bring_clock(t0, real_ms() - r0, deadline_ms);
      return {io::lost, 0};
    }
  }
}

void NetLine::wait_until(int64_t t_ms) {
  host::Host& h = host::current();
  if (fd_ && !broken_) {
    flush(std::max(t_ms, h.now_ms()));
    real_wait(clamp_ms(t_ms - h.now_ms()), host_events());
  }
  h.sleep_until(t_ms);
}

io NetLine::drain(int64_t deadline_ms) {
  if (!fd_ || broken_) return io::lost;
  if (const io r = flush(deadline_ms); r != io::ok) return r;
  host::Host& h = host::current();
  // The server tells nothing of its device's queue: the byte time of what
  // was handed over says when it can have left, as on a pseudo-terminal.
  const int64_t until = drain_end(pace_, rule_of(line_kind::pty), line_now());
  for (;;) {
    const int64_t now = line_now(), host_now = h.now_ms();
    if (now >= until) break;
    if (host_now >= deadline_ms) return io::timeout;
    const int64_t r0 = real_ms();
    real_wait(clamp_ms(std::min(ceil_ms(until - now), deadline_ms - host_now)), host_events());
    bring_clock(host_now, real_ms() - r0, INT64_MAX);
  }
  // And the server has every byte: none is left unacknowledged, and the
  // connection was not reset with some on their way.
  for (;;) {
    if (const int err = socket_error(fd_.get()); err != 0) {
      failed(reason(err), err);
      return io::lost;
    }
    int unacked = 0;
    if (::ioctl(fd_.get(), SIOCOUTQ, &unacked) != 0 || unacked <= 0) break;
    const int64_t host_now = h.now_ms();
    if (host_now >= deadline_ms) return io::timeout;
    const int64_t r0 = real_ms();
    real_wait(clamp_ms(std::min<int64_t>(10, deadline_ms - host_now)), host_events());
    bring_clock(host_now, real_ms() - r0, INT64_MAX);
  }
  pace_.emptied();
  return io::ok;
}

}  // namespace lnk
