// The program tablo: the SDL window, a scripted headless run, or a
// subcommand of the command line.
#include <unistd.h>

#include <iostream>

#include "app/options.h"
#include "app/shell.h"
#include "cli/cli.h"
#include "files/state_dir.h"
#include "host/headless.h"
#include "host/sdl_host.h"

int main(int argc, char** argv) {
  if (argc > 1 && cli::is_subcommand(argv[1])) {
    for (const std::string& line : files::unfinished_saves()) std::cerr << line << "\n";
    cli::console c;
    c.err = &std::cerr;
    c.terminal = ::isatty(2) == 1;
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
  return app::tablo_main(o, sdl, std::cerr);
}
