#include "link/devices.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "host/cp866.h"
#include "link/port_state.h"

namespace lnk {

namespace fs = std::filesystem;

namespace {

// A name's number, when it ends in digits: ttyS10 is 10.
struct numbered {
  std::string stem;
  long number = -1;
};
numbered split_number(std::string_view name) {
  size_t at = name.size();
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  numbered n{std::string(name.substr(0, at)), -1};
  if (at < name.size() && name.size() - at < 10) n.number = std::stol(std::string(name.substr(at)));
  return n;
}

// ttyS2 before ttyS10.
bool in_name_order(const std::string& a, const std::string& b) {
  const numbered x = split_number(a), y = split_number(b);
  if (x.stem != y.stem) return x.stem < y.stem;
  if (x.number != y.number) return x.number < y.number;
  return a < b;
}

// The entries of directory dir, in name order.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), in_name_order);
  return names;
}

// The first line of a small file (a sysfs attribute), without its line end;
// nothing when it cannot be read.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Whether the name is tty + prefix + a number.
bool is_tty(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Whether p lies in the directory root (both made canonical).
bool inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// The driver of a tty's device: the first driver up its device's parents
// that is not of the serial core's own bus (serial-base, whose drivers
// "port" and "ctrl" stand between a UART and its tty).
std::string driver_of(const fs::path& device, const fs::path& sys) {
  std::error_code ec;
  fs::path d = device;
  for (int up = 0; up < 8 && inside(d, sys); ++up, d = d.parent_path()) {
    const fs::path link = fs::read_symlink(d / "driver", ec);
    if (ec) continue;
    if (link.parent_path().parent_path().filename() == "serial-base") continue;
    return link.filename().string();
  }
  return {};
}

// The USB device a tty's device belongs to: the first of its parents with a
// vendor and product id.
void usb_of(const fs::path& device, const fs::path& sys, serial_device& d) {
  fs::path p = device;
  for (int up = 0; up < 8 && inside(p, sys); ++up, p = p.parent_path()) {
    const auto vendor = attribute(p / "idVendor"), product = attribute(p / "idProduct");
    if (!vendor || !product) continue;
    d.usb_id = *vendor + ":" + *product;
    std::string name = attribute(p / "manufacturer").value_or("");
    if (const auto own = attribute(p / "product")) name += (name.empty() ? "" : " ") + *own;
    d.product = name;
    return;
  }
}

// The name of user id u, or its number.
std::string user_name(uid_t u) {
  if (const struct passwd* pw = ::getpwuid(u)) return pw->pw_name;
  return std::to_string(u);
}

// What the databases say of the node at path; false when there is none.
bool facts_of(const std::string& path, const identity& who, node_facts& n) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  n.mode = st.st_mode;
  n.owner = st.st_uid;
  n.group = st.st_gid;
  n.owner_name = user_name(st.st_uid);
  n.group_name = std::to_string(st.st_gid);
  if (const struct group* g = ::getgrgid(st.st_gid)) {
    n.group_name = g->gr_name;
    for (char** m = g->gr_mem; m && *m; ++m)
      if (who.user == *m) n.listed_in_group = true;
  }
  if (const struct passwd* pw = who.user.empty() ? nullptr : ::getpwnam(who.user.c_str()))
    if (pw->pw_gid == st.st_gid) n.listed_in_group = true;
  return true;
}

// The facts of a device found: sysfs's word on its tty, and its access.
serial_device described(const std::string& node, const fs::path& sys, const identity& who,
                        const node_facts& n) {
  serial_device d;
  d.path = node;
  const fs::path tty = sys / "class" / "tty" / fs::path(node).filename();
  d.console = attribute(tty / "console") == "Y";
  std::error_code ec;
  const fs::path device = fs::canonical(tty / "device", ec);
  if (!ec) {
    d.driver = driver_of(device, sys);
    usb_of(device, sys, d);
  }
  d.access = may_open(n, who);
  return d;
}

// A ttyS port's UART, as sysfs tells it.
bool has_uart(const std::string& name, const fs::path& sys) {
  const fs::path tty = sys / "class" / "tty" / name;
  std::optional<int> type;
  if (const auto t = attribute(tty / "type")) {
    char* end = nullptr;
    const long v = std::strtol(t->c_str(), &end, 10);
    if (end != t->c_str() && *end == '\0') type = static_cast<int>(v);
  }
  std::error_code ec;
  const fs::path device = fs::canonical(tty / "device", ec);
  return uart_present(type, ec ? std::string() : driver_of(device, sys));
}

}  // namespace

