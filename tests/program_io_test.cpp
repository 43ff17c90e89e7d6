// Saving a program file updates the file the operator opened, whole: links
// followed (but not another user's in a shared directory), names, owner,
// group and mode kept, every step checked, a kill at any step leaving the
// old program, the new one, or a copy the next start tells of, and what the
// user may not write refused. Real links, modes and owners; what needs
// another owner needs root, and drops to another user in a child where it
// must.
#include "files/core/program_io.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "files/core/state_dir.h"
#include "files/core/temp_file.h"
#include "fixture.h"
#include "saves.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using host::file_step;
using test::nobody;

// Longer than the new bytes, so that an overwrite that does not cut the file
// shows its old tail; both hold a zero byte, which a program file keeps.
const std::string old_bytes = "the old program\0, longer than the new one"s;
const std::string new_bytes = "new\0one"s;

bool root() { return ::geteuid() == 0; }

host::file_result save(const std::string& path, const std::string& bytes,
                       files::write_note* note = nullptr) {
  const std::vector<uint8_t> b(bytes.begin(), bytes.end());
  return files::write_program(path, b, note);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Every name under dir, links not followed.
std::set<std::string> tree(const std::string& dir = ".") {
  std::set<std::string> names;
  std::error_code ec;
  for (auto e = fs::recursive_directory_iterator(dir, ec); !ec && e != fs::end(e); e.increment(ec))
    names.insert(e->path().lexically_normal().string());
  return names;
}

// The files of the state directory by name, with their bytes.
std::map<std::string, std::string> state_files() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto e = fs::directory_iterator(files::state_dir(), ec); !ec && e != fs::end(e);
       e.increment(ec))
    files[e->path().filename().string()] = test::read_file(e->path().string());
  return files;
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

std::string absolute(const std::string& name) { return fs::weakly_canonical(name).string(); }

// The sync calls of a save as a test watches them through write_hooks.
struct sync_call {
  bool dir = false;                          // a directory's names were synced
  std::string synced;                        // else the bytes of the file being synced
  ino_t ino = 0;                             // its inode
  std::string target;                        // the target's bytes at that moment
  std::set<std::string> made;                // names under "." that were not there before the save
  std::map<std::string, std::string> state;  // the state directory's files
  bool locked = false;                       // another may not lock the file synced
};
struct watch_state {
  std::string target;                             // the file the save must reach
  std::set<std::string> before;                   // the names before the save
  std::function<bool(const sync_call&)> fail_if;  // the call that fails with EIO; none when empty
  std::vector<sync_call> calls;
};
watch_state watch;

