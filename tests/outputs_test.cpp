// The program's outputs (the GIF of `tablo render` and of --gif, the PNG of
// --shot, any picture written by the kit) on real files, links and FIFOs:
// a file is replaced only by a whole new one, never one the run reads, and a
// FIFO or a device is a stream that nothing waits for before the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "cli/cli.h"
#include "cli/status.h"
#include "fixture.h"
#include "gfx/gif.h"
#include "host/file_io.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

std::string demo() { return test::read_file(std::string(TABLO_SOURCE_DIR) + "/data/demo.$$$"); }

bool is_gif(const std::string& bytes) {
  return bytes.starts_with("GIF89a") && bytes.ends_with(";");
}
bool is_png(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in the current directory, sorted: no temporary file may stay.
std::vector<std::string> names() {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(".")) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

class Outputs : public test::InTempDir {
 protected:
  struct ran {
    int status = -1;
    std::string err;
  };

  // tablo with the words after its name; standard input reads in_fd, and
  // standard output is a file of its own.
  static ran tablo(const std::vector<std::string>& words, int in_fd = -1) {
    host::unique_fd none(::open("/dev/null", O_RDWR | O_CLOEXEC));
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream err;
    cli::console c;
    c.usage = app::usage;
    c.in_fd = in_fd >= 0 ? in_fd : none.get();
    c.out_fd = none.get();
    c.err = &err;
    ran r;
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), c);
    r.err = err.str();
    return r;
  }

  // A scripted headless run of the program file, one key.
  ran headless(const std::string& file, const std::string& gif, const std::string& shot) {
    fresh();
    app::options o;
    o.headless = true;
    o.keys = {{0, 10}};
    o.file = file;
    o.gif = gif;
    o.shot = shot;
    std::ostringstream err;
    ran r;
    r.status = app::run_headless(o, hh, err);
    r.err = err.str();
    return r;
  }

  static int st(cli::status s) { return cli::code(s); }
};

// Every output over a file that stands there: the new picture replaces it
// whole and keeps its mode; the old one is never emptied first, and no
// temporary file stays.
TEST_F(Outputs, each_output_replaces_a_file_whole_and_keeps_its_mode) {
  write("p.$$$", demo());
  struct case_ {
    const char* what;
    std::function<ran()> run;
    const char* out;
    bool (*looks_right)(const std::string&);
  } cases[] = {
      {"render",
       [] {
         return tablo({"render", "p.$$$", "-o", "out.gif", "--scale", "1"});
       },
       "out.gif", is_gif},
      {"--gif", [&] { return headless("p.$$$", "out.gif", ""); }, "out.gif", is_gif},
      {"--shot", [&] { return headless("p.$$$", "", "out.png"); }, "out.png", is_png},
      {"the kit's PNG",
       [] {
         return ran{gfx::write_png(gfx::screen, "out.png") ? 0 : 1, ""};
       },
       "out.png", is_png},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.out, "the old picture");
    ASSERT_EQ(::chmod(c.out, 0640), 0);
    const std::vector<std::string> before = names();
    const ran r = c.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(c.looks_right(read(c.out)));
    EXPECT_EQ(mode_of(c.out), 0640u);
    EXPECT_EQ(names(), before);
    fs::remove(c.out);
  }
}

// A new output is made as the umask says, as every program makes files.
TEST_F(Outputs, a_new_output_follows_the_umask) {
  for (mode_t mask : {022, 077, 002}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const uint8_t bytes[] = {1, 2, 3};
    const host::file_result r = host::write_output("new.bin", bytes);
    ::umask(old);
    ASSERT_TRUE(r) << host::reason(r);
    EXPECT_EQ(mode_of("new.bin"), 0666 & ~mask);
    fs::remove("new.bin");
  }
}

// A render that fails in mid-file (here a file-size limit) leaves the old
// file as it was, and no temporary file beside it. In a child of its own,
// which alone has the limit.
TEST_F(Outputs, a_render_that_fails_midway_leaves_the_old_file) {
  write("p.$$$", demo());
  write("out.gif", "the old picture");
  const std::vector<std::string> before = names();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a bound, should the render hang
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{100000, 100000};  // the sample's GIF is about a megabyte
    ::setrlimit(RLIMIT_FSIZE, &small);
    const ran r = tablo({"render", "p.$$$", "-o", "out.gif"});
    const bool told = r.err.starts_with("Could not write out.gif: File too large");
    ::_exit(told ? r.status : 100);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), st(cli::status::file_error)) << "100: not told the reason";
  EXPECT_EQ(read("out.gif"), "the old picture");
  EXPECT_EQ(names(), before);
}

