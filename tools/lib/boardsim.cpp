/*
 * Plays the board's end of the serial line: it finds a request in the incoming bytes, sends the
 * handshake, then takes in the program of a write or sends the one a read asks for, with a chosen
 * fault if told to. Board::serve runs one exchange: receive feeds the request scanner, answer_for
 * plans the reply with a time for each byte, play sends it, and take_write gathers what a write
 * brings. The line is a device, a pseudo-terminal or an accepted connection; on an RFC 2217 line,
 * receive and send also do the telnet coding. The rest reads the command line and guards the store
 * file, using a record of stored files that outlasts the process.
 */
#include "tools/lib/boardsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "board/program.h"
#include "files/core/program_io.h"
#include "host/shown.h"
#include "link/wire.h"

namespace sim {

using lnk::io;
using lnk::real_ms;
using lnk::rx;
using lnk::set_board_line;
using lnk::write_bytes;
namespace wire = lnk::wire;

namespace {

// The words parse_fault matches whole. The usage text lists them by hand, so a new row needs its
// line there too.
constexpr struct {
  const char* name;
  fault f;
} fault_names[] = {
    {"none", fault::none},
    {"silent", fault::silent},
    {"wrong-first", fault::wrong_first},
    {"wrong-second", fault::wrong_second},
    {"wrong-third", fault::wrong_third},
    {"stall", fault::stall},
    {"late", fault::late},
    {"changed", fault::changed},
    {"trickle", fault::trickle},
};

// Takes a whole string of decimal digits: "12x" fails because parsing stops before the end, and an
// empty or overflowing number fails too. Use out only after true: for "-5" it has already been
// written when the sign is refused.
bool parse_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// A poll on no descriptors serves as the sleep. A signal can end it early, so the loop sleeps
// again for whatever is left until the end time.
void sleep_real(int ms) {
  const int64_t end = real_ms() + ms;
  for (int64_t left = ms; left > 0; left = end - real_ms())
    ::poll(nullptr, 0, static_cast<int>(left));
}

}  // namespace

// Sets b.f only after the value has passed its check, so a refused text leaves the fault itself as
// it was.
bool parse_fault(std::string_view text, behaviour& b) {
  std::string_view key = text, value;
  // From here on, key and text differ in length only when there was an equals sign. So "stall"
  // keeps the count already in b, "stall=5" sets it, and "stall=" is refused for its empty value.
  if (auto eq = text.find('='); eq != std::string_view::npos) {
    key = text.substr(0, eq);
    value = text.substr(eq + 1);
  }
  for (const auto& n : fault_names) {
    if (key != n.name) continue;
    // This fault has no default: a plain "late" comes here with an empty value, which parse_int
    // refuses.
    if (n.f == fault::late) {
      if (!parse_int(value, b.late_ms)) return false;
    } else if (n.f == fault::stall && key.size() != text.size()) {
      if (!parse_int(value, b.stall_after)) return false;
    } else if (n.f == fault::changed && key.size() != text.size()) {
      if (!parse_int(value, b.changed_at)) return false;
    } else if (n.f == fault::trickle && key.size() != text.size()) {
      if (!parse_int(value, b.trickle_ms)) return false;
    } else if (key.size() != text.size()) {
      // A value for a fault that takes none, such as "silent=3".
      return false;
    }
    b.f = n.f;
    return true;
  }
  return false;
}

// Returns the command byte once it comes straight after two sync bytes, else -1. The count lives
// in the object, so a request may arrive in pieces over several calls.
int request_scanner::feed(uint8_t b) {
  if (syncs_ == 2 && (b == wire::cmd_write || b == wire::cmd_read)) {
    syncs_ = 0;
    return b;
  }
  // The count stops at 2, so extra syncs do no harm: CC CC CC and a command is still a request.
  // Any other byte starts the search over.
  syncs_ = b == wire::sync ? std::min(syncs_ + 1, 2) : 0;
  return -1;
}

// Faults that show only later share the right three bytes. Callers compare the result with that of
// fault::none to learn whether the handshake is right, so a fault with a bad handshake needs its
// own case here.
std::vector<uint8_t> reply_for(fault f) {
  switch (f) {
    case fault::silent:
      return {};
    case fault::wrong_first:
      return {wire::ready};
    case fault::wrong_second:
      return {wire::sync, 0x00};
    case fault::wrong_third:
      return {wire::sync, wire::sync, 0x00};
    default:
      return {wire::sync, wire::sync, wire::ready};
  }
}

// Only plans and sends nothing: each byte gets a time in ms counted from the request. A faultless
// read of the program 41 42 gives CC CC 55 41 42 00, all at time 0.
std::vector<timed_byte> answer_for(const behaviour& b, uint8_t command,
                                   const std::vector<uint8_t>& program) {
  std::vector<uint8_t> bytes = reply_for(b.f);
  // Data follows only a right handshake, and only for a read; the answer to a write ends with the
  // handshake.
  if (bytes == reply_for(fault::none) && command == wire::cmd_read) {
    std::vector<uint8_t> data = program;
    // The zeros go first, so that changed_at and stall_after count bytes as they are sent.
    std::erase(data, wire::end);
    // A position past the end, or an empty program, leaves the data unchanged.
    if (b.f == fault::changed && static_cast<size_t>(b.changed_at) < data.size()) {
      // Another byte, never the zero that would end the data: 1..254 one
      // more, 255 becomes 1.
      uint8_t& c = data[static_cast<size_t>(b.changed_at)];
      c = static_cast<uint8_t>(c % 255 + 1);
    }
    // A stall never sends the ending zero, even when the program is shorter than the limit: with
    // stall_after 16, a program of 10 bytes goes out whole and the reader still waits for its end.
    if (b.f == fault::stall)
      data.resize(std::min(data.size(), static_cast<size_t>(b.stall_after)));
    else
      data.push_back(wire::end);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  const int first = b.f == fault::late ? b.late_ms : 0;
  const int gap = b.f == fault::trickle ? b.trickle_ms : 0;
  std::vector<timed_byte> timed;
  for (size_t k = 0; k < bytes.size(); ++k) {
    // A late answer moves as a whole: with 500, every byte has time 500. A trickle spreads out
    // from the first byte: with 1900, the times are 0, 1900, 3800 and so on.
    const int at = first + gap * static_cast<int>(k);
    // Past the exchange's time limit the PC has given up: a trickle stops
    // there instead of holding the board for hours.
    if (gap > 0 && at > wire::exchange_limit_ms) break;
    timed.push_back({at, bytes[k]});
  }
  return timed;
}

// Indexed by the enum's value, so the names must stand in the order of the outcomes.
const char* name(outcome o) {
  constexpr const char* names[] = {"idle",    "stored",    "answered", "ignored", "wrong reply",
                                   "stalled", "cut short", "too long", "lost"};
  return names[static_cast<int>(o)];
}

// Serves one exchange. wait_ms limits only the wait for a request, and a negative value waits
// without end. If no request comes, x goes back as it was made. The answer function is called only
// for a read with a right handshake, so its program is as fresh as the request.
exchange Board::serve(const std::function<std::vector<uint8_t>()>& answer, int wait_ms) {
  exchange x;
  const int64_t end = real_ms() + (wait_ms < 0 ? 0 : wait_ms);
  int cmd = -1;
  while (cmd < 0) {
    // Held at 0 once the time has run out, because a negative value would mean waiting without
    // end.
    int left = wait_ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    rx r = receive(left);
    if (r.status == io::timeout) return x;
    if (r.status == io::lost) {
      x.result = outcome::lost;
      return x;
    }
    cmd = scan_.feed(r.byte);
  }
  // Taken before the program is fetched, so the time that takes counts towards a planned delay
  // instead of adding to it.
  const int64_t request_at = real_ms();
  x.command = static_cast<uint8_t>(cmd);
  if (b_.f == fault::silent) {
    x.result = outcome::ignored;
    return x;
  }
  // True also for stall, late, changed and trickle, whose handshake is the proper one.
  const bool right = reply_for(b_.f) == reply_for(fault::none);
  if (right && cmd == wire::cmd_read) {
    // The board's program bytes are never 0: a 0 would end the data.
    x.program = answer ? answer() : std::vector<uint8_t>{};
    std::erase(x.program, wire::end);
  }
  const std::vector<timed_byte> sent = answer_for(b_, x.command, x.program);
  if (play(sent, request_at) != io::ok) {
    x.result = outcome::lost;
    return x;
  }
  // A read of an empty program sends CC CC 55 00, which is longer than the handshake and ends in
  // zero, so it counts as answered. A stall, or a trickle cut at the time limit, lacks that zero
  // and counts as stalled.
  if (!right)
    x.result = outcome::wrong_reply;
  else if (cmd == wire::cmd_write)
    take_write(x);
  else  // a read's answer is whole when its zero went out
    x.result =
        sent.size() > 3 && sent.back().byte == wire::end ? outcome::answered : outcome::stalled;
  return x;
}

// Each wait is measured from t0_ms and not from the byte before, so small delays do not add up
// over a long trickle. The first failed send ends the playing.
io Board::play(const std::vector<timed_byte>& bytes, int64_t t0_ms) {
  // The bytes of one time go out in one write.
  for (size_t i = 0; i < bytes.size();) {
    size_t j = i;
    std::vector<uint8_t> now;
    for (; j < bytes.size() && bytes[j].at_ms == bytes[i].at_ms; ++j) now.push_back(bytes[j].byte);
    const int64_t wait = t0_ms + bytes[i].at_ms - real_ms();
    if (wait > 0) sleep_real(static_cast<int>(wait));
    if (const io r = send(now); r != io::ok) return r;
    i = j;
  }
  return io::ok;
}

// Gathers data bytes until the ending zero. The first byte has its own, separate time limit; after
// it, each byte must follow within silence_ms. Whatever the outcome, x.program keeps the bytes
// taken so far.
void Board::take_write(exchange& x) {
  int limit = b_.first_byte_ms;
  for (;;) {
    // Checked before reading, so a stall after 0 takes no byte at all. A program that ends before
    // the count is reached is stored as usual.
    if (b_.f == fault::stall && x.program.size() == static_cast<size_t>(b_.stall_after)) {
      drop_rest();
      x.result = outcome::stalled;
      return;
    }
    rx r = receive(limit);
    limit = b_.silence_ms;
    if (r.status != io::ok) {
      x.result = r.status == io::lost ? outcome::lost : outcome::cut_short;
      return;
    }
    if (r.byte == wire::end) {
      x.result = outcome::stored;
      return;
    }
    // Tested after the ending zero, so a program of exactly board::capacity bytes is still stored;
    // only one more data byte makes it too long.
    if (x.program.size() == board::capacity) {
      drop_rest();
      x.result = outcome::too_long;
      return;
    }
    x.program.push_back(r.byte);
  }
}

// Reads on until the line falls silent or fails, so that the rest of a refused program is not
// scanned as the next request. The count of 1048576 bytes ends it even when the sender never
// stops.
void Board::drop_rest() {
  for (int n = 0; n < (1 << 20); ++n)
    if (receive(b_.silence_ms).status != io::ok) return;
}

// Gives one data byte, whatever the line. On an RFC 2217 line the raw bytes first pass through the
// telnet decoder, which puts data into data_ and its own replies into answer.
rx Board::receive(int timeout_ms) {
  if (kind_ != end_kind::rfc2217) return in_.get(timeout_ms);
  if (!greeted_) {
    // The greeting goes out once in the life of the Board, at the first receive, before any
    // waiting.
    greeted_ = true;
    if (send_raw(tn_.hello()) != io::ok) return {io::lost, 0};
  }
  const int64_t end = real_ms() + std::max(timeout_ms, 0);
  for (;;) {
    // Bytes decoded earlier go first. A raw byte may yield no data, as within a telnet command, so
    // the loop goes on, but only for the time left: negotiation does not lengthen the caller's
    // limit.
    if (!data_.empty()) {
      const uint8_t b = data_.front();
      data_.pop_front();
      return {io::ok, b};
    }
    const int left = timeout_ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    const rx r = in_.get(left);
    if (r.status != io::ok) return r;
    std::vector<uint8_t> answer;
    tn_.take(r.byte, data_, answer);
    // Telnet replies go out raw; through send they would be coded as data.
    if (!answer.empty() && send_raw(answer) != io::ok) return {io::lost, 0};
  }
}

// Program and handshake bytes pass through put on an RFC 2217 line, since telnet gives the byte
// 255 a meaning of its own. Bytes that are already telnet go to send_raw directly.
io Board::send(const std::vector<uint8_t>& bytes) {
  if (kind_ != end_kind::rfc2217) return send_raw(bytes);
  std::vector<uint8_t> out;
  for (uint8_t b : bytes) tn_.put(b, out);
  return send_raw(out);
}

io Board::send_raw(const std::vector<uint8_t>& bytes) {
  if (kind_ == end_kind::device) return write_bytes(fd_, bytes.data(), bytes.size(), b_.silence_ms);
  return lnk::send_bytes(fd_, bytes.data(), bytes.size(), b_.silence_ms);
}

namespace {

bool loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

}  // namespace

// Fills l only when everything has worked, with the address actually bound. On failure l is
// untouched and error begins with the address as given.
bool listen_on(const std::string& address, listener& l, std::string& error) {
  lnk::net_address a;
  std::string why;
  if (!lnk::parse_address(address, a, why, true)) {
    error = address + ": " + why;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (const int rc = ::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &res); rc != 0) {
    error = address + ": " + ::gai_strerror(rc);
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(res, ::freeaddrinfo);
  // A name may resolve to several addresses; the first loopback one is used and the others are
  // passed over, so "localhost" listens on one address family only.
  const addrinfo* ai = list.get();
  while (ai && !loopback(ai->ai_addr)) ai = ai->ai_next;
  if (!ai) {
    error =
        address + ": the simulator listens on a loopback address only (127.0.0.1, ::1, localhost)";
    return false;
  }
  host::unique_fd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  // SO_REUSEADDR must be set before bind, so that a restart can take the port while old
  // connections still linger. The chain stops at the first call that fails, which leaves that
  // call's errno for the message.
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 1) != 0) {
    error = address + ": " + std::strerror(errno);
    return false;
  }
  // Read back from the socket, because for port 0 the system picks the port only when binding.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    error = address + ": " + std::strerror(errno);
    return false;
  }
  const bool v6 = bound.ss_family == AF_INET6;
  l.kind = a.rfc2217 ? end_kind::rfc2217 : end_kind::tcp;
  l.address = std::string(a.rfc2217 ? "rfc2217://" : "tcp://") + (v6 ? "[" : "") + host +
              (v6 ? "]" : "") + ":" + port;
  l.fd = std::move(fd);
  return true;
}