device_roots roots_from_environment() {
  device_roots r;
  if (const char* d = std::getenv("TABLO_DEV_ROOT"); d && *d) r.dev = d;
  if (const char* s = std::getenv("TABLO_SYSFS_ROOT"); s && *s) r.sys = s;
  return r;
}

identity this_user() {
  identity who;
  who.uid = ::geteuid();
  who.gid = ::getegid();
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    who.groups.resize(static_cast<size_t>(n));
    const int got = ::getgroups(n, who.groups.data());
    who.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (const struct passwd* pw = ::getpwuid(who.uid)) who.user = pw->pw_name;
  return who;
}

std::string mode_text(mode_t mode) {
  char type = '?';
  if (S_ISCHR(mode))
    type = 'c';
  else if (S_ISBLK(mode))
    type = 'b';
  else if (S_ISREG(mode))
    type = '-';
  else if (S_ISDIR(mode))
    type = 'd';
  else if (S_ISFIFO(mode))
    type = 'p';
  else if (S_ISSOCK(mode))
    type = 's';
  else if (S_ISLNK(mode))
    type = 'l';
  std::string s(1, type);
  for (int shift = 6; shift >= 0; shift -= 3) {
    s += (mode >> shift) & 4 ? 'r' : '-';
    s += (mode >> shift) & 2 ? 'w' : '-';
    s += (mode >> shift) & 1 ? 'x' : '-';
  }
  return s;
}

access_verdict may_open(const node_facts& n, const identity& who) {
  access_verdict v;
  v.group = n.group_name;
  v.owner = n.owner_name;
  v.mode = mode_text(n.mode);
  // Read and write, in the owner's, the group's and the others' bits.
  auto rw = [&](int shift) { return ((n.mode >> shift) & 6) == 6; };
  const bool in_group = n.group == who.gid || std::find(who.groups.begin(), who.groups.end(),
                                                        n.group) != who.groups.end();
  if (who.uid == 0) {
    v.may = true;
  } else if (n.owner == who.uid) {
    v.may = rw(6);
    if (!v.may) v.why = denial::owner_mode;
  } else if (in_group) {
    v.may = rw(3);
    if (!v.may) v.why = denial::group_mode;
  } else if (rw(0)) {
    v.may = true;
  } else if (rw(3)) {
    v.why = n.listed_in_group ? denial::not_in_group_yet : denial::not_in_group;
  } else {
    v.why = denial::owner_only;
  }
  return v;
}

bool uart_present(std::optional<int> type, std::string_view driver) {
  if (type) return *type != 0;
  return !driver.empty() && driver != "serial8250";
}

std::vector<serial_device> find_devices(const device_roots& roots, const identity& who) {
  std::vector<serial_device> found;
  std::error_code ec;
  const fs::path sys = fs::weakly_canonical(roots.sys, ec);
  std::set<fs::path> seen;
  auto take = [&](const std::string& node, const std::string& by_id, const std::string& link) {
    const fs::path key = fs::weakly_canonical(node, ec);
    if (seen.count(key)) return;
    node_facts n;
    // A link to a node that is gone (an adapter pulled out a moment ago).
    if (!facts_of(node, who, n) || S_ISDIR(n.mode)) return;
    seen.insert(key);
    serial_device d = described(node, sys, who, n);
    d.by_id = by_id;
    d.link = link;
    found.push_back(std::move(d));
  };

  const std::string by_id_dir = roots.dev + "/serial/by-id";
  for (const std::string& name : names_in(by_id_dir)) {
    const std::string link = by_id_dir + "/" + name;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    // udev's links are relative ("../../ttyUSB0"); an absolute one into
    // /dev is taken under the device root, so that a fake tree holds.
    if (target.is_relative())
      target = (fs::path(by_id_dir) / target).lexically_normal();
    else if (const std::string t = target.string(); t.starts_with("/dev/"))
      target = roots.dev + t.substr(4);
    take(target.string(), name, link);
  }
  const std::vector<std::string> nodes = names_in(roots.dev);
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (const std::string& name : nodes)
      if (is_tty(name, prefix)) take(roots.dev + "/" + name, "", "");
  for (const std::string& name : nodes)
    if (is_tty(name, "ttyS") && has_uart(name, sys)) take(roots.dev + "/" + name, "", "");
  return found;
}

