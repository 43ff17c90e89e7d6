#include "link/drain.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "link/wire.h"

namespace lnk {

namespace {

// A write is told done only once its bytes can have left at the line's
// speed, and still ends well inside the exchange's time limit: a full
// program, the board answering at the last moment of its reply wait, is
// 400 + 3000 + 500 ms and 5907 byte times (6153.125 ms), 10,053.125 ms in
// all; a USB adapter's own buffer adds 666.7 ms at most: 10,719.8 ms of
// the 12,049.
constexpr int64_t full_write_ticks =
    (2 * wire::settle_ms + 1000 * wire::reply_wait_s + wire::write_pause_ms) * ticks_per_ms +
    (5900 + 1 + 6) * byte_ticks;
static_assert(full_write_ticks == 10053125 * ticks_per_us);
static_assert(full_write_ticks + usb_buffer_bytes * byte_ticks <
              int64_t{wire::exchange_limit_ms} * ticks_per_ms);

// Device numbers the kernel gives the kinds of line for good (its list of
// devices).
struct number_rule {
  unsigned major_first, major_last;
  unsigned minor_first, minor_last;
  line_kind kind;
};
constexpr unsigned any = ~0u;
constexpr number_rule numbers[] = {
    {2, 3, 0, any, line_kind::pty},              // BSD pseudo-terminals, masters and slaves
    {128, 143, 0, any, line_kind::pty},          // Unix98 pseudo-terminals: masters, slaves (pts)
    {5, 5, 2, 2, line_kind::pty},                // /dev/ptmx
    {4, 4, 64, any, line_kind::uart},            // ttyS0 on (below 64: the virtual consoles)
    {188, 188, 0, any, line_kind::usb_adapter},  // ttyUSB: the USB serial drivers
    {166, 166, 0, any, line_kind::usb_adapter},  // ttyACM: USB modem-class devices
};

// Drivers, for a device whose number says nothing (a dynamic major).
struct driver_rule {
  std::string_view name;
  line_kind kind;
};
constexpr driver_rule drivers[] = {
    {"serial8250", line_kind::uart},       // 8250 family, on the platform bus
    {"serial", line_kind::uart},           // 8250 family, on PNP and PCI
    {"exar_serial", line_kind::uart},      // 8250 family, Exar's PCI cards
    {"dw-apb-uart", line_kind::uart},      // 8250 family, Synopsys DesignWare
    {"uart-pl011", line_kind::uart},       // ARM's PL011 (ttyAMA)
    {"cdc_acm", line_kind::usb_adapter},   // USB modem class (ttyACM)
    {"ftdi_sio", line_kind::usb_adapter},  // the USB serial drivers of common adapters (ttyUSB)
    {"cp210x", line_kind::usb_adapter},
    {"pl2303", line_kind::usb_adapter},
    {"ch341-uart", line_kind::usb_adapter},
};

struct kind_rule {
  line_kind kind;
  drain_rule rule;
};
// Only a queue known to be told truly is waited on; every line waits the
// byte time of what was handed over.
constexpr kind_rule rules[] = {
    {line_kind::unknown, {false, 0}},
    {line_kind::uart, {true, 0}},
    {line_kind::usb_adapter, {true, usb_buffer_bytes}},
    {line_kind::pty, {false, 0}},
};

}  // namespace

line_kind kind_of(const tty_id& id) {
  for (const number_rule& r : numbers)
    if (id.major >= r.major_first && id.major <= r.major_last && id.minor >= r.minor_first &&
        id.minor <= r.minor_last)
      return r.kind;
  for (const driver_rule& r : drivers)
    if (id.driver == r.name) return r.kind;
  return line_kind::unknown;
}

tty_id identify(int fd) {
  tty_id id;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return id;
  id.major = ::major(st.st_rdev);
  id.minor = ::minor(st.st_rdev);
  const std::string link = "/sys/dev/char/" + std::to_string(id.major) + ":" +
                           std::to_string(id.minor) + "/device/driver";
  std::array<char, 256> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (n > 0) {
    std::string_view t(target.data(), static_cast<size_t>(n));
    id.driver = std::string(t.substr(t.rfind('/') + 1));  // npos + 1 is 0: the whole name
  }
  return id;
}

drain_rule rule_of(line_kind k) {
  for (const kind_rule& r : rules)
    if (r.kind == k) return r.rule;
  return {};
}

int64_t drain_end(const line_pace& p, drain_rule r, int64_t queue_empty_at) {
  int64_t end = p.clear_at();
  if (r.queue) {
    const int64_t buffered =
        static_cast<int64_t>(std::min<size_t>(p.held(), static_cast<size_t>(r.buffer_bytes)));
    end = std::max(end, queue_empty_at + buffered * byte_ticks);
  }
  return end;
}

}  // namespace lnk