// Returns false both when the time runs out and when the wait fails; conn is replaced only on
// success. A negative wait_ms waits without end.
bool accept_one(const listener& l, host::unique_fd& conn, int wait_ms) {
  const int64_t end = real_ms() + std::max(wait_ms, 0);
  for (;;) {
    const int left = wait_ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, end - real_ms()));
    pollfd p{l.fd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, left);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    host::unique_fd c(::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) {
      // The client may have gone between poll and accept; that is no failure of the listener, so
      // the wait goes on with the time left.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return false;
    }
    // Without this, TCP may hold back small writes to join them, which would spoil the timing of
    // the short replies and of a trickle.
    const int one = 1;
    ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn = std::move(c);
    return true;
  }
}

// Opens both ends and fills p only when all has worked.
bool open_pty(pty& p, std::string& error) {
  host::unique_fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char path[128];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), path, sizeof path) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // Kept open in p for as long as the line is used: on Linux, reads of the master fail once the
  // last slave descriptor closes, so a peer closing the device would look like a lost line.
  host::unique_fd slave(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) {
    error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!set_board_line(slave.get(), error)) return false;
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  p.master = std::move(master);
  p.slave = std::move(slave);
  p.path = path;
  return true;
}

// Asks the slave end how many bytes its reader has not yet taken, and looks again every 10 ms.
// Returns false only when some remain at the limit; a failed query counts as delivered.
bool wait_delivered(const pty& p, int limit_ms) {
  const int64_t end = real_ms() + limit_ms;
  for (;;) {
    int queued = 0;
    if (ioctl(p.slave.get(), FIONREAD, &queued) != 0 || queued == 0) return true;
    if (real_ms() >= end) return false;
    sleep_real(10);
  }
}

