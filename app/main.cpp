// The program tablo: the SDL window, a scripted headless run, or a
// subcommand of the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/options.h"
#include "cli/cli.h"
#include "files/core/state_dir.h"
#include "host/headless.h"
#include "host/l10n.h"
#include "host/sdl_board_window.h"
#include "host/sdl_host.h"
#include "shell/rescue.h"
#include "shell/shell.h"

namespace {

// A descriptor 0, 1 or 2 closed at start would be taken by the first file the
// program opens: the board's line as standard output, say, which `read -`
// would then write the board's program back onto. Each closed one is held
// by /dev/null, opened the other way round (standard input for writing, the
// outputs for reading), so that using it fails as on a closed descriptor
// (EBADF) and no other file can take its number. False when /dev/null
// cannot be had.
bool hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so this one is the lowest free.
    const int null = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (null < 0) return false;
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The descriptors are held before the locale is read, which may open files.
  const bool held = hold_standard_descriptors();
  const int err = errno;
  l10n::start();
  if (!held) {
    std::cerr << "tablo: "
              << l10n::fill(l10n::tr("a standard descriptor is closed and /dev/null cannot be "
                                     "opened: {1}"),
                            {std::strerror(err)})
              << "\n";
    return 1;
  }
  app::ignore_file_size_signal();
  if (argc > 1 && cli::is_subcommand(argv[1])) {
    for (const std::string& line : files::unfinished_saves()) std::cerr << line << "\n";
    cli::console c;
    c.usage = app::usage;
    c.err = &std::cerr;
    c.terminal = ::isatty(2) == 1;
    c.board_window = [](const host::board_picture& p) {
      return std::make_unique<host::Sdl_board_window>(p);
    };
    return cli::run(argc - 1, argv + 1, c);
  }
  app::options o;
  std::string error;
  switch (app::parse_options(argc, argv, o, error)) {
    case app::parse_result::help:
      std::cout << app::usage();
      return 0;
    case app::parse_result::version:
      std::cout << "tablo " << TABLO_VERSION << "\n";
      return 0;
    case app::parse_result::error:
      std::cerr << "tablo: " << error << "\n";
      return 2;
    case app::parse_result::run:
      break;
  }
  if (o.headless) {
    host::Headless hh;
    return app::run_headless(o, hh, std::cerr);
  }
  host::Sdl sdl;
  sdl.when_display_lost(app::end_by_lost_display);
  return app::tablo_main(o, sdl, std::cerr);
}