// The program file a run reads is never its output, by the same name, by
// another, through a link or as standard input: a clear line, a failure
// status, and the program as it was.
TEST_F(Outputs, the_file_a_run_reads_is_refused_as_its_output_by_any_name) {
  const std::string program = demo();
  write("p.$$$", program);
  ASSERT_EQ(::link("p.$$$", "hard.$$$"), 0);
  ASSERT_EQ(::symlink("p.$$$", "soft.gif"), 0);
  fs::create_directory("sub");
  const std::vector<std::string> before = names();
  host::unique_fd in(::open("p.$$$", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  const std::string render_no = ", a file the render reads.\n";
  const std::string run_no = ", a file the run reads.\n";
  struct case_ {
    const char* what;
    std::function<ran()> run;
    int status;
    std::string told;
  } cases[] = {
      {"render onto itself",
       [] {
         return tablo({"render", "p.$$$", "-o", "p.$$$"});
       },
       st(cli::status::file_error), "Will not write the GIF over p.$$$" + render_no},
      {"render onto its other name",
       [] {
         return tablo({"render", "p.$$$", "-o", "hard.$$$"});
       },
       st(cli::status::file_error), "Will not write the GIF over hard.$$$" + render_no},
      {"render onto a link to it",
       [] {
         return tablo({"render", "p.$$$", "-o", "soft.gif"});
       },
       st(cli::status::file_error), "Will not write the GIF over soft.gif" + render_no},
      {"render by a path through a directory",
       [] {
         return tablo({"render", "sub/../p.$$$", "-o", "./p.$$$"});
       },
       st(cli::status::file_error), "Will not write the GIF over ./p.$$$" + render_no},
      {"render of standard input onto its file",
       [&] {
         return tablo({"render", "-", "-o", "p.$$$"}, in.get());
       },
       st(cli::status::file_error), "Will not write the GIF over p.$$$" + render_no},
      {"--gif onto the program", [&] { return headless("p.$$$", "p.$$$", ""); }, 1,
       "Will not write the GIF over p.$$$" + run_no},
      {"--gif onto a link to it", [&] { return headless("p.$$$", "soft.gif", ""); }, 1,
       "Will not write the GIF over soft.gif" + run_no},
      {"--shot onto the program", [&] { return headless("hard.$$$", "", "p.$$$"); }, 1,
       "Will not write the picture over p.$$$" + run_no},
      {"--shot and --gif into one file", [&] { return headless("p.$$$", "x.gif", "./x.gif"); }, 1,
       "Will not write the picture and the GIF both into ./x.gif.\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
    const ran r = c.run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.told);
    EXPECT_EQ(read("p.$$$"), program);
    EXPECT_EQ(names(), before);
  }
  // The fonts are read too.
  const std::string font = host::data_file("fon0.fon");
  const std::string bytes = read(font);
  const ran r = tablo({"render", "p.$$$", "-o", font});
  EXPECT_EQ(r.status, st(cli::status::file_error));
  EXPECT_EQ(r.err, "Will not write the GIF over " + font + render_no);
  EXPECT_EQ(read(font), bytes);
}

// Names that can take no picture are told, and nothing is made.
TEST_F(Outputs, names_that_take_no_output_are_told) {
  fs::create_directory("dir");
  ASSERT_EQ(::symlink("nowhere/x.gif", "dangling.gif"), 0);
  const std::vector<std::string> before = names();
  struct case_ {
    const char* out;
    std::string told;
  } cases[] = {
      {"dir", "Could not write dir: Is a directory.\n"},
      {"dangling.gif", "Could not write dangling.gif: is a link to a missing file.\n"},
      {"none/x.gif", "Could not write none/x.gif: No such file or directory.\n"},
      {"dir/", "Could not write dir/: Is a directory.\n"},
  };
  write("p.$$$", "AB");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.out);
    const ran r = tablo({"render", "p.$$$", "-o", c.out});
    EXPECT_EQ(r.status, st(cli::status::file_error));
    EXPECT_EQ(r.err, c.told);
  }
  fs::remove("p.$$$");
  EXPECT_EQ(names(), before);
}

