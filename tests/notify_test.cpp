// The service manager's notifications: each state a datagram on the socket
// $NOTIFY_SOCKET names (a path or an abstract name), received here by a
// socket of the test's own; nothing and no crash without one; the
// watchdog's interval from $WATCHDOG_USEC and $WATCHDOG_PID.
#include "service/notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "files.h"
#include "host/file_io.h"

namespace {

// A datagram socket of the test's own for the manager's side: bound at a
// path in a fresh directory, or at an abstract name; its name is what
// $NOTIFY_SOCKET holds while it lives.
class receiver {
 public:
  enum class kind { path, abstract };

  explicit receiver(kind k, int type = SOCK_DGRAM) {
    fd_.reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd_) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len = 0;
    static int made = 0;
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(++made);
    if (k == kind::path) {
      std::string dir = ::testing::TempDir() + "tablo_notify_XXXXXX";
      if (!::mkdtemp(dir.data())) return;
      dir_ = dir;
      name_ = dir + "/notify";
      if (name_.size() >= sizeof addr.sun_path) return;
      std::memcpy(addr.sun_path, name_.data(), name_.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
    } else {
      // Exactly the name's bytes after the leading NUL, as the manager
      // binds it: a sender that adds a NUL names another socket.
      const std::string abstract = "tablo_notify_test_" + tag;
      name_ = "@" + abstract;
      std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    }
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      ADD_FAILURE() << "bind " << name_ << ": " << std::strerror(errno);
      fd_.reset();
    }
    if (type == SOCK_STREAM && fd_ && ::listen(fd_.get(), 1) != 0) fd_.reset();
  }
  ~receiver() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  receiver(const receiver&) = delete;
  receiver& operator=(const receiver&) = delete;

  bool ok() const { return static_cast<bool>(fd_); }
  const std::string& name() const { return name_; }

  // The next datagram waiting, or nothing: a datagram sent to a local
  // socket is queued before the send returns, so there is no waiting.
  std::optional<std::string> take() {
    char buf[4096];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  host::unique_fd fd_;
  std::string dir_, name_;
};

// The lowest free descriptor: it rises when a call leaves one open.
int lowest_free_fd() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST(notify, each_state_is_one_datagram_on_a_path_or_an_abstract_socket) {
  const char* states[] = {
      "READY=1",
      "RELOADING=1",
      "STOPPING=1",
      "WATCHDOG=1",
      "STATUS=3 boards, next change at 18:00",
      "READY=1\nSTATUS=табло: 2 boards",  // several joined, and UTF-8 kept byte for byte
  };
  for (receiver::kind k : {receiver::kind::path, receiver::kind::abstract}) {
    receiver r(k);
    ASSERT_TRUE(r.ok());
    SCOPED_TRACE("NOTIFY_SOCKET=" + r.name());
    test::env_var socket("NOTIFY_SOCKET", r.name().c_str());
    for (const char* state : states) {
      SCOPED_TRACE(state);
      EXPECT_TRUE(service::notify(state));
      EXPECT_EQ(r.take(), std::optional<std::string>(state));
    }
    EXPECT_EQ(r.take(), std::nullopt) << "one datagram per state and no more";
    // An empty state tells nothing.
    EXPECT_FALSE(service::notify(""));
    EXPECT_EQ(r.take(), std::nullopt);
  }
}

TEST(notify, without_a_socket_to_reach_it_is_false_and_sends_nothing) {
  receiver listening(receiver::kind::path);  // a socket that is not a datagram socket…
  receiver stream(receiver::kind::path, SOCK_STREAM);
  ASSERT_TRUE(listening.ok());
  ASSERT_TRUE(stream.ok());
  std::string dir = listening.name().substr(0, listening.name().rfind('/'));
  const std::string regular = dir + "/plain";
  ASSERT_TRUE(test::write_file(regular, "READY=1"));
  struct case_ {
    const char* what;
    std::optional<std::string> value;  // nothing: unset
  } cases[] = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"a relative path", "run/notify"},
      {"'@' alone", "@"},
      {"'/' alone", "/"},
      {"a path that names nothing", dir + "/none"},
      {"a directory", dir},
      {"a regular file", regular},
      {"a stream socket", stream.name()},
      {"a path longer than an address holds", "/" + std::string(200, 'n')},
      {"an abstract name longer than an address holds", "@" + std::string(200, 'n')},
      {"an abstract name nobody bound", "@tablo_notify_test_nobody_" + std::to_string(getpid())},
  };
  const int free_fd = lowest_free_fd();
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    test::env_var socket("NOTIFY_SOCKET", c.value ? c.value->c_str() : nullptr);
    EXPECT_FALSE(service::notify("READY=1"));
    EXPECT_FALSE(service::notify("WATCHDOG=1"));
  }
  EXPECT_EQ(lowest_free_fd(), free_fd) << "a descriptor left open";
  EXPECT_EQ(listening.take(), std::nullopt);
  EXPECT_EQ(test::read_file(regular), "READY=1");
}

TEST(notify, sends_leave_no_descriptor_open) {
  receiver r(receiver::kind::abstract);
  ASSERT_TRUE(r.ok());
  test::env_var socket("NOTIFY_SOCKET", r.name().c_str());
  const int free_fd = lowest_free_fd();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(service::notify("WATCHDOG=1"));
    ASSERT_EQ(r.take(), std::optional<std::string>("WATCHDOG=1"));
  }
  EXPECT_EQ(lowest_free_fd(), free_fd);
}

TEST(notify, watchdog_interval_counts_only_for_this_process_and_well_formed) {
  const std::string self = std::to_string(getpid());
  const std::string other = std::to_string(getpid() == 1 ? 2 : 1);
  struct case_ {
    const char* usec;  // nullptr: unset
    const char* pid;   // nullptr: unset
    int64_t want;
  } cases[] = {
      {nullptr, nullptr, 0},
      {nullptr, self.c_str(), 0},
      {"60000000", nullptr, 60000000},
      {"60000000", self.c_str(), 60000000},
      {"1", nullptr, 1},
      {"9223372036854775807", nullptr, INT64_MAX},
      {"60000000", other.c_str(), 0},  // the manager watches another process
      {"60000000", "", 0},
      {"60000000", "12x", 0},
      {"60000000", "-1", 0},
      {"0", nullptr, 0},
      {"", nullptr, 0},
      {"60s", nullptr, 0},
      {" 60000000", nullptr, 0},
      {"-60000000", nullptr, 0},
      {"+60000000", nullptr, 0},
      {"0x3938700", nullptr, 0},
      {"9223372036854775808", nullptr, 0},   // beyond int64_t
      {"18446744073709551616", nullptr, 0},  // beyond uint64_t
      {"99999999999999999999999", nullptr, 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string("WATCHDOG_USEC=") + (c.usec ? c.usec : "(unset)") +
                 " WATCHDOG_PID=" + (c.pid ? c.pid : "(unset)"));
    test::env_var usec("WATCHDOG_USEC", c.usec);
    test::env_var pid("WATCHDOG_PID", c.pid);
    EXPECT_EQ(service::watchdog_usec(), c.want);
  }
}

}  // namespace