int watching_sync(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  sync_call c;
  c.dir = S_ISDIR(st.st_mode);
  c.ino = st.st_ino;
  c.target = test::read_file(watch.target);
  c.state = state_files();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!c.dir) {
    c.synced = test::read_file(self);
    host::unique_fd other(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    c.locked = other && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }
  for (const auto& name : tree())
    if (!watch.before.contains(name)) c.made.insert(name);
  watch.calls.push_back(c);
  if (watch.fail_if && watch.fail_if(c)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

class program_io : public test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    fs::remove_all(files::state_dir());
  }
  void TearDown() override {
    files::write_hooks = {};
    watch = {};
    fs::remove_all(files::state_dir());
    InTempDir::TearDown();
  }

  // Makes the file name with the old bytes, its mode and its owner (the
  // user's own unless said).
  static void make(const std::string& name, mode_t mode, uid_t uid = ::geteuid(),
                   gid_t gid = ::getegid()) {
    write(name, old_bytes);
    ASSERT_EQ(::chmod(name.c_str(), mode), 0) << name;
    ASSERT_EQ(::chown(name.c_str(), uid, gid), 0) << name;
  }
  static void dir(const std::string& name, uid_t uid = ::geteuid()) {
    fs::create_directories(name);
    ASSERT_EQ(::chown(name.c_str(), uid, uid == ::geteuid() ? ::getegid() : uid), 0) << name;
  }
  static void symlink(const std::string& to, const std::string& name) {
    ASSERT_EQ(::symlink(to.c_str(), name.c_str()), 0) << name;
  }
  static void clear() {
    for (const auto& e : fs::directory_iterator(".")) {
      ::chmod(e.path().c_str(), 0700);  // a directory made read-only
      fs::remove_all(e.path());
    }
    fs::remove_all(files::state_dir());
  }
  // Watches the sync calls of the next save, which must reach target.
  static void watch_save(const std::string& target,
                         std::function<bool(const sync_call&)> fail_if = {}) {
    watch = {target, tree(), std::move(fail_if), {}};
    files::write_hooks.sync = watching_sync;
  }

  struct save_case {
    const char* what;
    std::function<void()> make;
    const char* save_as;
    const char* target;               // the file the new bytes must reach
    std::vector<const char*> others;  // other names that must show them
    bool in_place;                    // the target's inode stays
  };

  // Whatever name leads to it, the file gets the new bytes whole, and its
  // mode, owner, group and names stay; links stay links, and nothing is left
  // beside it or in the state directory. The new bytes reach the disk before
  // the target changes: for a rename in a temporary file of the saves' own
  // beside it, locked while it is written; in place in a locked copy in the
  // state directory, with a record that names the target, both there while
  // the target is written.
  static void check_saves(std::span<const save_case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      clear();
      c.make();
      const struct stat before = stat_of(c.target);
      const std::set<std::string> links_before = links();
      const std::string whole_name = absolute(c.target);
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
      EXPECT_EQ(state_files().size(), 0u);

      ASSERT_FALSE(watch.calls.empty());
      const sync_call& first = watch.calls[0];
      EXPECT_EQ(first.synced, new_bytes);
      EXPECT_EQ(first.target, old_bytes);
      EXPECT_TRUE(first.locked);
      if (!c.in_place) {
        ASSERT_EQ(first.made.size(), 1u);
        const fs::path made = *first.made.begin();
        EXPECT_EQ(made.parent_path().string(), dir_of(c.target));
        EXPECT_TRUE(files::is_temp_name(made.filename().string())) << made;
        EXPECT_TRUE(first.state.empty());
        continue;
      }
      EXPECT_TRUE(first.made.empty());
      const auto own = std::find_if(watch.calls.begin(), watch.calls.end(),
                                    [&](const sync_call& s) { return s.ino == before.st_ino; });
      ASSERT_NE(own, watch.calls.end());
      EXPECT_EQ(own->target, new_bytes);
      ASSERT_EQ(own->state.size(), 2u);
      const std::string copy = own->state.begin()->first;  // "P-saving-TAG.$$$" sorts first
      const std::string stem = fs::path(c.target).stem().string() + "-saving-";
      EXPECT_TRUE(copy.starts_with(stem) && copy.ends_with(".$$$")) << copy;
      EXPECT_EQ(own->state.begin()->second, new_bytes);
      EXPECT_EQ(own->state.rbegin()->first, files::record_name(copy));
      EXPECT_EQ(own->state.rbegin()->second, whole_name + "\n");
    }
  }
};