bool open_device(const std::string& path, host::unique_fd& fd, std::string& error) {
  return lnk::open_line_device(path, fd, error);
}

// ----- the program tablo-boardsim -----

const char* const usage =
    R"(Usage: tablo-boardsim [--device PATH | --listen ADDRESS] [--store DIR|FILE]
                      [--overwrite] [--answer FILE.$$$] [--fault FAULT] [--once]

Plays the running-text board on a serial line. Without --device or --listen
it makes a pseudo-terminal and prints its device, for TABLO_COM1 or TABLO_COM2:
  COM1: /dev/pts/7

  --device PATH      be the board on this device instead (9600 8N1, raw)
  --listen ADDRESS   be the board on the network instead, as a serial server
                     would put it there: tcp://HOST:PORT (the bytes as they
                     are) or rfc2217://HOST:PORT (telnet with the COM-PORT
                     option), on a loopback address only (127.0.0.1, [::1],
                     localhost); one connection at a time; port 0 takes a
                     free port, printed
  --store DIR|FILE   where programs written to the board are stored: FILE,
                     or board.$$$ in DIR (default: board.$$$ here); a file
                     that stands there already is replaced only when the
                     simulator stored it and no one has changed it since
  --overwrite        the store file may be any file that exists already
  --answer FILE.$$$  answer reads with this file's program (read afresh each
                     time) instead of the program stored last
  --fault FAULT      misbehave (none: behave): silent (answer nothing), wrong-first (reply 55),
                     wrong-second (reply CC 00), wrong-third (reply CC CC 00),
                     stall or stall=N (stop after N data bytes, 16 unless
                     given, in either direction), late=MS (reply MS ms late),
                     changed or changed=N (answer reads with data byte N, 0
                     unless given, changed), trickle or trickle=MS (send
                     every byte MS ms after the one before, 1900 unless
                     given: a read passes its time limit)
  --once             end after one exchange
  --help             this text
  --version          the simulator's version

