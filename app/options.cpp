/*
 * Turns the program's arguments into the options of a run and builds the help text. A single pass
 * over argv fills the caller's options and sets program files aside; the rules that tie one option
 * to another are checked after that pass, so the order in which options are typed does not matter
 * to them. A refusal comes back as a result with its message in error, and printing and the exit
 * status are left to main.
 */
#include "app/options.h"

#include <string_view>

#include "cli/cli.h"
#include "host/l10n.h"
#include "host/script.h"
#include "host/shown.h"
#include "link/settings.h"

namespace app {

// The first argument that settles the matter wins: "--help --bad" gives the help, "--bad --help"
// an error. Since o is filled along the way, it may be half filled unless the result is run.
parse_result parse_options(int argc, const char* const* argv, options& o, std::string& error) {
  std::vector<std::string_view> files;
  // Kept apart from o.scale, whose value 4 could be either the default or a given "--scale 4".
  bool scale = false;  // --scale given
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument as the value, whatever it looks like: in "--shot --gif" the
    // picture's name is "--gif". Moving i on keeps the loop from reading the value again as an
    // option. When nothing follows, error is set and into stays as it was.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = l10n::fill(l10n::tr("{1} needs a value"), {host::shown_name(a)});
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") return parse_result::help;
    if (a == "--version") return parse_result::version;
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--keys") {
      std::string script;
      // A missing value stops here with its message already in error, before parse_script is
      // called.
      if (!value(script) || !host::parse_script(script, o.keys, error)) return parse_result::error;
    } else if (a == "--shot") {
      if (!value(o.shot)) return parse_result::error;
    } else if (a == "--gif") {
      if (!value(o.gif)) return parse_result::error;
    } else if (a == "--scale") {
      std::string n;
      if (!value(n)) return parse_result::error;
      // The length is tested first, so n[0] is read only from a string of one character. "", "04"
      // and "10" are all refused, which leaves '1' to '4' for the subtraction below: '3' - '0' is
      // 3.
      if (n.size() != 1 || n[0] < '1' || n[0] > '4') {
        error = l10n::fill(l10n::tr("--scale takes 1, 2, 3 or 4, not {1}"), {host::shown_name(n)});
        return parse_result::error;
      }
      o.scale = n[0] - '0';
      scale = true;
    } else if (a == "--copy") {
      o.copy = true;
    } else if (a == "--config") {
      if (!value(o.config)) return parse_result::error;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      error = l10n::fill(l10n::tr("unknown option {1} (see --help)"), {host::shown_name(a)});
      return parse_result::error;
    } else if (a != "--") {
      // A lone "-" also ends up here as a file name, being too short for the test of unknown
      // options.
      files.push_back(a);
    }
  }
  // Waits for the end of the loop because FILE may stand after --copy.
  if (o.copy && files.empty()) {
    error = l10n::tr("--copy needs the program file to open");
    return parse_result::error;
  }
  if (!o.headless && (!o.keys.empty() || !o.shot.empty() || !o.gif.empty() || scale)) {
    error = l10n::tr("--keys, --shot, --gif and --scale belong to a --headless run");
    return parse_result::error;
  }
  // Only a headless run gets here with scale set, the check above having refused the others:
  // "--headless --scale 2" fails here, and adding "--gif a.gif" lets it pass.
  if (scale && o.gif.empty()) {
    error = l10n::tr("--scale belongs to --gif");
    return parse_result::error;
  }
  // One program file is used; further arguments are ignored, as they always were.
  if (!files.empty()) o.file = files.front();
  return parse_result::run;
}

// The option names and limits in this text are plain words that nothing ties to parse_options, so
// a change there has to be made here too.
std::string usage() {
  // The raw strings print as they stand, line breaks and leading spaces included, so their columns
  // and blank lines are part of the output.
  return std::string(l10n::tr(R"(Usage: tablo [--copy] [--config FILE] [FILE.$$$]
       tablo --headless [--keys SCRIPT] [--shot FILE.png] [--gif FILE.gif [--scale N]]
                        [--copy] [--config FILE] [FILE.$$$]
       tablo SUBCOMMAND ...

The editor and loader of the running-text board. FILE is a board program
to open at start; a save writes it back where it came from.

)")) + l10n::tr(R"(  --copy           open FILE as a copy of no file: a save asks for a name
                   and writes into the current directory (the sample program
                   is opened so)
  --config FILE    read the settings from FILE alone, not from the user's
                   settings file and the system's (see "Settings file" below)
  --headless       run without a window, on a virtual clock
  --keys SCRIPT    keys to type in a headless run: key names (F1 ... F12, Esc,
                   Enter, Backspace, Tab, Ins, Del, Home, End, PgUp, PgDn, Up,
                   Down, Left, Right, Alt-X, Ctrl-D, Ctrl-F7, Ctrl-F8, Ctrl-F9,
                   Close (the window's close request), Shift-Ins,
                   Shift-F1 ... Shift-F10, Ctrl-A ... Ctrl-Z, Alt-A ... Alt-Z),
                   "text" typed character
                   by character, clip:"TEXT" to put TEXT on the run's
                   clipboard (\n and \t for a line end and a tab),
                   wait:MS to let MS milliseconds pass before the next key,
                   click:X,Y and double:X,Y for a click and a double click
                   of the mouse at the screen's pixel (X 0 to 639, Y 0 to
                   479), and wheel:N for N steps of its wheel (up above 0).
                   The run ends at the first key wait after the script is
                   used up.
  --shot FILE.png  write the whole screen as a PNG when the headless run ends
  --gif FILE.gif   record the board window over the headless run as an animated
                   GIF, written as the run goes, every frame standing as long
                   as the board shows it, and the picture the run ends on one
                   second more; so
                   tablo --headless --keys "F2 F5" --gif show.gif demo.$$$
                   shows a program as the board plays it
  --scale N        the GIF's size: N = 4 (the default) is the board window
                   pixel for pixel, 512 x 64; N = 1, 2 or 3 takes each of its
                   128 x 16 places of a dot (4 x 4 pixels; a dot in double
                   height is two) at its centre pixel and draws it as N x N
                   pixels, 128N x 16N, for small files
  --help           this text
  --version        the program's version

)") + l10n::tr(R"(In the window: F11 or Alt-Enter toggles full screen; F9 chooses the device
behind the COM chosen (a serial device found, or a board's network address
tcp://HOST:PORT or rfc2217://HOST:PORT) and keeps it in the settings file;
closing the window closes every open screen by its own way out, then leaves
as Alt-X does.

The window and the headless run end with 0 when the operator leaves, 1 on a
failure (told in one line on standard error), 2 on a usage error.

)") + cli::subcommands_help() +
         l10n::tr(R"(
A first argument that names a subcommand is that subcommand: a program file
of such a name opens as ./NAME. A first argument within two letters of a
subcommand, with no '.' and no file of its name, is a usage error ("did you
mean").

)") + cli::statuses_help() +
         "\n" + lnk::settings_help();
}

}  // namespace app
