// The line to a board at the far end of a serial server, over TCP:
// tcp://HOST:PORT is a raw byte stream (ser2net's raw mode, most serial
// servers); rfc2217://HOST:PORT is telnet with the COM-PORT option of RFC
// 2217, through which the line is set to 9600 baud, 8N1, no flow control,
// DTR and RTS on, from here. The connection is made when the line opens and
// closed when it closes; every wait is a deadline on the host clock, a real
// wait while a connection is open, the headless host's clock brought along.
// A network line tells no queue of the device: the byte time of what was
// handed over paces its drain, as on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"
#include "link/drain.h"
#include "link/fd.h"
#include "link/line.h"
#include "link/wire.h"

namespace lnk {

// A network line's address.
struct net_address {
  bool rfc2217 = false;  // telnet with the COM-PORT option; else raw TCP
  std::string host;      // a name, an IPv4 address, or an IPv6 address (no brackets)
  std::string port;      // the port number, as digits
};

// Whether a device name is a network line's (begins with tcp:// or rfc2217://).
bool network_device(std::string_view name);
// Reads tcp://HOST:PORT or rfc2217://HOST:PORT (an IPv6 HOST in brackets);
// false, with why, when name is not of that form or its port is not 1 to
// 65535 (0 too when port_zero: a listener's "any free port").
bool parse_address(std::string_view name, net_address& a, std::string& why, bool port_zero = false);

// Sends all n bytes on a socket (never raising SIGPIPE); timeout when it
// takes nothing for silence_ms of real time, lost (errno set) when the
// connection is gone. sent, when given, tells how many went.
io send_bytes(int fd, const uint8_t* p, size_t n, int silence_ms, const beside& also = {},
              size_t* sent = nullptr);

// The codes of telnet (RFC 854) and of its COM-PORT option (RFC 2217).
namespace tn {
constexpr uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;
constexpr uint8_t binary = 0, echo = 1, sga = 3, com_port = 44;  // options
// COM-PORT commands, client to server; the server answers each with its
// code + 100 and the value it set.
constexpr uint8_t signature = 0, set_baudrate = 1, set_datasize = 2, set_parity = 3,
                  set_stopsize = 4, set_control = 5, set_linestate_mask = 10,
                  set_modemstate_mask = 11, purge_data = 12;
constexpr uint8_t answer = 100;
constexpr uint8_t parity_none = 1, stopsize_1 = 1;  // SET-PARITY, SET-STOPSIZE values
// SET-CONTROL values: no flow control (outbound, inbound), DTR on, RTS on.
constexpr uint8_t no_flow = 1, no_inbound_flow = 14, dtr_on = 8, rts_on = 11;
}  // namespace tn

// Telnet (RFC 854) with the COM-PORT option (RFC 2217) at either end of a
// connection, as bytes in and bytes out. Both ends ask for BINARY both ways
// and for the COM-PORT option; suppress-go-ahead is accepted and every
// other option refused. A request is answered only when it would change an
// option's state (and not when it answers one of ours), so two ends never
// answer each other for ever. Until BINARY is agreed in a
// direction, a bare CR goes as CR NUL (the network virtual terminal's rule).
class telnet {
 public:
  enum class end { client, server };
  enum class agreed { asked = 0, yes, no };

  // The serial line as the COM-PORT commands set it.
  struct line_settings {
    uint32_t baud = 0;
    uint8_t datasize = 0, parity = 0, stopsize = 0;
    bool dtr = false, rts = false;
    bool operator==(const line_settings&) const = default;
  };
  // The board's line: 9600 baud, 8 data bits, no parity, 1 stop bit, DTR and RTS on.
  static constexpr line_settings board_line = {9600,           8,    tn::parity_none,
                                               tn::stopsize_1, true, true};

  explicit telnet(end e);

  // What this end sends first: its requests for BINARY both ways and for the
  // COM-PORT option (the client WILL, the server DO).
  std::vector<uint8_t> hello();
  // The client's commands that set the line to the board's, with no flow
  // control either way; the server answers each.
  std::vector<uint8_t> set_line() const;