Exit status: 0 after --once, --help or --version; 1 when the store file is
not the simulator's, the device cannot be opened, the address cannot be
listened on, or the line fails; 2 on a usage error.
)";

// Returns -1 when the program should go on, else its exit status: 0 after --help or --version, 2
// for a usage error. Arguments are taken from left to right, so --help ends the reading before a
// later mistake is seen.
int read_options(int argc, const char* const* argv, options& o, std::ostream& out,
                 std::ostream& err) {
  auto usage_error = [&](const std::string& what) {
    err << "tablo-boardsim: " << what << " (see --help)\n";
    return 2;
  };
  lnk::net_address o_net;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Where the next argument is to be stored, or null for an option without a value. The same
    // pointer tells further down which option is being read.
    std::string* value = a == "--device"   ? &o.device
                         : a == "--listen" ? &o.listen
                         : a == "--store"  ? &o.store
                         : a == "--answer" ? &o.answer
                                           : nullptr;
    std::string fault_name;
    if (a == "--fault") value = &fault_name;
    if (value) {
      // The next argument is taken whatever it looks like: "--store --once" stores to a file named
      // "--once".
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a value");
      *value = argv[++i];
      if (value == &fault_name && !parse_fault(fault_name, o.b))
        return usage_error("unknown fault " + host::shown_name(fault_name));
      // Parsed here only so that a bad address is a usage error; the result in o_net is dropped,
      // and listen_on parses the text again.
      if (std::string why; value == &o.listen && !lnk::parse_address(o.listen, o_net, why, true))
        return usage_error("--listen " + host::shown_name(o.listen) + ": " + why);
    } else if (a == "--help" || a == "-h") {
      out << usage;
      return 0;
    } else if (a == "--version") {
      out << "tablo-boardsim " << TABLO_VERSION << "\n";
      return 0;
    } else if (a == "--overwrite") {
      o.overwrite = true;
    } else if (a == "--once") {
      o.once = true;
    } else {
      return usage_error("unknown argument " + host::shown_name(a));
    }
  }
  if (!o.device.empty() && !o.listen.empty())
    return usage_error("--device and --listen cannot both be given");
  return -1;
}

