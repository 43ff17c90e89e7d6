// The device finder on fake device trees: which devices it lists and how it
// names them, who may open them and what to do when not, how the screen
// shows a device's name, and tablo ports.
#include "link/devices.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/ports.h"
#include "fake_devices.h"
#include "files.h"
#include "host/file_io.h"

namespace {

using lnk::denial;

// The name of the test's user's group, as the finder tells it.
std::string own_group() {
  if (const struct group* g = ::getgrgid(::getgid())) return g->gr_name;
  return std::to_string(::getgid());
}

// A tree of every kind the finder meets: by-id links (relative, as udev
// makes them, one absolute, one to a device gone), USB and ACM devices with
// and without a link, ttyS ports with and without a UART behind them, and
// names that are no serial device.
struct machine : test::fake_devices {
  machine() : fake_devices("machine") {
    for (const char* n : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1", "ttyS0", "ttyS1", "ttyS2",
                          "ttyS3", "ttyS4", "ttyS10", "tty0", "ttyprintk", "ttyUSBx", "console"})
      node(n, 0666);
    by_id("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    by_id("usb-Arduino_Uno_7523-if00", "/dev/ttyACM1");
    by_id("usb-Gone_Adapter-if00-port0", "../../ttyUSB9");

    device("pci0000:00/usb1/1-1", "usb", "usb",
           {{"idVendor", "0403"},
            {"idProduct", "6001"},
            {"manufacturer", "FTDI"},
            {"product", "FT232R USB UART"}});
    device("pci0000:00/usb1/1-1/1-1:1.0", "usb", "ftdi_sio");
    device("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
    device("pci0000:00/usb1/1-2", "usb", "usb", {{"idVendor", "2341"}, {"idProduct", "0043"}});
    device("pci0000:00/usb1/1-2/1-2:1.0", "usb", "cdc_acm");
    tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0");

    // The serial core's port and controller stand between a UART and its tty.
    device("pnp0/00:00", "pnp", "serial");
    device("pnp0/00:00/00:00:0", "serial-base", "ctrl");
    device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
    tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", {{"type", "4"}, {"console", "Y"}});
    device("platform/serial8250", "platform", "serial8250");
    device("platform/serial8250/serial8250:0", "serial-base", "ctrl");
    device("platform/serial8250/serial8250:0/serial8250:0.1", "serial-base", "port");
    device("platform/serial8250/serial8250:0/serial8250:0.2", "serial-base", "port");
    tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", {{"type", "0"}});
    tty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2");
    device("platform/uart0", "platform", "dw-apb-uart");
    tty("ttyS3", "platform/uart0");
    device("pci0000:00/0000:00:16.3", "pci", "serial");
    tty("ttyS10", "pci0000:00/0000:00:16.3", {{"type", "4"}});
  }
};

TEST(devices, the_finder_lists_by_id_links_usb_acm_and_the_ttyS_ports_with_a_uart) {
  machine m;
  struct want {
    std::string node, by_id, driver, usb_id, product;
    bool console;
  } wanted[] = {
      {"ttyACM1", "usb-Arduino_Uno_7523-if00", "", "", "", false},
      {"ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ftdi_sio", "0403:6001",
       "FTDI FT232R USB UART", false},
      {"ttyUSB1", "", "", "", "", false},
      {"ttyACM0", "", "cdc_acm", "2341:0043", "", false},
      {"ttyS0", "", "serial", "", "", true},
      {"ttyS3", "", "dw-apb-uart", "", "", false},
      {"ttyS10", "", "serial", "", "", false},
  };
  const std::vector<lnk::serial_device> found = lnk::find_devices(m.roots(), test::stranger());
  ASSERT_EQ(found.size(), std::size(wanted));
  for (size_t i = 0; i < found.size(); ++i) {
    const want& w = wanted[i];
    const lnk::serial_device& d = found[i];
    SCOPED_TRACE(w.node);
    EXPECT_EQ(d.path, m.dev() + "/" + w.node);
    EXPECT_EQ(d.by_id, w.by_id);
    EXPECT_EQ(d.link, w.by_id.empty() ? "" : m.dev() + "/serial/by-id/" + w.by_id);
    // A device with a by-id link is chosen by it: it survives a replug.
    EXPECT_EQ(d.name(), w.by_id.empty() ? d.path : d.link);
    EXPECT_EQ(d.driver, w.driver);
    EXPECT_EQ(d.usb_id, w.usb_id);
    EXPECT_EQ(d.product, w.product);
    EXPECT_EQ(d.console, w.console);
    EXPECT_TRUE(d.access.may);
  }
}

TEST(devices, a_ttyS_port_counts_when_sysfs_shows_a_uart_behind_it) {
  struct case_ {
    std::optional<int> type;
    const char* driver;
    bool uart;
  } cases[] = {
      {4, "serial", true},       // a 16550A found on a PNP port
      {0, "serial8250", false},  // a port of nr_uarts with nothing there
      {0, "serial", false},      // the type decides, whatever the driver
      {4, "serial8250", true},   // a UART found on a legacy port
      {std::nullopt, "serial8250", false},
      {std::nullopt, "dw-apb-uart", true},
      {std::nullopt, "", false},  // no device at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    EXPECT_EQ(lnk::uart_present(c.type, c.driver), c.uart) << c.type.value_or(-1);
  }
}

TEST(devices, who_may_open_a_device_is_decided_as_the_kernel_checks_its_mode) {
  // The device: owner 1000, group 20 (dialout).
  struct case_ {
    const char* what;
    mode_t mode;
    lnk::identity who;
    bool listed;  // the group database counts the user in group 20
    bool may;
    denial why;
  } cases[] = {
      {"root, whatever the mode", 0000, {0, 0, {}, "root"}, false, true, denial::none},
      {"the owner, rw", 0600, {1000, 1000, {}, "u"}, false, true, denial::none},
      {"the owner, read only", 0400, {1000, 1000, {}, "u"}, false, false, denial::owner_mode},
      {"the owner, though group and others may",
       0066,
       {1000, 1000, {20}, "u"},
       false,
       false,
       denial::owner_mode},
      {"a member by a supplementary group",
       0660,
       {1001, 1001, {5, 20}, "v"},
       false,
       true,
       denial::none},
      {"a member by the effective group", 0660, {1001, 20, {}, "v"}, false, true, denial::none},
      {"a member, the group may only read",
       0640,
       {1001, 1001, {20}, "v"},
       false,
       false,
       denial::group_mode},
      {"a member, though others may",
       0606,
       {1001, 1001, {20}, "v"},
       false,
       false,
       denial::group_mode},
      {"anyone, all may", 0666, {1001, 1001, {}, "v"}, false, true, denial::none},
      {"not in the group", 0660, {1001, 1001, {5}, "v"}, false, false, denial::not_in_group},
      {"added to the group since the session began",
       0660,
       {1001, 1001, {5}, "v"},
       true,
       false,
       denial::not_in_group_yet},
      {"a member, only the owner may",
       0600,
       {1001, 1001, {20}, "v"},
       false,
       false,
       denial::group_mode},
      {"only the owner, not in the group",
       0604,
       {1001, 1001, {}, "v"},
       false,
       false,
       denial::owner_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lnk::node_facts n;
    n.mode = S_IFCHR | c.mode;
    n.owner = 1000;
    n.group = 20;
    n.owner_name = "root";
    n.group_name = "dialout";
    n.listed_in_group = c.listed;
    const lnk::access_verdict v = lnk::may_open(n, c.who);
    EXPECT_EQ(v.may, c.may);
    EXPECT_EQ(v.why, c.why);
    EXPECT_EQ(v.group, "dialout");
  }
  EXPECT_EQ(lnk::mode_text(S_IFCHR | 0660), "crw-rw----");
  EXPECT_EQ(lnk::mode_text(S_IFREG | 0604), "-rw----r--");
}

// On the fake tree, with the nodes the test's user's own: a stranger and a
// member of their group, the reason and the remedy in the device's own group.
TEST(devices, the_finder_tells_who_may_open_each_node_and_the_remedy_in_its_own_group) {
  const std::string g = own_group();
  struct case_ {
    mode_t mode;
    lnk::identity who;
    bool may;
    denial why;
    std::string why_text, remedy;  // %P stands for the node's path
  } cases[] = {
      {0666, test::stranger(), true, denial::none, "", ""},
      {0660, test::stranger(), false, denial::not_in_group,
       "%P belongs to the group " + g + " (-rw-rw----), and you are not in it.",
       "sudo usermod -aG " + g + " $USER, then log in again"},
      {0660, test::member(), true, denial::none, "", ""},
      {0640, test::member(), false, denial::group_mode,
       "%P belongs to the group " + g +
           ", which you are in, but its mode -rw-r----- lets the group not read and write it.",
       "sudo chmod g+rw %P (a udev rule keeps it over a replug)"},
      {0600, test::stranger(), false, denial::owner_only, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lnk::mode_text(c.mode));
    test::fake_devices t("access");
    const std::string path = t.node("ttyUSB0", c.mode);
    const std::vector<lnk::serial_device> found = lnk::find_devices(t.roots(), c.who);
    ASSERT_EQ(found.size(), 1u);
    const lnk::serial_device& d = found[0];
    EXPECT_EQ(d.access.may, c.may);
    EXPECT_EQ(d.access.why, c.why);
    EXPECT_EQ(d.access.group, g);
    auto with_path = [&](std::string s) {
      if (const size_t at = s.find("%P"); at != std::string::npos) s.replace(at, 2, path);
      return s;
    };
    if (!c.why_text.empty()) {
      EXPECT_EQ(lnk::why_text(d), with_path(c.why_text));
      EXPECT_EQ(lnk::remedy_text(d), with_path(c.remedy));
    }
    EXPECT_EQ(lnk::why_text(d).empty(), c.may);
  }
  // The user's own primary group counts as joined: only a new login is wanted.
  test::fake_devices t("access_listed");
  t.node("ttyACM0", 0660);
  lnk::identity me = test::stranger();
  me.user = ::getpwuid(::getuid()) ? ::getpwuid(::getuid())->pw_name : "";
  if (me.user.empty()) GTEST_SKIP() << "the test's user has no name in the user database";
  const std::vector<lnk::serial_device> found = lnk::find_devices(t.roots(), me);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].access.why, denial::not_in_group_yet);
  EXPECT_EQ(lnk::remedy_text(found[0]),
            "log out and in again (or start a shell in the group: newgrp " + g + ")");
}

TEST(devices, a_devices_name_is_shown_cut_with_its_tail_kept) {
  struct case_ {
    std::string name;
    size_t width;
    std::string shown;
  } cases[] = {
      {"/dev/ttyUSB0", 16, "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 44,
       "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 30,
       "usb-FTDI_FT232R_US~-if00-port0"},
      // A tail longer than half the place goes with the rest.
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 16, "usb-FTDI_FT232R~"},
      {"/tmp/fake/dev/serial/by-id/usb-Arduino_Uno_7523-if01", 16, "usb-Arduin~-if01"},
      {"tcp://board-in-the-hall.example.org:4001", 20, "tcp://board-in~:4001"},
      {"rfc2217://[::1]:2217", 20, "rfc2217://[::1]:2217"},
      {"/some/long/directory/ttyUSB0", 16, "/some/l~/ttyUSB0"},
      {"/dev/ttyUSB\xE2\x9C\x93", 16, "/dev/ttyUSB?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = lnk::shown_device(c.name, c.width);
    EXPECT_EQ(s, c.shown);
    EXPECT_LE(s.size(), c.width);
  }
}

// ----- tablo ports -----

// The words of a listing's line, split where two spaces or more stand.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find("  ", i);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = line.find_first_not_of(' ', end);
    if (i == std::string::npos) break;
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(devices, tablo_ports_lists_each_device_with_why_it_cannot_be_opened_and_the_remedy) {
  machine m;
  ::chmod((m.dev() + "/ttyUSB0").c_str(), 0660);
  const std::string g = own_group();
  const std::string text =
      cli::ports_listing(lnk::find_devices(m.roots(), test::stranger()), m.dev());
  const std::vector<std::string> l = lines_of(text);
  using row = std::vector<std::string>;
  const std::string d = m.dev() + "/";
  const std::vector<row> want = {
      {"DEVICE", "BY-ID NAME", "DRIVER", "USB ID", "OPEN"},
      {d + "ttyACM1", "usb-Arduino_Uno_7523-if00", "-", "-", "yes"},
      {d + "ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ftdi_sio", "0403:6001",
       "no"},
      {"    " + d + "ttyUSB0 belongs to the group " + g + " (-rw-rw----), and you are not in it."},
      {"    Remedy: sudo usermod -aG " + g + " $USER, then log in again"},
      {d + "ttyUSB1", "-", "-", "-", "yes"},
      {d + "ttyACM0", "-", "cdc_acm", "2341:0043", "yes"},
      {d + "ttyS0", "-", "serial", "-", "yes"},
      {"    The system's console is on it: the kernel and a login may use the line too."},
      {d + "ttyS3", "-", "dw-apb-uart", "-", "yes"},
      {d + "ttyS10", "-", "serial", "-", "yes"},
      {"Name an adapter by its by-id link (" + d +
       "serial/by-id/NAME): it stays the same when the adapter is plugged in elsewhere."},
  };
  ASSERT_EQ(l.size(), want.size()) << text;
  for (size_t i = 0; i < l.size(); ++i) {
    if (want[i].size() == 1) {
      EXPECT_EQ(l[i], want[i][0]);
    } else {
      EXPECT_EQ(columns(l[i]), want[i]) << l[i];
      // The columns stand under their heads.
      EXPECT_EQ(l[i].find(want[i][1], want[i][0].size()), l[0].find("BY-ID NAME")) << l[i];
    }
  }
}

// Through the command line, on the tree the environment names: status 0,
// the listing on standard output; a machine with none says so.
TEST(devices, tablo_ports_runs_on_the_tree_the_environment_names) {
  struct case_ {
    const char* what;
    bool with_device;
  } cases[] = {{"a device", true}, {"none", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::fake_devices t("ports");
    if (c.with_device) t.node("ttyUSB0", 0666);
    test::env_var dev("TABLO_DEV_ROOT", t.dev().c_str()), sys("TABLO_SYSFS_ROOT", t.sys().c_str());
    const std::string out_path = t.dev() + "/../stdout.txt";
    host::unique_fd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::ostringstream err;
    cli::console con;
    con.out_fd = out.get();
    con.err = &err;
    const char* argv[] = {"ports"};
    EXPECT_EQ(cli::run(1, argv, con), 0);
    out.reset();
    const std::string text = test::read_file(out_path);
    EXPECT_EQ(err.str(), "");
    if (c.with_device) {
      EXPECT_EQ(lines_of(text).size(), 2u) << text;
      EXPECT_EQ(columns(lines_of(text).at(1)),
                (std::vector<std::string>{t.dev() + "/ttyUSB0", "-", "-", "-", "yes"}));
    } else {
      EXPECT_EQ(text, "No serial devices: nothing in " + t.dev() + "/serial/by-id, no " + t.dev() +
                          "/ttyUSB* or " + t.dev() + "/ttyACM*, and no " + t.dev() +
                          "/ttyS* with a UART behind it.\n");
    }
  }
}

}  // namespace
