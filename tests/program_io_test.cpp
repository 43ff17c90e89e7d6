// Saving a program file updates the file the operator opened, whole: links
// followed, names, owner, group and mode kept, every step checked, and what
// the user may not write refused. Real links, modes and owners; the tests run
// as root, and drop to another user in a child where they must.
#include "files/program_io.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using host::file_step;

constexpr uid_t nobody = 65534;  // another user, with a group of the same number

// Longer than the new bytes, so that an overwrite that does not cut the file
// shows its old tail; both hold a zero byte, which a program file keeps.
const std::string old_bytes = "the old program\0, longer than the new one"s;
const std::string new_bytes = "new\0one"s;

host::file_result save(const std::string& path, const std::string& bytes,
                       std::string* kept = nullptr) {
  const std::vector<uint8_t> b(bytes.begin(), bytes.end());
  return files::write_program(path, b, kept);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Every name under the current directory, links not followed.
std::set<std::string> tree() {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator("."))
    names.insert(e.path().lexically_normal().string());
  return names;
}

// Every symbolic link under the current directory: its inode and what it says.
std::set<std::string> links() {
  std::set<std::string> found;
  for (const auto& name : tree()) {
    struct stat l {};
    if (::lstat(name.c_str(), &l) == 0 && S_ISLNK(l.st_mode))
      found.insert(name + " #" + std::to_string(l.st_ino) + " -> " +
                   fs::read_symlink(name).string());
  }
  return found;
}

std::string dir_of(const std::string& name) {
  return fs::path(name).lexically_normal().parent_path().string();
}

// The sync calls of a save as a test watches them through write_hooks.
struct sync_call {
  std::string synced;          // the bytes of the file being synced
  ino_t ino = 0;               // its inode
  std::string target;          // the target's bytes at that moment
  std::set<std::string> made;  // names that were not there before the save
};
struct watch_state {
  std::string target;            // the file the save must reach
  std::set<std::string> before;  // the names before the save
  int fail_at = 0;               // the call that fails with EIO, 1 for the first; 0 for none
  std::vector<sync_call> calls;
};
watch_state watch;

