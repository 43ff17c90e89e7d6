// One exchange per device across processes, and the record of the program
// last confirmed on each board: the lock of a serial device and of a board
// on the network, who is told as its holder, the records' keys and their
// safe writing. Real exchanges run on pseudo-terminals with the board
// simulator; the other process is a child of the test's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_on_pty.h"
#include "fake_devices.h"
#include "files.h"
#include "fixture.h"
#include "host/state_dir.h"
#include "link/confirmed.h"
#include "link/device_line.h"
#include "link/device_lock.h"
#include "link/exchange.h"
#include "link/scripted_line.h"
#include "saves.h"
#include "tools/lib/boardsim.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using lnk::port;

constexpr uint8_t CC = 0xCC, OK = 0x55;

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// A directory of the test's own in the temporary directory, removed at the end.
class temp_dir {
 public:
  explicit temp_dir(const std::string& tag)
      : path_((fs::temp_directory_path() / ("tablo_" + tag + "_" + std::to_string(::getpid())))
                  .string()) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~temp_dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using test::board_on_pty;

// A child process that opens device on a device line of its own (the lock
// taken as an exchange takes it), tells the test whether it could, and
// holds it until the test lets it go. Made before any thread of the test's.
class holder {
 public:
  explicit holder(const std::string& device) {
    int told[2], go[2];
    EXPECT_EQ(::pipe(told), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(told[0]);
      ::close(go[1]);
      lnk::DeviceLine line;
      const char opened = line.open(device) ? 'y' : 'n';
      if (::write(told[1], &opened, 1) != 1) ::_exit(3);
      char c;
      [[maybe_unused]] const ssize_t r = ::read(go[0], &c, 1);
      line.close();
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(go[0]);
    go_ = go[1];
    char c = 0;
    EXPECT_EQ(::read(told[0], &c, 1), 1);
    ::close(told[0]);
    opened_ = c == 'y';
  }
  ~holder() { release(); }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;

  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }
  // Lets the device go, and waits until the child has ended.
  void release() {
    if (go_ < 0) return;
    ::close(go_);
    go_ = -1;
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool opened_ = false;
};

// Whether a child process can open device on a device line of its own now.
bool another_can_open(const std::string& device) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Closed before it ends: the device's exclusive mark outlives a
    // descriptor the kernel closes while the simulator holds the device.
    lnk::DeviceLine line;
    const bool opened = line.open(device);
    line.close();
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The name this test binary's processes go by as holders.
std::string held_by(pid_t pid) { return "tablo_tests (pid " + std::to_string(pid) + ")"; }

// The records' directory, emptied, so that a test sees only its own.
void no_records() {
  std::error_code ec;
  fs::remove_all(lnk::records_dir(), ec);
}

std::vector<std::string> records() {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto e = fs::directory_iterator(lnk::records_dir(), ec); !ec && e != fs::end(e);
       e.increment(ec))
    names.push_back(e->path().filename().string());
  return names;
}

class lock : public test::Fixture {
 protected:
  void SetUp() override {
    test::Fixture::SetUp();
    no_records();
    lnk::record_told = false;
  }
  void TearDown() override {
    no_records();
    test::Fixture::TearDown();
  }
  // This thread's exchanges on the device line, to device.
  void on(const std::string& device) {
    lnk::set_line(nullptr);
    port.ComPort = 1;
    port.com1 = device;
  }
};

// ----- the lock -----

TEST_F(lock, an_exchange_finds_a_device_another_process_holds_busy_and_sends_nothing) {
  board_on_pty board;
  on(board.pty.path);
  {
    holder other(board.pty.path);
    ASSERT_TRUE(other.opened());
    const struct case_ {
      const char* what;
      bool write;
    } cases[] = {{"write", true}, {"read", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      bytes got;
      const lnk::ending e =
          c.write ? lnk::write_exchange(of("HELLO")) : lnk::read_exchange(got, 100);
      EXPECT_EQ(e, lnk::ending::no_line);
      EXPECT_EQ(lnk::line_reason(),
                board.pty.path + " is busy: " + held_by(other.pid()) + " holds it.");
      EXPECT_EQ(port.err, EBUSY);
      EXPECT_EQ(board.waiting(), 0u) << "no byte reached the board";
    }
    EXPECT_TRUE(records().empty());
  }
  // Once the other has let it go, the exchange goes through.
  board.run();
  EXPECT_EQ(lnk::write_exchange(of("HELLO")), lnk::ending::done);
  board.join();
  ASSERT_EQ(board.seen.size(), 1u);
  EXPECT_EQ(board.seen[0].program, of("HELLO"));
}

// The lock is the exchange's: as it ends, the line closes and the device is
// free for another process, whatever the exchange's end.
TEST_F(lock, the_lock_goes_as_the_exchange_ends) {
  board_on_pty board;
  on(board.pty.path);
  board.run();
  EXPECT_EQ(lnk::write_exchange(of("ONE")), lnk::ending::done);
  bytes got;
  EXPECT_EQ(lnk::read_exchange(got, 100), lnk::ending::done);
  EXPECT_EQ(got, of("ONE"));
  board.join();
  EXPECT_TRUE(another_can_open(board.pty.path));
  // A board that never answers: no_answer, and the device free again.
  EXPECT_EQ(lnk::write_exchange(of("TWO")), lnk::ending::no_answer);
  EXPECT_TRUE(another_can_open(board.pty.path));
  // While a line of this process holds it, another cannot have it.
  lnk::DeviceLine mine;
  ASSERT_TRUE(mine.open(board.pty.path));
  EXPECT_FALSE(another_can_open(board.pty.path));
  mine.close();
  EXPECT_TRUE(another_can_open(board.pty.path));
}

// A board on the network is locked by a lock file in the runtime directory,
// by its address however it is written; its holder is named in it while
// held.
TEST_F(lock, a_board_on_the_network_is_locked_by_its_address) {
  const temp_dir runtime("lock_runtime");
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  const test::env_var xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  sim::listener server;  // connections wait in its queue: enough to open
  std::string error;
  ASSERT_TRUE(sim::listen_on("tcp://127.0.0.1:0", server, error)) << error;
  const std::string port_number = server.address.substr(server.address.rfind(':') + 1);

  lnk::DeviceLine first, second;
  ASSERT_TRUE(first.open(server.address)) << first.error();
  const std::string file = lnk::lock_file_path(server.address);
  EXPECT_EQ(file, runtime.path() + "/tablo/tcp%3A%2F%2F127.0.0.1%3A" + port_number + ".lock");
  EXPECT_EQ(test::read_file(file), held_by(::getpid()) + "\n");
  const std::string same[] = {server.address, "TCP://127.0.0.1:0" + port_number};
  for (const std::string& address : same) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(second.open(address));
    EXPECT_EQ(second.error(), address + " is busy: " + held_by(::getpid()) + " holds it");
    EXPECT_EQ(second.error_number(), EBUSY);
  }
  // Another board on the same server is another lock.
  EXPECT_TRUE(lnk::address_key(server.address) !=
              lnk::address_key("rfc2217://127.0.0.1:" + port_number));
  first.close();
  EXPECT_EQ(test::read_file(file), "") << "no holder named once it is let go";
  EXPECT_TRUE(second.open(server.address)) << second.error();
  second.close();
}

// A lock directory that others may write is not trusted: the lock file
// goes to the state directory's instead.
TEST_F(lock, a_runtime_directory_others_may_write_is_passed_over) {
  const temp_dir runtime("lock_open_runtime");
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
  const test::env_var xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  EXPECT_EQ(lnk::lock_file_path("tcp://127.0.0.1:7000"),
            host::state_dir() + "/locks/tcp%3A%2F%2F127.0.0.1%3A7000.lock");
  EXPECT_FALSE(fs::exists(runtime.path() + "/tablo"));
  const test::env_var none("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(lnk::lock_file_path("tcp://127.0.0.1:7000"),
            host::state_dir() + "/locks/tcp%3A%2F%2F127.0.0.1%3A7000.lock");
}

TEST(lock_names, a_holder_is_told_by_its_program_and_its_subcommand) {
  using namespace std::string_literals;
  const struct case_ {
    std::string cmdline, comm, name;
  } cases[] = {
      {"/usr/bin/tablo\0serve\0"s, "tablo\n", "tablo serve"},
      {"tablo\0send\0p.$$$\0--port\0COM2\0"s, "tablo\n", "tablo send"},
      {"/usr/bin/tablo\0"s, "tablo\n", "tablo"},
      {"./build/tablo\0--help\0"s, "tablo\n", "tablo"},
      {"minicom\0-D\0/dev/ttyUSB0\0"s, "minicom\n", "minicom"},
      {"screen\0/dev/ttyUSB0\0"
       "9600\0"s,
       "screen\n", "screen"},
      {"python3\0script.py\0"s, "python3\n", "python3"},
      {""s, "kworker/0:1\n", "kworker/0:1"},         // a kernel thread: its comm
      {"/bin/\x1b[31mred\0"s, "red\n", "?[31mred"},  // no terminal's escapes told
      {""s, ""s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lnk::program_name_of(c.cmdline, c.comm), c.name);
  }
  EXPECT_EQ(lnk::program_name(::getpid()).substr(0, 11), "tablo_tests");
}

// ----- the record of the program confirmed -----

TEST(lock_names, a_board_is_recorded_by_its_by_id_name_its_real_path_or_its_address) {
  const test::fake_devices devices("lock_keys");
  const std::string node = devices.node("ttyUSB3", 0660);
  const std::string link = devices.by_id("usb-FTDI_FT232R_A1B2-if00-port0", "../../ttyUSB3");
  const std::string other = devices.node("ttyACM0", 0660);
  const std::string real_other = fs::canonical(other).string();
  const struct case_ {
    std::string device, key;
  } cases[] = {
      {node, "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"},
      {link, "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"},
      {devices.dev() + "/serial/../ttyUSB3", "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"},
      {other, real_other},
      {"/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9"},
      {"tcp://Board.Example:07000", "tcp://board.example:7000"},
      {"RFC2217://10.0.0.5:2217", "rfc2217://10.0.0.5:2217"},
      {"tcp://[::1]:7000", "tcp://[::1]:7000"},
      {"tcp://[FE80::1]:7000", "tcp://[fe80::1]:7000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(lnk::board_key(c.device, devices.roots()), c.key);
  }
  const struct file_case {
    std::string key, name;
  } names[] = {
      {"serial/by-id/usb-X_Y-if00", "serial%2Fby-id%2Fusb-X_Y-if00"},
      {"/dev/pts/3", "%2Fdev%2Fpts%2F3"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"a b%c", "a%20b%25c"},
  };
  for (const auto& c : names) EXPECT_EQ(lnk::file_name_of(c.key), c.name) << c.key;
  // A long key keeps within a file name's length, and two long keys that
  // share their start still differ.
  const std::string a = lnk::file_name_of(std::string(300, 'a') + "1");
  const std::string b = lnk::file_name_of(std::string(300, 'a') + "2");
  EXPECT_LE(a.size(), 200u);
  EXPECT_NE(a, b);
}

// A write that ends well records what it sent (up to its first zero byte),
// a read what it took; the record is the board's by its by-id name, found
// whichever name of it is used, and no temporary file is left.
TEST_F(lock, a_write_and_a_read_that_end_well_record_what_the_board_holds) {
  const test::fake_devices devices("lock_record");
  const test::env_var root("TABLO_DEV_ROOT", devices.dev().c_str());
  board_on_pty board;
  const std::string link = devices.by_id("usb-FTDI_FT232R_Q1-if00-port0", board.pty.path);
  on(link);
  bytes held;
  EXPECT_FALSE(lnk::confirmed_program(link, held));
  board.run();
  EXPECT_EQ(lnk::write_exchange(of(std::string("FIRST\0REST", 10))), lnk::ending::done);
  ASSERT_TRUE(lnk::confirmed_program(board.pty.path, held));
  EXPECT_EQ(held, of("FIRST"));
  EXPECT_EQ(records(), std::vector<std::string>{"serial%2Fby-id%2Fusb-FTDI_FT232R_Q1-if00-port0"});

  board.stored = of("ANOTHER PC WROTE THIS");
  bytes got;
  EXPECT_EQ(lnk::read_exchange(got, 100), lnk::ending::done);
  ASSERT_TRUE(lnk::confirmed_program(link, held));
  EXPECT_EQ(held, of("ANOTHER PC WROTE THIS"));
  board.join();
  EXPECT_EQ(records().size(), 1u);
  const std::string file = lnk::records_dir() + "/" + records()[0];
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A record that does not hold its own board's key is no record.
  test::write_file(file, "tablo confirmed program\nserial/by-id/another\nX");
  EXPECT_FALSE(lnk::confirmed_program(link, held));
}

// An exchange that does not end well leaves the record as it was.
TEST_F(lock, an_exchange_that_fails_records_nothing) {
  lnk::ScriptedLine line;
  lnk::set_line(&line);
  port.com1 = "/nonexistent/tablo-lock-board";
  line.reply_after(3, 20, {CC, CC, OK});
  ASSERT_EQ(lnk::write_exchange(of("KEPT")), lnk::ending::done);
  const struct case_ {
    const char* what;
    std::vector<uint8_t> reply;
  } cases[] = {{"no answer", {}}, {"wrong reply", {CC, 0x11}}, {"cut short", {CC, CC, OK, 'A'}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hh = host::Headless();
    line = lnk::ScriptedLine();
    if (!c.reply.empty()) line.reply_after(3, 20, c.reply);
    bytes got;
    EXPECT_NE(lnk::read_exchange(got, 100), lnk::ending::done);
    bytes held;
    ASSERT_TRUE(lnk::confirmed_program(port.com1, held));
    EXPECT_EQ(held, of("KEPT"));
  }
  lnk::set_line(nullptr);
}

// A state directory that cannot be written leaves every exchange done, and
// is told on standard error once in the run.
TEST_F(lock, a_record_that_cannot_be_kept_is_told_once_and_fails_no_exchange) {
  const test::env_var state("XDG_STATE_HOME", "/dev/null/tablo-lock-state");
  lnk::ScriptedLine line;
  lnk::set_line(&line);
  port.com1 = "/nonexistent/tablo-lock-board";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    hh = host::Headless();
    line = lnk::ScriptedLine();
    line.reply_after(3, 20, {CC, CC, OK});
    EXPECT_EQ(lnk::write_exchange(of("P")), lnk::ending::done) << i;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tablo: the program confirmed on the board cannot be recorded in "
            "/dev/null/tablo-lock-state/tablo/boards: Not a directory; send --if-changed will "
            "write it again.\n");
  lnk::set_line(nullptr);
}

}  // namespace
