// What the tests of saves share: a state directory of the tests' own, so
// that no test reads or writes the state directory of the user who runs the
// suite, and a run of a test's body as a user who may write only what the
// modes give them.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>

namespace test {

constexpr uid_t nobody = 65534;  // another user, with a group of the same number

// $XDG_STATE_HOME for the whole run of the test binary: a directory of its
// own in the temporary directory, removed at the end. The program's state
// directory is then $XDG_STATE_HOME/tablo.
class state_home {
 public:
  state_home() : pid_(::getpid()) {
    std::error_code ec;
    dir_ = std::filesystem::temp_directory_path(ec) / ("tablo_state_" + std::to_string(pid_));
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  }
  ~state_home() {
    std::error_code ec;
    if (::getpid() == pid_) std::filesystem::remove_all(dir_, ec);
  }
  state_home(const state_home&) = delete;
  state_home& operator=(const state_home&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t pid_;
  std::filesystem::path dir_;
};
inline const state_home states;

// The user a test's body runs as under as_plain_user, and their group.
inline uid_t plain_uid() { return ::geteuid() == 0 ? nobody : ::geteuid(); }
inline gid_t plain_gid() { return ::geteuid() == 0 ? nobody : ::getegid(); }

// Runs body as a user who may write only what the modes give them: the
// user who runs the tests, or under root, who may write anything, the user
// nobody in a child process, with a state directory of nobody's. The
// body's failures are the test's.
inline void as_plain_user(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const std::filesystem::path home = states.dir() / "nobody";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
  std::cout.flush();
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child tells its failures on the output it shares and by its
    // status; it never returns into the test runner.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    ::setenv("XDG_STATE_HOME", home.c_str(), 1);
    try {
      body();
    } catch (...) {
      ADD_FAILURE() << "the body ended by an exception";
    }
    std::cout.flush();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove_all(home);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the body failed as user " << nobody << " (status " << status << ")";
}

}  // namespace test