int watching_sync(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  sync_call c{test::read_file("/proc/self/fd/" + std::to_string(fd)),
              st.st_ino,
              test::read_file(watch.target),
              {}};
  for (const auto& name : tree())
    if (!watch.before.contains(name)) c.made.insert(name);
  watch.calls.push_back(c);
  if (static_cast<int>(watch.calls.size()) == watch.fail_at) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

class program_io : public test::InTempDir {
 protected:
  void TearDown() override {
    files::write_hooks = {};
    watch = {};
    InTempDir::TearDown();
  }

  // Makes the file name with the old bytes, its mode and its owner.
  static void make(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    write(name, old_bytes);
    ASSERT_EQ(::chmod(name.c_str(), mode), 0) << name;
    ASSERT_EQ(::chown(name.c_str(), uid, gid), 0) << name;
  }
  static void dir(const std::string& name, uid_t uid = 0) {
    fs::create_directories(name);
    ASSERT_EQ(::chown(name.c_str(), uid, uid), 0) << name;
  }
  static void symlink(const std::string& to, const std::string& name) {
    ASSERT_EQ(::symlink(to.c_str(), name.c_str()), 0) << name;
  }
  static void clear() {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  // Watches the sync calls of the next save, which must reach target.
  static void watch_save(const std::string& target, int fail_at = 0) {
    watch = {target, tree(), fail_at, {}};
    files::write_hooks.sync = watching_sync;
  }
};

// Whatever name leads to it, the file gets the new bytes whole; it is
// replaced by a rename when it is the user's own and has one name, else
// written in place. Its mode, owner, group and names stay either way, links
// stay links, and nothing is left beside it.
TEST_F(program_io, a_save_reaches_the_file_behind_the_name_and_keeps_what_it_is) {
  const std::string here = fs::current_path().string();
  struct case_ {
    const char* what;
    std::function<void()> make;
    const char* save_as;
    const char* target;               // the file the new bytes must reach
    std::vector<const char*> others;  // other names that must show them
    bool in_place;                    // the target's inode stays
  } cases[] = {
      {"a file of one name, the user's, in another's group",
       [] { make("P.$$$", 0640, 0, nobody); },
       "P.$$$",
       "P.$$$",
       {},
       false},
      {"a file of two names",
       [] {
         make("P.$$$", 0600);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
       },
       "P.$$$",
       "P.$$$",
       {"Q.$$$"},
       true},
      {"another user's file",
       [] { make("P.$$$", 0604, nobody, nobody); },
       "P.$$$",
       "P.$$$",
       {},
       true},
      {"a link into another directory",
       [] {
         dir("sub");
         make("sub/T.$$$", 0640, 0, nobody);
         symlink("sub/T.$$$", "L.$$$");
       },
       "L.$$$",
       "sub/T.$$$",
       {"L.$$$"},
       false},
      {"a relative link to an absolute link",
       [&here] {
         dir("a");
         dir("b");
         dir("c");
         make("c/T.$$$", 0640, 0, nobody);
         symlink(here + "/c/T.$$$", "b/L2");
         // Read from the link's own directory; from the current one it
         // would name a file outside the test's directory.
         symlink("../b/L2", "a/L1.$$$");
       },
       "a/L1.$$$",
       "c/T.$$$",
       {"a/L1.$$$", "b/L2"},
       false},
      {"a link to a file of two names",
       [] {
         dir("sub");
         make("sub/T.$$$", 0600);
         ASSERT_EQ(::link("sub/T.$$$", "sub/U.$$$"), 0);
         symlink("sub/T.$$$", "L.$$$");
       },
       "L.$$$",
       "sub/T.$$$",
       {"sub/U.$$$", "L.$$$"},
       true},
      {"a link to another user's file",
       [] {
         dir("sub");
         make("sub/T.$$$", 0604, nobody, nobody);
         symlink("sub/T.$$$", "L.$$$");
       },
       "L.$$$",
       "sub/T.$$$",
       {"L.$$$"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    const struct stat before = stat_of(c.target);
    const std::set<std::string> links_before = links();
    watch_save(c.target);

    ASSERT_TRUE(save(c.save_as, new_bytes));

    EXPECT_EQ(read(c.target), new_bytes);
    for (const char* name : c.others) EXPECT_EQ(read(name), new_bytes) << name;
    const struct stat after = stat_of(c.target);
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(links(), links_before);
    EXPECT_EQ(tree(), watch.before);

    // The new bytes reach the disk in a temporary file in the target's own
    // directory before the target changes; in place, the target is synced
    // after them.
    ASSERT_EQ(watch.calls.size(), c.in_place ? 2u : 1u);
    const sync_call& first = watch.calls[0];
    EXPECT_EQ(first.synced, new_bytes);
    EXPECT_EQ(first.target, old_bytes);
    ASSERT_EQ(first.made.size(), 1u);
    EXPECT_EQ(dir_of(*first.made.begin()), dir_of(c.target));
    if (c.in_place) {
      EXPECT_EQ(watch.calls[1].ino, before.st_ino);
      EXPECT_EQ(watch.calls[1].target, new_bytes);
    }
  }
}

// A sync that fails fails the save with its errno. Before the target is
// touched, the old file stays and nothing is left; when the target's own
// sync fails in place, the temporary file holding all the new bytes is kept
// and named.
TEST_F(program_io, a_failed_sync_fails_the_save_and_leaves_the_old_file_or_a_whole_copy) {
  struct case_ {
    const char* what;
    std::function<void()> make;
    int fail_at;  // the sync call that fails
    bool kept;    // a temporary file is kept
  } cases[] = {
      {"a new file", [] {}, 1, false},
      {"a file replaced by a rename", [] { make("P.$$$", 0640); }, 1, false},
      {"a file written in place, its temporary file",
       [] {
         make("P.$$$", 0640);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
       },
       1, false},
      {"a file written in place, the file itself",
       [] {
         make("P.$$$", 0640);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
       },
       2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    const bool existed = fs::exists("P.$$$");
    watch_save("P.$$$", c.fail_at);
    std::string kept = "stale";

    const host::file_result r = save("P.$$$", new_bytes, &kept);

    EXPECT_EQ(r.failed, file_step::sync);
    EXPECT_EQ(r.err, EIO);
    EXPECT_EQ(watch.calls.size(), static_cast<size_t>(c.fail_at));
    if (c.kept) {
      std::set<std::string> want = watch.before;
      want.insert(fs::path(kept).lexically_normal().string());
      EXPECT_EQ(tree(), want);
      EXPECT_EQ(read(kept), new_bytes);
      EXPECT_EQ(dir_of(kept), dir_of("P.$$$"));
    } else {
      EXPECT_EQ(kept, "");
      EXPECT_EQ(tree(), watch.before);
      EXPECT_EQ(fs::exists("P.$$$"), existed);
      if (existed) {
        EXPECT_EQ(read("P.$$$"), old_bytes);
      }
    }
  }
}

// A new file gets 0644 (rw-r--r--) whatever the umask: these umasks would make a
// file created with 0666 rw-rw-rw-, rw------- and rw-r-----.
TEST_F(program_io, a_new_file_gets_0644_whatever_the_umask) {
  for (const mode_t mask : {0000, 0077, 0027}) {
    SCOPED_TRACE(mask);
    clear();
    const mode_t old_mask = ::umask(mask);
    const host::file_result r = save("N.$$$", new_bytes);
    ::umask(old_mask);
    ASSERT_TRUE(r);
    EXPECT_EQ(read("N.$$$"), new_bytes);
    const struct stat st = stat_of("N.$$$");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(tree(), (std::set<std::string>{"N.$$$"}));
  }
}

// What is no file to save over is refused, even for root, and nothing
// changes: no link replaced, no file made.
TEST_F(program_io, a_name_that_leads_to_no_file_to_overwrite_is_refused) {
  struct case_ {
    const char* what;
    std::function<void()> make;
    file_step failed;
    int err;
    std::string reason;
  } cases[] = {
      {"a link to no file", [] { symlink("sub/T.$$$", "L.$$$"); }, file_step::dangling_link, ENOENT,
       "is a link to a missing file"},
      {"a link to a directory",
       [] {
         dir("sub");
         symlink("sub", "L.$$$");
       },
       file_step::rename, EISDIR, std::strerror(EISDIR)},
      {"a loop of links",
       [] {
         symlink("M.$$$", "L.$$$");
         symlink("L.$$$", "M.$$$");
       },
       file_step::open, ELOOP, std::strerror(ELOOP)},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("L.$$$", 0644), 0); }, file_step::not_regular, 0,
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    const std::set<std::string> names = tree(), links_before = links();
    const host::file_result r = save("L.$$$", new_bytes);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(host::reason(r), c.reason);
    EXPECT_EQ(tree(), names);
    EXPECT_EQ(links(), links_before);
  }
}

// A new program file is made whole or not at all, and never over any name
// that stands there: a file, a link to one or to nothing, a directory, a
// FIFO. Whatever stood there stays as it was, and no temporary file is left.
TEST_F(program_io, a_new_file_is_made_only_where_no_name_stands) {
  const std::vector<uint8_t> b(new_bytes.begin(), new_bytes.end());
  {
    const mode_t old_mask = ::umask(0077);
    const host::file_result r = files::create_program("N.$$$", b);
    ::umask(old_mask);
    ASSERT_TRUE(r) << host::reason(r);
    EXPECT_EQ(read("N.$$$"), new_bytes);
    EXPECT_EQ(stat_of("N.$$$").st_mode & 07777, 0644u);
    EXPECT_EQ(tree(), (std::set<std::string>{"N.$$$"}));
  }
  struct case_ {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a file", [] { make("L.$$$", 0644); }},
      {"a file the user may not write", [] { make("L.$$$", 0444); }},
      {"a link to a file",
       [] {
         make("T.$$$", 0644);
         symlink("T.$$$", "L.$$$");
       }},
      {"a link to no file", [] { symlink("sub/T.$$$", "L.$$$"); }},
      {"a directory", [] { dir("L.$$$"); }},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("L.$$$", 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    const std::set<std::string> names = tree(), links_before = links();
    const std::string target = fs::exists("T.$$$") ? read("T.$$$") : "";
    const host::file_result r = files::create_program("L.$$$", b);
    EXPECT_EQ(r.failed, file_step::exists);
    EXPECT_EQ(r.err, EEXIST);
    EXPECT_EQ(host::reason(r), "exists already");
    EXPECT_EQ(tree(), names);
    EXPECT_EQ(links(), links_before);
    if (!target.empty()) {
      EXPECT_EQ(read("T.$$$"), target);
    }
  }
  // A directory that is not there, and a failed sync: nothing is made.
  clear();
  EXPECT_EQ(files::create_program("no/N.$$$", b).failed, file_step::create);
  watch_save("N.$$$", 1);
  EXPECT_EQ(files::create_program("N.$$$", b).failed, file_step::sync);
  EXPECT_EQ(tree(), std::set<std::string>{});
}

// Another user saves in a child that has become that user. A file the user
// may not write, or one in a directory the user may not write, is refused
// and stays as it was; a file in a group the user is not in is written in
// place, which keeps the group.
TEST_F(program_io, another_user_may_save_only_what_they_may_write) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  struct case_ {
    const char* what;
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    file_step failed;
    int err;
    bool in_place;  // saved, and its inode stays (for a file saved)
  } cases[] = {
      {"a read-only file", "home/ro.$$$", 0444, nobody, nobody, file_step::not_writable, EACCES,
       false},
      {"a link to a read-only file", "home/link.$$$", 0, 0, 0, file_step::not_writable, EACCES,
       false},
      {"the user's file in a directory of root's", "locked/mine.$$$", 0644, nobody, nobody,
       file_step::create, EACCES, false},
      {"root's writable file in a directory of root's", "locked/root.$$$", 0666, 0, 0,
       file_step::create, EACCES, false},
      {"the user's file in root's group", "home/group.$$$", 0660, nobody, 0, file_step::none, 0,
       true},
      {"the user's own file", "home/own.$$$", 0640, nobody, nobody, file_step::none, 0, false},
  };
  dir("home", nobody);
  dir("locked");
  for (const auto& c : cases)
    if (c.mode != 0) make(c.name, c.mode, c.uid, c.gid);
  symlink("ro.$$$", "home/link.$$$");
  std::vector<struct stat> before;
  for (const auto& c : cases) before.push_back(stat_of(c.name));
  const std::set<std::string> names = tree();

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports each result through the pipe and never returns
    // into the test runner.
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    for (const auto& c : cases) {
      const host::file_result r = save(c.name, new_bytes);
      if (::write(pipe_fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::vector<host::file_result> results(std::size(cases));
  const size_t want = sizeof(host::file_result) * results.size();
  auto* into = reinterpret_cast<char*>(results.data());
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(pipe_fds[0], into + got, want - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_EQ(got, want);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const case_& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(results[i].failed, c.failed);
    EXPECT_EQ(results[i].err, c.err);
    const struct stat after = stat_of(c.name);
    EXPECT_EQ(after.st_mode, before[i].st_mode);
    EXPECT_EQ(after.st_uid, before[i].st_uid);
    EXPECT_EQ(after.st_gid, before[i].st_gid);
    if (c.failed == file_step::none) {
      EXPECT_EQ(read(c.name), new_bytes);
      EXPECT_EQ(after.st_ino == before[i].st_ino, c.in_place);
    } else {
      EXPECT_EQ(read(c.name), old_bytes);
      EXPECT_EQ(after.st_ino, before[i].st_ino);
    }
  }
  EXPECT_EQ(tree(), names);
}

}  // namespace