// Through a symbolic link the file it ends at is replaced; the link stays.
TEST_F(Outputs, through_a_link_the_file_it_names_is_replaced) {
  fs::create_directory("pictures");
  write("pictures/show.gif", "old");
  ASSERT_EQ(::symlink("pictures/show.gif", "show.gif"), 0);
  write("p.$$$", "AB");
  const ran r = tablo({"render", "p.$$$", "-o", "show.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink("show.gif"));
  EXPECT_TRUE(is_gif(read("pictures/show.gif")));
  EXPECT_EQ(std::distance(fs::directory_iterator("pictures"), fs::directory_iterator()), 1);
}

// A device is a stream: written as it is, with no temporary file beside it.
TEST_F(Outputs, a_device_is_written_as_a_stream) {
  write("p.$$$", "AB");
  const ran ok = tablo({"render", "p.$$$", "-o", "/dev/null"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  const ran full = tablo({"render", "p.$$$", "-o", "/dev/full"});
  EXPECT_EQ(full.status, st(cli::status::file_error));
  EXPECT_EQ(full.err, "Could not write /dev/full: No space left on device.\n");
  host::output_file out("/dev/null");
  EXPECT_TRUE(out.stream());
  EXPECT_EQ(out.temp_name(), "");
}

// Reads the FIFO at path to its end, each wait for bytes bounded; the bytes,
// or what went wrong.
std::string read_fifo(const std::string& path, std::string& error) {
  host::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return error = "cannot open the FIFO", "";
  std::string got;
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return error = "no bytes came in 30 s", got;
    char buf[65536];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) return error = "read failed", got;
    if (n == 0) return got;  // the writer has closed it
    got.append(buf, static_cast<size_t>(n));
  }
}

// A FIFO nobody reads yet does not hold the run up: the run starts, and the
// GIF goes to a reader that comes later, the same bytes a file gets. The
// run is a child of its own, bounded by its alarm, that tells through a pipe
// that its first frame has been shown; the parent waits for that in bounded
// polls, so a run that hangs fails the test and is killed.
TEST_F(Outputs, a_fifo_with_no_reader_yet_holds_nothing_up) {
  write("p.$$$", demo());
  ASSERT_EQ(headless("p.$$$", "file.gif", "").status, 0);
  const std::string want = read("file.gif");
  ASSERT_TRUE(is_gif(want));
  ASSERT_EQ(::mkfifo("pipe.gif", 0600), 0);
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(told[0]);
    ::alarm(60);
    bool first = true;
    fresh();
    hh.on_present = [&](const gfx::Frame&, int64_t) {
      if (first && ::write(told[1], "!", 1) == 1) first = false;
    };
    app::options o;
    o.headless = true;
    o.keys = {{0, 10}};
    o.file = "p.$$$";
    o.gif = "pipe.gif";
    std::ostringstream err;
    ::_exit(app::run_headless(o, hh, err));
  }
  ::close(told[1]);
  pollfd p{told[0], POLLIN, 0};
  const bool started = ::poll(&p, 1, 30000) == 1;
  ::close(told[0]);
  if (!started) ::kill(child, SIGKILL);
  EXPECT_TRUE(started) << "the run waited for a reader before it began";
  std::string error, got;
  if (started) got = read_fifo("pipe.gif", error);
  if (!error.empty()) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(got == want) << got.size() << " bytes read, " << want.size() << " in the file";
  EXPECT_TRUE(fs::is_fifo("pipe.gif"));
}

// A FIFO read from the start gets the recording as it goes.
TEST_F(Outputs, a_fifo_with_a_reader_gets_the_bytes_of_the_file) {
  write("p.$$$", demo());
  ASSERT_EQ(tablo({"render", "p.$$$", "-o", "file.gif"}).status, 0);
  const std::string want = read("file.gif");
  ASSERT_EQ(::mkfifo("pipe.gif", 0600), 0);
  // The reader first, so that the render finds it there.
  host::unique_fd reader(::open("pipe.gif", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    reader.reset();
    ::_exit(tablo({"render", "p.$$$", "-o", "pipe.gif"}).status);
  }
  std::string error;
  const std::string got = read_fifo("pipe.gif", error);
  reader.reset();
  if (!error.empty()) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(got == want) << got.size() << " bytes read, " << want.size() << " in the file";
}

// The output itself: a failure or a discard leaves the old file and no
// temporary one; a commit after a failure tells the failure.
TEST_F(Outputs, an_output_not_committed_leaves_the_old_file) {
  write("out.bin", "old");
  const std::vector<std::string> before = names();
  const uint8_t bytes[] = {'n', 'e', 'w'};
  {
    host::output_file out("out.bin");
    ASSERT_TRUE(out.result());
    EXPECT_FALSE(out.stream());
    EXPECT_TRUE(fs::exists(out.temp_name()));
    ASSERT_TRUE(out.write(bytes));
    EXPECT_EQ(read("out.bin"), "old");
  }  // dropped without a commit
  EXPECT_EQ(read("out.bin"), "old");
  EXPECT_EQ(names(), before);
  {
    host::output_file out("out.bin");
    ASSERT_TRUE(out.write(bytes));
    out.discard();
    EXPECT_FALSE(out.write(bytes));
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(read("out.bin"), "old");
  EXPECT_EQ(names(), before);
  {
    host::output_file out("out.bin");
    ASSERT_TRUE(out.write(bytes));
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(read("out.bin"), "new");
  EXPECT_EQ(names(), before);
}

// The GIF of a headless run that shows nothing is no file: the old one
// stands (it was emptied and removed before).
TEST_F(Outputs, a_run_that_shows_nothing_leaves_the_old_gif) {
  write("show.gif", "the old picture");
  const ran r = headless("/nonexistent-dir/x.$$$", "show.gif", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open program file /nonexistent-dir/x.$$$: No such file or directory.\n");
  EXPECT_EQ(read("show.gif"), "the old picture");
}

}  // namespace