std::vector<serial_device> find_devices() {
  return find_devices(roots_from_environment(), this_user());
}

std::string why_text(const serial_device& d) {
  const access_verdict& a = d.access;
  const std::string& p = d.path;
  switch (a.why) {
    case denial::none:
      return {};
    case denial::owner_mode:
      return p + " is yours, but its mode " + a.mode + " lets you not read and write it.";
    case denial::group_mode:
      return p + " belongs to the group " + a.group + ", which you are in, but its mode " + a.mode +
             " lets the group not read and write it.";
    case denial::not_in_group:
      return p + " belongs to the group " + a.group + " (" + a.mode + "), and you are not in it.";
    case denial::not_in_group_yet:
      return p + " belongs to the group " + a.group + " (" + a.mode +
             "); you were added to it after this session began.";
    case denial::owner_only:
      return "Only its owner " + a.owner + " may read and write " + p + " (" + a.mode + ").";
  }
  return {};
}

std::string remedy_text(const serial_device& d) {
  const access_verdict& a = d.access;
  switch (a.why) {
    case denial::none:
      return {};
    case denial::owner_mode:
      return "chmod u+rw " + d.path;
    case denial::group_mode:
      return "sudo chmod g+rw " + d.path + " (a udev rule keeps it over a replug)";
    case denial::not_in_group:
      return "sudo usermod -aG " + a.group + " $USER, then log in again";
    case denial::not_in_group_yet:
      return "log out and in again (or start a shell in the group: newgrp " + a.group + ")";
    case denial::owner_only:
      return "a udev rule giving it to the group dialout with mode 0660, then sudo usermod -aG "
             "dialout $USER";
  }
  return {};
}

std::string shown_device(std::string_view name, size_t width) {
  constexpr std::string_view by_id_dir = "/serial/by-id/";
  if (const size_t at = name.rfind(by_id_dir); at != std::string_view::npos)
    name.remove_prefix(at + by_id_dir.size());
  std::string shown = cp866::from_utf8(name, nullptr, '?');
  if (shown.size() <= width) return shown;
  // The tail that tells one port from another: a by-id name's interface
  // ("-if00-port0"), else a network address's port; kept when it leaves
  // the start at least half the width.
  size_t tail = std::string::npos;
  for (size_t at = shown.rfind("-if"); at != std::string::npos && at > 0;
       at = shown.rfind("-if", at - 1))
    if (at + 4 < shown.size() && std::isdigit(static_cast<unsigned char>(shown[at + 3])) &&
        std::isdigit(static_cast<unsigned char>(shown[at + 4]))) {
      tail = at;
      break;
    }
  if (tail == std::string::npos && shown.find("://") != std::string::npos)
    tail = shown.rfind(':');
  else if (tail == std::string::npos && shown.rfind('/') != std::string::npos &&
           shown.rfind('/') > 0)
    tail = shown.rfind('/');
  const size_t kept_tail = tail == std::string::npos ? 0 : shown.size() - tail;
  if (kept_tail == 0 || kept_tail > width / 2) return shown.substr(0, width - 1) + device_cut_mark;
  return shown.substr(0, width - 1 - kept_tail) + device_cut_mark + shown.substr(tail);
}

std::string& device_of_com(int n) { return n == 2 ? port.com2 : port.com1; }

}  // namespace lnk