  // Takes one byte received: a data byte goes to data, and what the other
  // end is to be answered (at once) to answer.
  void take(uint8_t b, std::deque<uint8_t>& data, std::vector<uint8_t>& answer);
  // Appends data byte b as the other end is to read it.
  void put(uint8_t b, std::vector<uint8_t>& out) const;

  // The other end's word on the COM-PORT option.
  agreed com_port() const { return com_port_; }
  // The client: whether the server has answered the four commands of the
  // line's speed and framing, and what it set (DTR and RTS as it answered;
  // a server of a device without modem lines may not answer them).
  bool line_confirmed() const { return (confirmed_ & 0x0f) == 0x0f; }
  // The client: what the server confirmed; the server: what the client set.
  const line_settings& settings() const { return line_; }
  // Whether BINARY is agreed for what this end sends, and for what it receives.
  bool binary_out() const { return us_[tn::binary]; }
  bool binary_in() const { return him_[tn::binary]; }

 private:
  bool want_us(uint8_t opt) const;   // options this end will do
  bool want_him(uint8_t opt) const;  // options this end asks the other to do
  void option(uint8_t verb, uint8_t opt, std::vector<uint8_t>& answer);
  void subnegotiation(std::vector<uint8_t>& answer);

  end end_;
  enum class state { data, iac, verb, sb, sb_iac } state_ = state::data;
  uint8_t verb_ = 0;
  bool cr_ = false;           // the last data byte received was a CR (outside BINARY)
  bool us_[256] = {};         // options this end does
  bool him_[256] = {};        // options the other end does
  bool asked_us_[256] = {};   // WILL sent, not answered yet
  bool asked_him_[256] = {};  // DO sent, not answered yet
  agreed com_port_ = agreed::asked;
  std::vector<uint8_t> sb_;  // the subnegotiation under way, its option first
  unsigned confirmed_ = 0;   // the client: bit n-1 for each of commands 1..4 answered
  line_settings line_;
};

// A line's speed and framing as people write them: "9600 8N1".
std::string framing(const telnet::line_settings& s);

class NetLine final : public Line {
 public:
  ~NetLine() override { close(); }
  bool open(const std::string& device) override;
  void close() override;
  io put(uint8_t b, int64_t deadline_ms) override;
  rx get(int64_t deadline_ms) override;
  void wait_until(int64_t t_ms) override;
  io drain(int64_t deadline_ms) override;
  const std::string& error() const override { return error_; }
  int error_number() const override { return errno_; }

  // The longest the connection may take to open, on real time (the
  // allowance of the exchange's limit; tests shorten it).
  int connect_limit_ms = wire::connect_limit_ms;
  // How long the server may refuse to take bytes before it counts as gone.
  static constexpr int stuck_ms = 2000;
  // The telnet ends' agreement, on an rfc2217:// line: what the server
  // confirmed of the line's settings.
  const telnet& negotiation() const { return tn_; }

 private:
  // Fails the open: error names the device.
  bool refused(std::string why, int err);
  // Failures while the connection is open: the reason, and its errno (0 none).
  void failed(std::string why, int err);
  // The connection made within limit_ms of real time; false with the reason.
  bool connect(const net_address& a, int64_t end_real_ms);
  // RFC 2217: the option agreed and the line set up by end_real_ms.
  bool negotiate(int64_t end_real_ms);
  // Reads from the connection for at most wait_ms of real time, answering
  // telnet; lost when it failed or closed.
  io receive(int wait_ms);
  // Hands what waits to go to the connection, by deadline_ms on the host clock.
  io flush(int64_t deadline_ms);
  io send_now(const std::vector<uint8_t>& bytes, int silence_ms);

  host::unique_fd fd_;
  std::string device_;  // as opened, for the reasons of a refused open
  bool rfc2217_ = false;
  bool broken_ = false;  // failed while open: every call fails until the next open
  telnet tn_{telnet::end::client};
  fd_reader raw_;
  std::deque<uint8_t> in_;    // data bytes received, not taken yet
  std::vector<uint8_t> out_;  // bytes handed over, not sent yet (escaped)
  line_pace pace_;            // on real time: ticks of real_us()
  std::string error_;
  int errno_ = 0;
};

}  // namespace lnk