namespace {

// What tells a file the simulator stored from any other: the same inode of
// the same device, and not changed since (a write, a new mode or a new name
// changes its change time).
struct identity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t ctime_s = 0, ctime_ns = 0;
  // All five fields must agree, so a new file that was given an old inode number is not taken for
  // the stored one.
  bool operator==(const identity&) const = default;
};

identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_ctim.tv_sec),
          static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

constexpr size_t most_recorded = 64;  // the files recorded; the oldest go first

// Reads lines of five numbers, oldest file first, and stops at the first that does not parse,
// keeping those before it. With no record path or no readable record the list is empty, so no
// existing file counts as the simulator's.
std::vector<identity> recorded(const std::string& record) {
  std::vector<identity> ids;
  std::vector<uint8_t> bytes;
  if (record.empty() || !host::read_file(record, bytes, 1 << 16)) return ids;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  identity id;
  while (in >> id.dev >> id.ino >> id.size >> id.ctime_s >> id.ctime_ns) ids.push_back(id);
  return ids;
}

// Records the file at path as one the simulator stored; false when it cannot.
bool record_as_stored(const std::string& record, const std::string& path) {
  struct stat st {};
  if (record.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // Taken after the program was written: any later change to the file gives it a new change time
  // and ends the match.
  const identity now = identity_of(st);
  std::vector<identity> ids = recorded(record);
  // Removed and added again at the end, so a file recorded twice counts as the newest. With 65
  // entries the first one is then dropped.
  std::erase(ids, now);
  ids.push_back(now);
  if (ids.size() > most_recorded) ids.erase(ids.begin(), ids.end() - most_recorded);
  std::string text;
  // The order and the spaces must match what recorded reads back.
  for (const identity& id : ids)
    text += std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.size) +
            " " + std::to_string(id.ctime_s) + " " + std::to_string(id.ctime_ns) + "\n";
  // The error is ignored here: if the folder is missing, the write below fails and reports it.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(record).parent_path(), ec);
  return static_cast<bool>(files::write_program(
      record,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

}  // namespace

// True when overwriting is allowed, when stat finds nothing at the path, or when the file is
// exactly as the simulator last recorded it. why is set only on false.
bool store_file::usable(std::string& why) const {
  struct stat st {};
  if (overwrite_ || ::stat(path_.c_str(), &st) != 0) return true;
  const std::vector<identity> ids = recorded(record_);
  if (std::find(ids.begin(), ids.end(), identity_of(st)) != ids.end()) return true;
  why = host::shown_name(path_) +
        " exists and is no program the simulator stored, or was changed since; give "
        "--overwrite or another --store";
  return false;
}

// Checks usable anew for each program, since the file may have been changed between exchanges. A
// true result can still come with text in why: the program is stored but could not be recorded, so
// callers should show why in both cases.
bool store_file::keep(std::span<const uint8_t> program, std::string& why) const {
  if (!usable(why)) return false;
  struct stat st {};
  // A new file takes the name only while no other has it.
  const bool fresh = ::lstat(path_.c_str(), &st) != 0;
  // lstat also sees a link whose target is gone, which stat in usable takes for no file; such a
  // name counts as taken and goes to write_program.
  const files::file_result r =
      fresh ? files::create_program(path_, program) : files::write_program(path_, program);
  if (!r) {
    why = host::shown_name(path_) + ": " + host::reason(r);
    return false;
  }
  if (!record_as_stored(record_, path_))
    why = "cannot record it as the simulator's in " + host::shown_name(record_) +
          ": a later start will not replace it";
  return true;
}

// The path of the record: under XDG_STATE_HOME if that is an absolute path, else under
// .local/state in HOME. With neither it is empty; programs are then still stored, but not
// recorded.
std::string store_record() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path dir;
  if (state && state[0] == '/') {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    dir = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return (dir / "tablo" / "boardsim-stores").string();
}

// Only a folder that exists is taken as one; any other name, even one meant as a new folder,
// becomes the file itself.
std::string store_path(const std::string& arg) {
  if (arg.empty()) return "board.$$$";
  std::error_code ec;
  if (std::filesystem::is_directory(arg, ec))
    return (std::filesystem::path(arg) / "board.$$$").string();
  return arg;
}

}  // namespace sim