TEST_F(program_io, a_save_reaches_the_file_behind_the_name_and_keeps_what_it_is) {
  const std::string here = fs::current_path().string();
  const save_case cases[] = {
      {"a file of one name", [] { make("P.$$$", 0640); }, "P.$$$", "P.$$$", {}, false},
      {"a file of two names",
       [] {
         make("P.$$$", 0600);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
       },
       "P.$$$",
       "P.$$$",
       {"Q.$$$"},
       true},
      {"a link into another directory",
       [] {
         dir("sub");
         make("sub/T.$$$", 0640);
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
         make("c/T.$$$", 0640);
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
      {"a directory of links on the way",
       [&here] {
         dir("real");
         make("real/T.$$$", 0644);
         symlink(here + "/real", "via");
       },
       "via/T.$$$",
       "real/T.$$$",
       {"via/T.$$$"},
       false},
  };
  check_saves(cases);
}

// Files of other owners and groups: only root can make them.
TEST_F(program_io, another_owner_and_group_are_kept) {
  if (!root()) GTEST_SKIP() << "needs root to give files to another user";
  const save_case cases[] = {
      {"a file of one name, the user's, in another's group",
       [] { make("P.$$$", 0640, 0, nobody); },
       "P.$$$",
       "P.$$$",
       {},
       false},
      {"another user's file",
       [] { make("P.$$$", 0604, nobody, nobody); },
       "P.$$$",
       "P.$$$",
       {},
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
  check_saves(cases);
}

// A sync that fails fails the save with its errno. Before the target is
// touched, the old file stays and nothing is left; when the target's own
// sync fails in place, the copy holding all the new bytes is kept in the
// state directory with its record, named, and told at the next start.
TEST_F(program_io, a_failed_sync_fails_the_save_and_leaves_the_old_file_or_a_whole_copy) {
  auto one_name = [] { make("P.$$$", 0640); };
  auto two_names = [] {
    make("P.$$$", 0640);
    ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
  };
  auto bytes_of_new = [](const sync_call& s) { return !s.dir && s.synced == new_bytes; };
  struct case_ {
    const char* what;
    std::function<void()> make;
    std::function<bool(const sync_call&)> fail_if;
    const char* after;  // what P.$$$ holds afterwards: "old", "new" or "none"
    bool kept;          // a copy is kept
    bool in_state_dir;  // the failure is the state directory's
  } cases[] = {
      {"a new file, its bytes", [] {}, bytes_of_new, "none", false, false},
      {"a file replaced by a rename, its bytes", one_name, bytes_of_new, "old", false, false},
      // The rename is done: the file is whole, but its name may not outlive
      // a crash of the machine.
      {"a file replaced by a rename, its directory", one_name,
       [](const sync_call& s) { return s.dir; }, "new", false, false},
      {"a file written in place, its copy", two_names,
       [](const sync_call& s) { return !s.dir && s.synced == new_bytes && s.target == old_bytes; },
       "old", false, true},
      {"a file written in place, its record", two_names,
       [](const sync_call& s) { return !s.dir && s.synced.ends_with("/P.$$$\n"); }, "old", false,
       true},
      {"a file written in place, the state directory", two_names,
       [](const sync_call& s) { return s.dir; }, "old", false, true},
      {"a file written in place, the file itself", two_names,
       [](const sync_call& s) { return !s.dir && s.target == s.synced && s.synced == new_bytes; },
       "new", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    watch_save("P.$$$", c.fail_if);
    files::write_note note{"stale", "stale"};

    const host::file_result r = save("P.$$$", new_bytes, &note);

    EXPECT_EQ(r.failed, file_step::sync);
    EXPECT_EQ(r.err, EIO);
    EXPECT_EQ(note.state_dir.empty(), !c.in_state_dir) << note.state_dir;
    EXPECT_EQ(tree(), watch.before);
    const std::string after = c.after;
    EXPECT_EQ(fs::exists("P.$$$"), after != "none");
    if (after != "none") {
      EXPECT_EQ(read("P.$$$"), after == "old" ? old_bytes : new_bytes);
    }
    if (c.kept) {
      EXPECT_EQ(read(note.kept), new_bytes);
      EXPECT_EQ(dir_of(note.kept), files::state_dir());
      EXPECT_EQ(state_files().size(), 2u);
      // The file holds the copy's bytes, so the next start takes the save
      // for finished and clears the copy away without a word.
      EXPECT_EQ(files::unfinished_saves(), std::vector<std::string>{});
      EXPECT_EQ(state_files().size(), 0u);
    } else {
      EXPECT_EQ(note.kept, "");
      EXPECT_EQ(state_files().size(), 0u);
    }
  }
}

int failing_truncate(int, off_t) {
  errno = EIO;
  return -1;
}

// An overwrite in place that fails part way leaves the file torn; the copy
// that holds the whole new program stays, is named, and is told at every
// start until it goes.
TEST_F(program_io, a_torn_overwrite_keeps_a_whole_copy_and_tells_of_it) {
  make("P.$$$", 0640);
  ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
  const std::set<std::string> names = tree();
  files::write_hooks.truncate = failing_truncate;
  files::write_note note;

  const host::file_result r = save("P.$$$", new_bytes, &note);

  EXPECT_EQ(r.failed, file_step::write);
  EXPECT_EQ(r.err, EIO);
  EXPECT_EQ(read("Q.$$$"), new_bytes + old_bytes.substr(new_bytes.size()));
  EXPECT_EQ(tree(), names);
  EXPECT_EQ(dir_of(note.kept), files::state_dir());
  EXPECT_EQ(read(note.kept), new_bytes);
  const std::vector<std::string> told = {"tablo: the save of " + absolute("P.$$$") +
                                         " did not finish; the whole new program is kept in " +
                                         note.kept + "."};
  EXPECT_EQ(files::unfinished_saves(), told);
  EXPECT_EQ(files::unfinished_saves(), told);
}

// The hooks of a child that ends itself by SIGKILL at the n-th system call
// of the writers that it makes, as a kill from outside could end it there;
// a write at that call writes half its bytes first.
namespace killer {
int at = 0, calls = 0;
void step() {
  if (++calls == at) ::raise(SIGKILL);
}
int sync(int fd) {
  step();
  return ::fsync(fd);
}
ssize_t write(int fd, const void* buf, size_t n) {
  if (calls + 1 == at && n > 1 && ::write(fd, buf, n / 2) < 0) ::_exit(3);
  step();
  return ::write(fd, buf, n);
}
int truncate(int fd, off_t n) {
  step();
  return ::ftruncate(fd, n);
}
int rename(int from_dir, const char* from, int to_dir, const char* to) {
  step();
  return ::renameat(from_dir, from, to_dir, to);
}
int unlink(int dir, const char* name, int flags) {
  step();
  return ::unlinkat(dir, name, flags);
}
}  // namespace killer

// A kill at every step of a save in turn: afterwards every name of the file
// holds the old program or the new one, or else the new one is whole in a
// copy that unfinished_saves tells of, naming the file. A later save then
// goes through and takes away everything the killed one left, and the copy
// of a save that has finished after all is removed without a word.
TEST_F(program_io, a_kill_at_any_step_leaves_the_old_program_the_new_one_or_a_told_copy) {
  struct case_ {
    const char* what;
    std::function<void()> make;
    std::vector<const char*> names;  // every name of the file
    bool in_place;
  };
  std::vector<case_> cases = {
      {"a file of one name, replaced", [] { make("P.$$$", 0644); }, {"P.$$$"}, false},
      {"a file of two names, in place",
       [] {
         make("P.$$$", 0644);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
       },
       {"P.$$$", "Q.$$$"},
       true},
  };
  if (root())
    cases.push_back({"another user's file, in place",
                     [] { make("P.$$$", 0666, nobody, nobody); },
                     {"P.$$$"},
                     true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int torn = 0;  // kills that left a name with neither program
    for (int n = 1;; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      ASSERT_LT(n, 100) << "a save that never ends";
      clear();
      c.make();
      const std::set<std::string> names = tree();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        killer::at = n;
        files::write_hooks = {killer::sync, killer::write, killer::truncate, killer::rename,
                              killer::unlink};
        ::_exit(save("P.$$$", new_bytes) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        // The save ran to its end before the n-th call.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const char* name : c.names) EXPECT_EQ(read(name), new_bytes) << name;
        EXPECT_EQ(tree(), names);
        EXPECT_EQ(state_files().size(), 0u);
        EXPECT_EQ(torn > 0, c.in_place) << torn << " kills tore the file";
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      bool whole = true;
      for (const char* name : c.names) {
        const std::string now = read(name);
        whole = whole && (now == old_bytes || now == new_bytes);
      }
      const std::vector<std::string> told = files::unfinished_saves();
      if (!whole) {
        ++torn;
        ASSERT_EQ(told.size(), 1u);
      }
      ASSERT_LE(told.size(), 1u);
      for (const std::string& line : told) {
        const std::string start = "tablo: the save of " + absolute("P.$$$") +
                                  " did not finish; the whole new program is kept in ";
        ASSERT_TRUE(line.starts_with(start) && line.ends_with(".")) << line;
        const std::string copy = line.substr(start.size(), line.size() - start.size() - 1);
        EXPECT_EQ(dir_of(copy), files::state_dir());
        EXPECT_EQ(read(copy), new_bytes);
      }

      ASSERT_TRUE(save("P.$$$", new_bytes));
      EXPECT_EQ(files::unfinished_saves(), std::vector<std::string>{});
      EXPECT_EQ(tree(), names);
      EXPECT_EQ(state_files().size(), 0u);
    }
  }
}

// A save's temporary files have a name of their own; a save removes those
// that no live save holds locked (a killed save's), in the directory it
// makes its own in, and nothing else: not a live save's, not a user's file
// of any other name, and not what only looks like one.
TEST_F(program_io, a_save_removes_only_the_temporary_files_no_save_holds) {
  struct case_ {
    const char* what;
    std::function<void(const std::string& dir)> make;  // makes a file in dir
    bool removed;
  };
  std::vector<case_> cases = {
      {"a killed save's", [](const std::string& d) { write(d + "/.tablo-save-Ab3dE9", "x"); },
       true},
      {"a name one letter short",
       [](const std::string& d) { write(d + "/.tablo-save-Ab3dE", "x"); }, false},
      {"a name one letter long",
       [](const std::string& d) { write(d + "/.tablo-save-Ab3dE9x", "x"); }, false},
      {"a name without the dot", [](const std::string& d) { write(d + "/tablo-save-Ab3dE9", "x"); },
       false},
      {"a name with a character of no name",
       [](const std::string& d) { write(d + "/.tablo-save-Ab3d-9", "x"); }, false},
      {"a directory", [](const std::string& d) { fs::create_directory(d + "/.tablo-save-Dir000"); },
       false},
      {"a link",
       [](const std::string& d) {
         write(d + "/mine", "x");
         symlink("mine", d + "/.tablo-save-Link00");
       },
       false},
      {"a second name of a file",
       [](const std::string& d) {
         write(d + "/mine", "x");
         ASSERT_EQ(::link((d + "/mine").c_str(), (d + "/.tablo-save-Link00").c_str()), 0);
       },
       false},
  };
  if (root())
    cases.push_back({"another user's",
                     [](const std::string& d) {
                       write(d + "/.tablo-save-Other0", "x");
                       ASSERT_EQ(::chown((d + "/.tablo-save-Other0").c_str(), nobody, nobody), 0);
                     },
                     false});
  struct where_ {
    const char* what;
    std::function<void()> make;  // the file to save, P.$$$
    std::function<std::string()> dir;
  } places[] = {
      {"beside a file replaced", [] { make("P.$$$", 0644); }, [] { return std::string("."); }},
      {"in the state directory, for a file written in place",
       [] {
         make("P.$$$", 0644);
         ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
         host::unique_fd fd;
         std::string path;
         ASSERT_TRUE(files::open_state_dir(fd, path));
       },
       [] { return files::state_dir(); }},
  };
  for (const auto& w : places) {
    SCOPED_TRACE(w.what);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      clear();
      w.make();
      const std::string d = w.dir();
      // A live save's, which holds its lock while this save runs.
      write(d + "/.tablo-save-Live00", "live");
      host::unique_fd live(::open((d + "/.tablo-save-Live00").c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
      const std::set<std::string> before = tree(d);
      c.make(d);
      const std::set<std::string> with = tree(d);

      ASSERT_TRUE(save("P.$$$", new_bytes));

      EXPECT_EQ(tree(d), c.removed ? before : with);
      EXPECT_EQ(read(d + "/.tablo-save-Live00"), "live");
    }
  }
}

// A new file gets rw-rw-rw- less the umask, as every editor makes one,
// through both writers: these umasks would give rw-rw-rw-, rw-rw-r--,
// rw-r--r--, rw------- and rw-r-----.
TEST_F(program_io, a_new_file_gets_0666_less_the_umask) {
  const std::vector<uint8_t> b(new_bytes.begin(), new_bytes.end());
  for (const bool create : {false, true}) {
    for (const mode_t mask : {0000, 0002, 0022, 0077, 0027}) {
      SCOPED_TRACE((create ? "create_program, umask " : "write_program, umask ") +
                   std::to_string(mask));
      clear();
      const mode_t old_mask = ::umask(mask);
      const host::file_result r =
          create ? files::create_program("N.$$$", b) : files::write_program("N.$$$", b);
      ::umask(old_mask);
      ASSERT_TRUE(r) << host::reason(r);
      EXPECT_EQ(read("N.$$$"), new_bytes);
      const struct stat st = stat_of("N.$$$");
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(tree(), (std::set<std::string>{"N.$$$"}));
    }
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
    const host::file_result r = files::create_program("N.$$$", b);
    ASSERT_TRUE(r) << host::reason(r);
    EXPECT_EQ(read("N.$$$"), new_bytes);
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
  watch_save("N.$$$", [](const sync_call&) { return true; });
  EXPECT_EQ(files::create_program("N.$$$", b).failed, file_step::sync);
  EXPECT_EQ(tree(), std::set<std::string>{});
}

// A file the user may write, in a directory the user may not, is written
// in place with the same checks as any other: its copy is made in the state
// directory, and it keeps its inode, mode and owner. A new file there is
// refused.
TEST_F(program_io, a_writable_file_in_a_directory_that_cannot_be_written_is_saved_in_place) {
  if (root()) {
    ASSERT_EQ(::chmod(".", 0777), 0);
  }
  dir("ro");
  make("ro/P.$$$", 0644, test::plain_uid(), test::plain_gid());
  ASSERT_EQ(::chmod("ro", 0555), 0);
  const struct stat before = stat_of("ro/P.$$$");
  const std::set<std::string> names = tree();
  test::as_plain_user([&] {
    watch_save("ro/P.$$$");
    const host::file_result r = save("ro/P.$$$", new_bytes);
    ASSERT_TRUE(r) << host::reason(r);
    EXPECT_EQ(read("ro/P.$$$"), new_bytes);
    const struct stat after = stat_of("ro/P.$$$");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(tree(), names);
    EXPECT_EQ(state_files().size(), 0u);
    // The copy was in the state directory, beside its record, while the
    // file was written.
    const auto own = std::find_if(watch.calls.begin(), watch.calls.end(),
                                  [&](const sync_call& s) { return s.ino == before.st_ino; });
    ASSERT_NE(own, watch.calls.end());
    EXPECT_EQ(own->state.size(), 2u);

    const host::file_result n = save("ro/N.$$$", new_bytes);
    EXPECT_EQ(n.failed, file_step::create);
    EXPECT_EQ(n.err, EACCES);
  });
  ::chmod("ro", 0755);
}

// A state directory that others may write, or another's, is not used: what
// it holds could be anyone's. A save in place then fails before the file is
// touched and says why; the reader at start passes it over.
TEST_F(program_io, a_state_directory_that_is_not_the_users_own_is_not_used) {
  make("P.$$$", 0644);
  ASSERT_EQ(::link("P.$$$", "Q.$$$"), 0);
  fs::create_directories(files::state_dir());
  ASSERT_EQ(::chmod(files::state_dir().c_str(), 0777), 0);
  write(files::state_dir() + "/P-saving-Ab3dE9.$$$", "planted");
  write(files::state_dir() + "/P-saving-Ab3dE9.record", absolute("P.$$$") + "\n");
  EXPECT_EQ(files::unfinished_saves(), std::vector<std::string>{});

  files::write_note note;
  const host::file_result r = save("P.$$$", new_bytes, &note);
  EXPECT_EQ(r.failed, file_step::open);
  EXPECT_EQ(r.err, EPERM);
  EXPECT_EQ(note.state_dir, "the state directory " + files::state_dir() +
                                ": is not the user's own, or others may write it");
  EXPECT_EQ(read("P.$$$"), old_bytes);
  EXPECT_EQ(state_files().size(), 2u);

  // Made by a save, it is rwx------.
  fs::remove_all(files::state_dir());
  ASSERT_TRUE(save("P.$$$", new_bytes));
  EXPECT_EQ(stat_of(files::state_dir()).st_mode & 07777, 0700u);
}

// What a start tells of the records it finds, and what it clears away.
TEST_F(program_io, a_start_tells_of_every_save_that_did_not_finish) {
  fs::create_directories(files::state_dir());
  ASSERT_EQ(::chmod(files::state_dir().c_str(), 0700), 0);
  const std::string s = files::state_dir() + "/";
  write("torn.$$$", "new bytes and the old tail");
  write("done.$$$", "all new");
  write("untouched.$$$", "old");
  struct entry {
    const char* copy;  // a copy of that name, or nullptr for none
    const char* bytes;
    std::string target;
  };
  const entry entries[] = {
      {"torn-saving-AAAAAA.$$$", "all new", absolute("torn.$$$")},
      {"untouched-saving-BBBBBB.$$$", "all new", absolute("untouched.$$$")},
      {"done-saving-CCCCCC.$$$", "all new", absolute("done.$$$")},         // finished after all
      {nullptr, "", absolute("gone.$$$")},                                 // the copy was removed
      {"live-saving-EEEEEE.$$$", "all new", absolute("untouched.$$$")},    // a save under way
      {"moved-saving-FFFFFF.$$$", "all new", absolute("moved/away.$$$")},  // its file is gone
  };
  for (const auto& e : entries) {
    const std::string copy = e.copy ? e.copy : "gone-saving-DDDDDD.$$$";
    if (e.copy) write(s + copy, e.bytes);
    write(s + files::record_name(copy), e.target + "\n");
  }
  host::unique_fd live(::open((s + "live-saving-EEEEEE.$$$").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  // A save under way between the renames of its record and of its copy:
  // the record alone, which the save holds locked.
  write(s + "between-saving-GGGGGG.record", absolute("untouched.$$$") + "\n");
  host::unique_fd between(
      ::open((s + "between-saving-GGGGGG.record").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(between.get(), LOCK_EX), 0);

  const std::vector<std::string> want = {
      "tablo: the save of " + absolute("moved") + "/away.$$$" +
          " did not finish; the whole new program is kept in " + s + "moved-saving-FFFFFF.$$$.",
      "tablo: the save of " + absolute("torn.$$$") +
          " did not finish; the whole new program is kept in " + s + "torn-saving-AAAAAA.$$$.",
      "tablo: the save of " + absolute("untouched.$$$") +
          " did not finish; the whole new program is kept in " + s + "untouched-saving-BBBBBB.$$$.",
  };
  fs::create_directory("moved");
  EXPECT_EQ(files::unfinished_saves(), want);
  // Told at every start, until the user takes the copy away.
  EXPECT_EQ(files::unfinished_saves(), want);
  const std::set<std::string> left = {
      "between-saving-GGGGGG.record",  "live-saving-EEEEEE.$$$",
      "live-saving-EEEEEE.record",     "moved-saving-FFFFFF.$$$",
      "moved-saving-FFFFFF.record",    "torn-saving-AAAAAA.$$$",
      "torn-saving-AAAAAA.record",     "untouched-saving-BBBBBB.$$$",
      "untouched-saving-BBBBBB.record"};
  std::set<std::string> names;
  for (const auto& [name, bytes] : state_files()) names.insert(name);
  EXPECT_EQ(names, left);
  fs::remove(s + "torn-saving-AAAAAA.$$$");
  EXPECT_EQ(files::unfinished_saves().size(), 2u);
  EXPECT_FALSE(fs::exists(s + "torn-saving-AAAAAA.record"));
}

// Where the state directory is: $XDG_STATE_HOME when it is an absolute
// name, else the home directory's .local/state.
TEST_F(program_io, the_state_directory_follows_xdg_state_home_else_home) {
  const std::string xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  struct case_ {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string want;
  } cases[] = {
      {"/x/state", "/h", "/x/state/tablo"},
      {"/x/state/", "/h", "/x/state/tablo"},
      {"relative/state", "/h", "/h/.local/state/tablo"},
      {"", "/h/", "/h/.local/state/tablo"},
      {nullptr, "/h", "/h/.local/state/tablo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    if (c.xdg)
      ::setenv("XDG_STATE_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(files::state_dir(), c.want);
  }
  ::setenv("XDG_STATE_HOME", xdg.c_str(), 1);
  if (home)
    ::setenv("HOME", old_home.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_EQ(files::kept_copy_name("demo.$$$", "Ab3dE9"), "demo-saving-Ab3dE9.$$$");
  EXPECT_EQ(files::kept_copy_name(".$$$", "Ab3dE9"), "noname-saving-Ab3dE9.$$$");
  EXPECT_EQ(files::record_name("demo-saving-Ab3dE9.$$$"), "demo-saving-Ab3dE9.record");
}

// In a sticky directory that everybody may write (/tmp), anyone may put a
// link to any of the user's files; a save follows such a link only when it
// is the user's own or the directory owner's, as the kernel's
// protected_symlinks has it, which a machine may run without. Refused, the
// save changes nothing.
TEST_F(program_io, a_link_of_another_user_in_a_shared_sticky_directory_is_not_followed) {
  if (!root()) GTEST_SKIP() << "needs root to own a link as another user";
  struct case_ {
    const char* what;
    mode_t shared_mode;  // of the directory holding the link
    uid_t shared_owner;
    uid_t link_owner;
    const char* save_as;  // through shared/
    bool followed;
  } cases[] = {
      {"another's link in a sticky world-writable directory", 01777, 0, nobody, "shared/L.$$$",
       false},
      {"the user's own link there", 01777, 0, 0, "shared/L.$$$", true},
      {"the directory owner's link there", 01777, nobody, nobody, "shared/L.$$$", true},
      {"another's link in a directory that is not sticky", 0777, 0, nobody, "shared/L.$$$", true},
      {"another's link in a sticky directory only its owner may write", 01755, 0, nobody,
       "shared/L.$$$", true},
      {"another's link to a directory, on the way", 01777, 0, nobody, "shared/D/T.$$$", false},
      {"another's link behind the user's own link", 01777, 0, nobody, "mine.$$$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    dir("home");
    make("home/T.$$$", 0644);
    dir("shared");
    ASSERT_EQ(::chown("shared", c.shared_owner, c.shared_owner), 0);
    ASSERT_EQ(::chmod("shared", c.shared_mode), 0);
    const std::string home = fs::current_path().string() + "/home";
    symlink(home + "/T.$$$", "shared/L.$$$");
    symlink(home, "shared/D");
    symlink("shared/L.$$$", "mine.$$$");
    ASSERT_EQ(::lchown("shared/L.$$$", c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::lchown("shared/D", c.link_owner, c.link_owner), 0);
    const std::set<std::string> names = tree(), links_before = links();

    const host::file_result r = save(c.save_as, new_bytes);
    const host::file_result made =
        files::create_program("shared/D/N.$$$", std::vector<uint8_t>{'x'});

    EXPECT_EQ(links(), links_before);
    if (c.followed) {
      EXPECT_TRUE(r) << host::reason(r);
      EXPECT_EQ(read("home/T.$$$"), new_bytes);
      EXPECT_TRUE(made) << host::reason(made);
    } else {
      EXPECT_EQ(r.failed, file_step::open);
      EXPECT_EQ(r.err, EACCES);
      EXPECT_EQ(read("home/T.$$$"), old_bytes);
      EXPECT_EQ(made.failed, file_step::open);
      EXPECT_EQ(tree(), names);
    }
  }
}

// Another user saves in a child that has become that user. A file the user
// may not write is refused and stays as it was; a file in a group the user
// is not in, or in a directory the user may not write, is written in place,
// which keeps its group, owner and inode.
TEST_F(program_io, another_user_may_save_only_what_they_may_write) {
  if (!root()) GTEST_SKIP() << "needs root to become another user";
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
       file_step::none, 0, true},
      {"root's writable file in a directory of root's", "locked/root.$$$", 0666, 0, 0,
       file_step::none, 0, true},
      {"the user's file in root's group", "home/group.$$$", 0660, nobody, 0, file_step::none, 0,
       true},
      {"the user's own file", "home/own.$$$", 0640, nobody, nobody, file_step::none, 0, false},
  };
  dir("home", nobody);
  dir("locked");
  dir("state", nobody);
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
    ::setenv("XDG_STATE_HOME", (fs::current_path() / "state").c_str(), 1);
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
  // The copies made in the user's state directory are gone with their saves.
  std::set<std::string> now = tree();
  now.erase("state/tablo");
  EXPECT_EQ(now, names);
}

}  // namespace
