/*
 * Runs one subcommand of tablo from its arguments to an exit status. run looks the first word up
 * in the table commands, parse sorts the rest into positionals and options by that row's rules,
 * and the matching run_ function does the work and tells its errors on c.err. load brings in
 * programs and texts, put writes results to a file or standard output. send and read call
 * settings() before they choose a port, since a port word may be a board's name. Several boards
 * are written on threads of their own, which hand their ends back under a mutex.
 */
#include "cli/cli.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "board/program.h"
#include "cli/complete.h"
#include "cli/ports.h"
#include "cli/preview.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "cli/urgent.h"
#include "fields/fields.h"
#include "files/core/program_io.h"
#include "files/core/program_text.h"
#include "files/core/state_dir.h"
#include "host/file_io.h"
#include "host/host.h"
#include "host/l10n.h"
#include "host/own_host.h"
#include "host/realtime.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "link/board_port.h"
#include "link/confirmed.h"
#include "link/exchange.h"
#include "link/fd.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "link/transfer_state.h"
#include "service/check.h"
#include "service/http.h"
#include "service/mqtt.h"
#include "service/service.h"
#include "shell/render.h"

namespace cli {

namespace {

using bytes = std::vector<uint8_t>;
using host::own_host;
using host::shown_name;
using lnk::choose_port;
using lnk::com_name;
using lnk::device_key;
using lnk::difference;
using lnk::names_port;
using lnk::on_board;
using lnk::target;
using lnk::with_shown;
using shell::render_gif;
using shell::render_look;
using shell::render_result;
using shell::scale_range;
using shell::scales;

// The most bytes a verify takes back: any more tells only that the board
// holds more than was written, which a count shows as well.
constexpr size_t most_read_back = 1 << 20;

// ----- the command line -----

struct option_rule {
  std::string_view name;  // "--port", "-o"
  bool value;             // takes the next argument as its value
  bool repeats;           // may be given more than once
};

struct subcommand {
  std::string_view name;
  std::span<const option_rule> options;
  // parse takes this as the least number too, except for help, whose argument may be left out.
  size_t positional;  // how many arguments that are no option it takes, at most
  const char* usage;  // its synopsis
  const char* help;   // what it does and its options
};

// The arguments of one subcommand as given.
struct args {
  std::vector<std::string> positional;
  // The key is the option as typed, dashes included. An option that takes no value has one empty
  // string here, so has() works for both kinds. std::less<> lets find take a string_view without
  // making a string.
  std::map<std::string, std::vector<std::string>, std::less<>> options;

  bool has(std::string_view o) const { return options.find(o) != options.end(); }
  // Only for an option that has() has confirmed, as the result of find is used without a test.
  // front() is the whole answer for an option that may be given once.
  const std::string& value(std::string_view o) const { return options.find(o)->second.front(); }
  // An option that was not given yields an empty list, which lets run_send put in its default
  // port.
  std::vector<std::string> values(std::string_view o) const {
    auto it = options.find(o);
    return it == options.end() ? std::vector<std::string>{} : it->second;
  }
};

// --port is the only option in these tables that may repeat: run_send makes one board of each.
// parse refuses any other option given twice.
constexpr option_rule send_options[] = {
    {"--port", true, true},         {"--one-by-one", false, false}, {"--verify", false, false},
    {"--code-file", true, false},   {"--quiet", false, false},      {"--text", false, false},
    {"--if-changed", false, false}, {"--help", false, false}};
// Here --port does not repeat, because one OUT takes the program of one board.
constexpr option_rule read_options[] = {{"--port", true, false},
                                        {"--force", false, false},
                                        {"--quiet", false, false},
                                        {"--help", false, false}};
constexpr option_rule text_options[] = {{"-o", true, false}, {"--help", false, false}};
constexpr option_rule build_options[] = {{"-o", true, false}, {"--help", false, false}};
constexpr option_rule render_options[] = {{"-o", true, false},
                                          {"--scale", true, false},
                                          {"--look", true, false},
                                          {"--text", false, false},
                                          {"--help", false, false}};
constexpr option_rule preview_options[] = {{"--watch", false, false},
                                           {"--look", true, false},
                                           {"--text", false, false},
                                           {"--help", false, false}};
constexpr option_rule ports_options[] = {{"--help", false, false}};
constexpr option_rule serve_options[] = {
    {"--check", false, false}, {"--listen", true, false}, {"--help", false, false}};
constexpr option_rule urgent_options[] = {{"--for", true, false},
                                          {"--listen", true, false},
                                          {"--text", false, false},
                                          {"--quiet", false, false},
                                          {"--help", false, false}};
constexpr option_rule help_options[] = {{"--help", false, false}};

// A new subcommand needs a row here and, unless run handles it apart as it does help, a pair in
// the table runs at the end of run. The order counts: subcommands_help lists the rows as they
// stand, and mistyped prefers the earlier of two equally near names. The help texts are only
// marked here; command_help translates them when they are shown.
constexpr subcommand commands[] = {
    {"send", send_options, 1,
     "tablo send FILE.$$$ [--port PORT]... [--one-by-one] [--verify] [--if-changed] "
     "[--code-file FILE] [--quiet] [--text]",
     l10n::mark(R"(Writes the program of FILE (or of standard input, for -) into the board,
as F3 does: the same bytes, waits and time limits. Standard input that
brings nothing is no program (status 7); an empty file blanks the board.
FILE may be a readable text, as tablo build takes it, when it begins with
the line "; tablo program text" or --text is given: its fields (the date,
a countdown, a variable, a file's text) are filled now, and an error in it
is SOURCE:LINE:COLUMN: what is wrong (status 7).
The access code is asked on the terminal, without echo (Ctrl-Z there gives
the terminal back; fg asks anew); with no terminal, give --code-file.

  --port PORT       COM1 (the default), COM2 (their devices are the settings
                    TABLO_COM1 and TABLO_COM2), a device such as
                    /dev/ttyUSB0, a board on the network (tcp://HOST:PORT or
                    rfc2217://HOST:PORT) or a board's name from the settings
                    file;
                    given more than once, the boards are written side by
                    side, each told on a line of its own in the order of
                    --port, and one that fails does not stop the others (the
                    status is that of the first that failed, in the order of
                    --port)
  --one-by-one      write the boards one after the other instead, each once
                    the one before has ended
  --verify          read each board's program back and compare it byte for
                    byte with the one written
  --if-changed      write a board only when the program differs from the one
                    last confirmed on it from this computer (by a write or a
                    read of tablo, the window's F3 included; recorded per
                    device in the state directory): an unchanged board is
                    neither written nor read back ("unchanged since the last
                    write from this computer, not written.", status 0). It
                    cannot know of a write from another computer or by
                    another tool, of a board that lost its program (power),
                    or of a record removed; without it every board is written
  --code-file FILE  read the access code from FILE, a file of your own that
                    no one else may read or write (chmod 600 FILE): four
                    digits and at most a line end, else a file error
  --quiet           no progress and no result lines, only errors
  --text            take FILE as a readable text even without that first
                    line: data/demo.txt and a generator's output have none
)")},
    {"read", read_options, 1, "tablo read OUT.$$$ [--port PORT] [--force] [--quiet]",
     l10n::mark(R"(Reads the board's program into the file OUT (or to standard output, for -),
written whole before it takes the name. A file that exists is not replaced
unless --force is given.

  --port PORT  COM1 (the default), COM2, a device such as /dev/ttyUSB0, a
               board on the network (tcp://HOST:PORT or rfc2217://HOST:PORT)
               or a board's name from the settings file
  --force      replace OUT when it exists (as a save does: its links, owner
               and mode kept)
  --quiet      no progress and no result line, only errors
)")},
    {"text", text_options, 1, "tablo text FILE.$$$ [-o OUT.txt]",
     l10n::mark(R"(Prints the program of FILE (or of standard input, for -) as readable text
in UTF-8 under the line "; tablo program text": characters as they are, every
command on its own line by its name in braces ({Шторка}), an operand after
it, {XX} for a byte that shows nothing. tablo build makes the same program
from it again, and the editor pastes it as the same bytes.

  -o OUT  write the text to OUT instead of standard output
)")},
    {"build", build_options, 1, "tablo build SOURCE.txt -o OUT.$$$",
     l10n::mark(R"(Makes the program of the readable text SOURCE (or of standard input, for
-, which must bring something) and writes it to OUT (or to standard output,
for -); OUT is replaced as a save replaces a file. An error names its line
and column: SOURCE:LINE:COLUMN: what is wrong. A character the board cannot show is an
error; so is a program of more than 5,900 bytes. The text is the template:
its fields ({=date %d %B}, {=countdown ...}, {=env NAME}, {=line FILE},
{=text FILE}) are filled as it is built, a relative FILE read from the
directory of SOURCE (the current one for -); a file missing or empty is an
error, never an empty value.

  -o OUT  the program file to write
)")},
    {"render", render_options, 1,
     "tablo render FILE.$$$ -o OUT.gif [--scale N] [--look pixels|leds] [--text]",
     l10n::mark(R"(Writes an animated GIF of the board window playing the program of FILE (or
of standard input, for -) from its first item to its end, as the preview
plays it, every picture standing as long as the board shows it, and the
picture it ends on one second more. OUT - is standard output. FILE may be
a readable text, as tablo build takes it, when it begins with the line
"; tablo program text" or --text is given (data/demo.txt and a generator's
output have no such line): its fields are filled now.

  --look pixels  the board window as the screen shows it (the default)
  --look leds    the board's 128 x 16 dots as round LEDs, lit or dim, as the
                 board looks, for pictures to show
  --scale N      pixels: 4 (the default) is the window pixel for pixel,
                 512 x 64; 1, 2 or 3 draw each dot as N x N pixels.
                 leds: each dot's LED in N x N pixels, 4 to 16 (8 unless
                 given)
  --text         take FILE as a readable text even without that first line
)")},
    {"preview", preview_options, 1, "tablo preview FILE [--watch] [--look leds|pixels] [--text]",
     l10n::mark(R"(Plays the program of FILE (or of standard input, for -) in a window of just
the board, in real time as the preview plays it, and from its start again
when it ends. FILE may be a readable text as for tablo render; its fields
are filled when it is read. In the window Space pauses and goes on, Home
starts again, Esc or closing the window ends (status 0).

  --look leds    the board's dots as round LEDs (the default)
  --look pixels  the board window as the screen shows it, twice its size
  --watch        start again as soon as FILE, or a file its fields read, is
                 saved, however the editor saves it; a save that does not
                 load is told on standard error once, and the program before
                 plays on
  --text         take FILE as a readable text even without its first line
)")},
    {"ports", ports_options, 0, "tablo ports",
     l10n::mark(R"(Lists the serial devices of this machine, as the window's F9 does: each
device's node, its by-id name (the link in /dev/serial/by-id, which stays
the same when the adapter is plugged in elsewhere), its driver and USB
vendor:product where sysfs tells them, and whether you may open it, found
from its mode, owner and group (no device is opened); when not, why, and
the remedy (for a device of a group you are not in: sudo usermod -aG GROUP
$USER, then log in again). Lists the links of /dev/serial/by-id, the
ttyUSB and ttyACM devices, and the ttyS ports that sysfs shows a UART
behind.
)")},
    {"serve", serve_options, 0, "tablo serve [--check] [--listen ADDR:PORT]",
     l10n::mark(R"(Keeps every board of the settings file that has a plan showing what its
plan says it should show now: writes it, and reads it back to verify, when
that differs from what was last confirmed on it, and never when nothing
changed. It looks again at each change of a schedule and of a field (a
minute, a day), when a file it reads or the settings file changes, and
when the clock is set; a suspend or a clock set makes it write what should
show now, never the changes missed. A board that cannot be reached is
tried again after 5 s, then twice as long each time up to 5 minutes; the
others go on. Two writes of one board are at least [serve]
least_interval apart (30 s unless set).

The access code comes from the file [serve] code_file names, else from
$CREDENTIALS_DIRECTORY/code (systemd's LoadCredential=), a file that only
its owner may read, checked at start: a wrong code writes nothing
(status 6). What each board holds is kept in [serve] state_file, else
$STATE_DIRECTORY/serve.state, else the state directory's serve.state
(~/.local/state/tablo), so that a restart writes no board that shows what
it should.

One line per event on standard error, with the local time (or with the
journal's priorities, when systemd gives it the journal). SIGTERM and
SIGINT end it (once the exchanges under way end), SIGHUP reads the
settings again (so does a change of the file); a settings file in error
is told with its line, and the settings before it kept.

With an [mqtt] table it is also a client of that MQTT broker: commands on
PREFIX/BOARD/set, urgent, message, select and back; each board's state and
availability retained, and Home Assistant's discovery. Off loopback it
needs mqtts:// and a password unless insecure; a table it cannot use stops
it at start (status 1).

  --check  read the settings, print for each board what it should show now
           and the next change, and end: 0 when every board's program can
           be made, 7 when one cannot
)")},
    {"urgent", urgent_options, 2,
     "tablo urgent BOARD FILE.$$$ --for DURATION [--listen ADDR:PORT] [--text] [--quiet]",
     l10n::mark(R"(Puts the program of FILE (or of standard input, for -) on the board the
settings call BOARD at once, through the running service (tablo serve),
for DURATION; then the service gives the board back to what it should show
(a held program, else its schedule's). A new urgent program takes the place
of the one showing; a restart of the service still gives the board back on
time. FILE may be a readable text, as for tablo send: its fields are filled
now, here. Answers once the board holds it, read back as written.
The service is asked at --listen, else at [serve] listen of the settings,
with the token of [serve] token_file (TLS off loopback, trusting [serve]
tls_cert, unless [serve] insecure), else on its Unix socket:
$XDG_RUNTIME_DIR/tablo/api.sock (the user's service), then
/run/tablo/api.sock (the system's).

  --for DURATION  how long it shows: 90 (seconds), 30s, 10m, 2h, 1h30m, 1d;
                  from a second to a week
  --listen ADDR:PORT  the address the service was started at with
                  tablo serve --listen (in place of [serve] listen)
  --text          take FILE as a readable text even without its first line
  --quiet         no result line, only errors
)")},
    {"help", help_options, 1, "tablo help [SUBCOMMAND]",
     l10n::mark("Prints the program's help, or a subcommand's.\n")},
};

const subcommand* find_command(std::string_view name) {
  for (const subcommand& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

// The number of letters to change, add or drop to make a into b.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the Levenshtein table is enough: before pass i, row[j] is the distance from the
  // first i - 1 letters of a to the first j letters of b. The loop below sets it up for an empty
  // a, where every letter of b has to be added.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value up and to the left, which the write to row[j - 1] has already replaced in
    // the row by the time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The cheapest of dropping a letter of a, adding one of b, or changing one (free when they
      // are equal). Two swapped letters cost 2: "sned" becomes "send" by changing n and e.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The subcommand that word looks like a slip of: one within two letters of
// it (the nearest; the first of the table when two are as near), when word
// names no file, has no '.' (a program file's name has its extension), is
// no path and no option. nullptr else.
const subcommand* mistyped(std::string_view word) {
  constexpr size_t most_letters = 2;
  constexpr size_t longest = [] {
    // The longest name is "preview" with 7 letters, so a word of 10 or more cannot be within two
    // letters of a name and is turned away without the table being searched.
    size_t n = 0;
    for (const subcommand& c : commands) n = std::max(n, c.name.size());
    return n;
  }();
  if (word.empty() || word.size() > longest + most_letters || word.starts_with('-') ||
      word.find_first_of("./") != std::string_view::npos)
    return nullptr;
  struct stat st {};
  // lstat does not follow links, so even a link that leads nowhere counts as a file of that name.
  if (::lstat(std::string(word).c_str(), &st) == 0) return nullptr;
  const subcommand* nearest = nullptr;
  // Starting at 3 with a strict comparison keeps out distances above 2 and leaves the first of
  // equals in place: "rend" is one letter from both send and read, and gives send.
  size_t least = most_letters + 1;
  for (const subcommand& c : commands) {
    const size_t d = edit_distance(word, c.name);
    if (d < least) {
      least = d;
      nearest = &c;
    }
  }
  return nearest;
}

// --config FILE, which every subcommand takes: the settings file of the run.
constexpr option_rule config_option{"--config", true, false};
constexpr const char* config_help = l10n::mark(
    "  --config FILE  read the settings from FILE alone, not from the user's\n"
    "                 settings file and the system's (tablo --help tells them)\n");

const option_rule* find_option(const subcommand& c, std::string_view name) {
  // Tested before the subcommand's own table, so none of the tables has to list --config.
  if (name == config_option.name) return &config_option;
  for (const option_rule& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

// Reads the arguments after the subcommand's name; false, with error, on a
// usage error.
bool parse(const subcommand& c, int argc, const char* const* argv, args& a, std::string& error) {
  // Set by "--", after which every word is positional, so that a file whose name begins with a
  // dash can be given.
  bool options_end = false;
  // argv[0] is the subcommand's own name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view w = argv[i];
    if (!options_end && w == "--") {
      options_end = true;
      continue;
    }
    // A lone "-" stands for standard input or output and is therefore a positional, not an option.
    if (options_end || w == "-" || !w.starts_with('-')) {
      a.positional.emplace_back(w);
      continue;
    }
    const option_rule* o = find_option(c, w);
    if (!o) {
      error = "tablo " + std::string(c.name) + ": " +
              l10n::fill(l10n::tr("unknown option {1}"), {shown_name(w)});
      return false;
    }
    // The entry is made at the first use and is still empty then; one that holds something means
    // the option came before.
    auto& values = a.options[std::string(w)];
    if (!values.empty() && !o->repeats) {
      error =
          "tablo " + std::string(c.name) + ": " + l10n::fill(l10n::tr("{1} is given twice"), {w});
      return false;
    }
    if (!o->value) {
      // The empty string marks the use. Without it a second --quiet would pass the test for
      // options given twice.
      values.emplace_back();
      continue;
    }
    if (i + 1 >= argc) {
      error =
          "tablo " + std::string(c.name) + ": " + l10n::fill(l10n::tr("{1} needs a value"), {w});
      return false;
    }
    // The next word is the value whatever it looks like: "-o -" names standard output, and "--port
    // --quiet" would take "--quiet" as the port.
    values.emplace_back(argv[++i]);
  }
  // Help is given whatever the number of files, so this stands before the counts: "tablo send
  // --help" has no FILE. An unknown option has already ended the loop with its error.
  if (a.has("--help")) return true;
  if (a.positional.size() > c.positional) {
    error = "tablo " + std::string(c.name) + ": " +
            l10n::fill(l10n::tr("one file only, not also {1}"), {shown_name(a.positional.back())});
    return false;
  }
  // The run_ functions index positional without a test of their own and rely on this. For urgent,
  // a board without a file ends here too.
  if (a.positional.size() < c.positional && c.name != "help") {
    error =
        "tablo " + std::string(c.name) + ": " + l10n::fill(l10n::tr("which file? {1}"), {c.usage});
    return false;
  }
  return true;
}

std::string command_help(const subcommand& c) {
  // Each help text ends with a line end of its own, so the line on --config joins directly below
  // the subcommand's options.
  return l10n::fill(l10n::tr("Usage: {1}"), {c.usage}) + "\n\n" + l10n::tr(c.help) +
         l10n::tr(config_help) + "\n" + statuses_help();
}

// ----- files -----

// The moment the fields of a text from name are filled at: now on the
// current host's wall clock, relative files read beside the text.
fields::moment fill_moment(const std::string& name) {
  fields::moment m;
  const host::Host* h = host::current_or_null();
  // A current host decides the time; without one the real clock does. run_send, for one, loads its
  // program before it makes its own_host.
  m.wall_ms = h ? host::current().wall_ms() : host::real_wall_ms();
  // "texts/demo.txt" gives "texts"; a bare "demo.txt" gives an empty string. For standard input
  // base_dir stays as it was made.
  if (name != "-") m.base_dir = std::filesystem::path(name).parent_path().string();
  return m;
}

// How a source is taken: as a program file only, or as a readable text too
// (by its header, or as told).
enum class taking {
  program = 0,
  by_header,  // a readable text when it begins with the header line
  text,       // a readable text whatever it begins with
};

// The program of a file, or of standard input for "-", as the loader takes
// it: its bytes without the zero bytes, from a file of at most 5,900 bytes;
// or, as t says, the program of a readable text, its fields filled now.
// Standard input that brings no byte at all is no program (a generator that
// failed), where an empty file, or a zero byte, is the empty program.
bool load(const std::string& name, const console& c, taking t, bytes& program, std::string& error) {
  // program serves first as the buffer for the raw input and holds the result only when load
  // returns true. When the input cannot be read it is left empty.
  program.clear();
  host::file_result r;
  bool empty_input = false;
  // A text may be longer than the program it makes.
  const size_t most = t == taking::program ? board::capacity : most_source;
  if (name == "-") {
    // One byte more than allowed is asked for, so that the size tells a full input from one that
    // is too long: with a limit of 5,900, a stream of 5,901 bytes is caught on the next line.
    r = host::read_all(c.in_fd, program, most + 1);
    if (r && program.size() > most) r = {host::file_step::too_large, 0};
    empty_input = r && program.empty();
  } else {
    r = host::read_file(name, program, most);
  }
  if (r && !empty_input) {
    if (t == taking::program) {
      // Zeros go wherever they stand, not just at the end: 41 00 42 loads as 41 42. The size limit
      // was applied before this, with the zeros counted.
      std::erase(program, 0);
      return true;
    }
    // Moved aside, since program takes the result below while load_bytes still reads the raw
    // bytes.
    const bytes raw = std::move(program);
    fields::loaded l = fields::load_bytes(raw, name == "-" ? fields::stdin_name : shown_name(name),
                                          t == taking::text, fill_moment(name), board::capacity);
    program = std::move(l.program);
    error = std::move(l.error);
    // The words alone tell success from failure here: an empty error means that the program was
    // made.
    return error.empty();
  }
  // For empty standard input r is a success and has no reason to give, so the words come from
  // here.
  const std::string why = empty_input ? l10n::tr("it is empty") : host::reason(r);
  if (r.failed == host::file_step::too_large)
    error = name == "-" ? l10n::fill(l10n::tr("Cannot read program file from standard input: {1} "
                                              "(a program holds at most 5,900 bytes)."),
                                     {why})
                        : l10n::fill(l10n::tr("Cannot read program file {1}: {2} (a program holds "
                                              "at most 5,900 bytes)."),
                                     {shown_name(name), why});
  else
    error =
        name == "-"
            ? l10n::fill(l10n::tr("Cannot read program file from standard input: {1}."), {why})
            : l10n::fill(l10n::tr("Cannot read program file {1}: {2}."), {shown_name(name), why});
  program.clear();
  return false;
}

// Writes out to the file name, or to standard output for "-": a new file
// only unless replace, else as a save replaces one.
bool put(const std::string& name, std::span<const uint8_t> out, bool replace, const console& c,
         std::string& error) {
  host::file_result r;
  // Only write_program is handed the note. For a new file or standard output both its fields stay
  // empty, and the plain message below is used.
  files::write_note note;
  if (name == "-")
    r = host::write_all(c.out_fd, out);
  else
    r = replace ? files::write_program(name, out, &note) : files::create_program(name, out);
  if (r) return true;
  const std::string shown = name == "-" ? l10n::tr("standard output") : shown_name(name);
  // A name that is taken has a remedy, --force, and so gets words of its own. run_read passes its
  // --force on as replace; run_text and run_build pass true.
  if (r.failed == host::file_step::exists) {
    error = l10n::fill(l10n::tr("{1} exists already; give --force to replace it."), {shown});
    return false;
  }
  // When write_program has put words into note.state_dir, they take the place of the plain reason.
  // note.kept names the file that still has the whole program, so the user can get at it after the
  // failure.
  const std::string why = note.state_dir.empty() ? host::reason(r) : note.state_dir;
  error = note.kept.empty()
              ? l10n::fill(l10n::tr("Cannot write {1}: {2}."), {shown, why})
              : l10n::fill(l10n::tr("Cannot write {1}: {2}; the whole program is kept in {3}."),
                           {shown, why, shown_name(note.kept)});
  return false;
}

// A program's file bytes: the empty program is one zero byte, as a save
// writes it, which loads back as the empty program.
std::span<const uint8_t> file_bytes(const bytes& program) {
  // Static, because the returned span points into it after the call. For a program with bytes the
  // span points into program itself, which must therefore outlive it.
  static constexpr uint8_t empty[] = {0};
  return program.empty() ? std::span<const uint8_t>(empty) : std::span<const uint8_t>(program);
}

// ----- the board -----

// The usage error of a --port word that names no port.
int bad_port(std::string_view sub, std::string_view word, const console& c) {
  const std::string boards = lnk::board_names();
  *c.err << "tablo " << sub << ": ";
  // A word with the form of a board's name is told that no board is called so; any other word gets
  // the list of what --port takes. Each message has two forms, as the settings may name no boards
  // at all.
  if (lnk::board_slug(word))
    *c.err << (boards.empty()
                   ? l10n::fill(l10n::tr("--port takes COM1, COM2, a device such as /dev/ttyUSB0 "
                                         "or a board of the settings; no board is named {1} (the "
                                         "settings name no board)"),
                                {shown_name(word)})
                   : l10n::fill(l10n::tr("--port takes COM1, COM2, a device such as /dev/ttyUSB0 "
                                         "or a board of the settings; no board is named {1} (the "
                                         "boards: {2})"),
                                {shown_name(word), boards}))
           << "\n";
  else
    *c.err << (boards.empty()
                   ? l10n::fill(l10n::tr("--port takes COM1, COM2, a device such as /dev/ttyUSB0 "
                                         "or a board of the settings, not {1}"),
                                {shown_name(word)})
                   : l10n::fill(l10n::tr("--port takes COM1, COM2, a device such as /dev/ttyUSB0 "
                                         "or a board of the settings ({2}), not {1}"),
                                {shown_name(word), boards}))
           << "\n";
  return code(status::usage);
}

// What an exchange that did not end well gives.
struct ending_row {
  lnk::ending e;
  status s;
};
// Every value of lnk::ending needs a row: row_of uses what find_if returns without testing for the
// end of the table. Several endings share a status, as no_answer and no_line do, while told still
// gives each its own words.
constexpr ending_row ending_rows[] = {
    {lnk::ending::done, status::done},
    {lnk::ending::no_answer, status::no_connection},
    {lnk::ending::no_line, status::no_connection},
    {lnk::ending::wrong_first, status::data_error},
    {lnk::ending::wrong_rest, status::data_error},
    {lnk::ending::stopped, status::data_error},
    {lnk::ending::too_slow, status::data_error},
    {lnk::ending::too_long, status::data_error},
};

const ending_row& row_of(lnk::ending e) {
  return *std::find_if(std::begin(ending_rows), std::end(ending_rows),
                       [e](const ending_row& r) { return r.e == e; });
}

// The words for an exchange that ended so.
std::string told(lnk::ending e) { return lnk::ending_words(e, true); }

// The first status that is not done, of the boards so far.
void note(status& first, status now) {
  // Called in the order of --port, so a later failure never replaces an earlier one: done,
  // data_error, no_connection gives data_error.
  if (first == status::done) first = now;
}

// Reads the settings: the lines of their files told (warnings and errors),
// false on an error, a file's included.
bool settings(const console& c) {
  std::string error;
  lnk::settings_notes notes;
  const bool read = lnk::read_settings(error, &notes);
  // The lines come before the error and are told even when the reading failed, so the user sees
  // the warnings that led up to it.
  for (const std::string& line : notes.lines) *c.err << line << "\n";
  if (!read) *c.err << error << "\n";
  // Two ways to fail: read_settings itself returns false, or it returns true but has noted a
  // failure. Either stops the subcommand.
  return read && !notes.failed;
}

// ----- the boards written -----

// How a board's writing ended: its status and the line that tells it
// (without its line end).
struct board_end {
  status s = status::done;
  std::string line;
};

// What a board's exchanges show as they go.
class board_progress {
 public:
  virtual ~board_progress() = default;
  // send_to calls moved while it writes, then written, and with verify reading_back, after which
  // moved counts the read back. A write that fails gets no further calls.
  virtual void moved(size_t bytes) = 0;  // bytes have gone over in the exchange under way
  virtual void written() = 0;            // the write has ended with every byte gone
  virtual void reading_back() = 0;       // the read back begins
};

// One board at a time: its bar alone on the line, as progress draws it.
class bar_progress final : public board_progress {
 public:
  bar_progress(std::ostream& out, bool shown, const std::string& label, size_t total)
      : out_(out), shown_(shown), label_(label) {
    bar_.emplace(out_, shown_, label_, total);
  }
  void moved(size_t bytes) override { bar_->update(bytes, lnk::real_ms()); }
  void written() override { bar_->finish(); }
  void reading_back() override {
    bar_.reset();
    // The total is 0, as in run_read: how many bytes the board will give back is not known
    // beforehand.
    bar_.emplace(out_, shown_, l10n::fill(l10n::tr("{1} read back"), {label_}), 0);
  }

 private:
  std::ostream& out_;
  bool shown_;
  std::string label_;
  // Optional because one board may need two bars in turn, the second with another label and total.
  std::optional<progress> bar_;
};

// Side by side: board i's line among the others' (none: nothing shown).
class row_progress final : public board_progress {
 public:
  row_progress(progress_rows* rows, size_t i) : rows_(rows), i_(i) {}
  void moved(size_t bytes) override {
    if (rows_) rows_->update(i_, bytes, lnk::real_ms());
  }
  void written() override {
    if (rows_) rows_->finish(i_);
  }
  void reading_back() override {
    if (rows_) rows_->read_back(i_);
  }

 private:
  // Not owned. In run_send the rows outlive the threads that use them, as side_by_side joins those
  // before it returns.
  progress_rows* rows_;
  size_t i_;
};

// Writes the program into the board of the port chosen on this thread, and
// reads it back when verify; the words come from this thread's exchange.
board_end send_to(const std::string& label, const bytes& program, bool verify,
                  board_progress& bar) {
  lnk::ending e = lnk::write_exchange(program, [&](size_t n) { bar.moved(n); });
  // A write that did not end well is not read back; the caller gets the status of the ending.
  if (e != lnk::ending::done) return {row_of(e).s, label + ": " + told(e) + "."};
  bar.written();
  if (verify) {
    bar.reading_back();
    bytes back;
    // back may grow past the program's own length, so that a board holding more than was written
    // shows up in the comparison below.
    e = lnk::read_exchange(back, most_read_back, [&](size_t n) { bar.moved(n); });
    if (e != lnk::ending::done)
      return {row_of(e).s,
              label + ": " +
                  l10n::fill(l10n::tr("written, but reading it back failed: {1}."), {told(e)})};
    // The vectors are compared whole, so a difference in length fails the verify as well as a
    // wrong byte does.
    if (back != program)
      return {
          status::verify,
          label + ": " + l10n::fill(l10n::tr("verify failed: {1}."), {difference(program, back)})};
  }
  const std::string n = std::to_string(program.size());
  return {status::done, label + ": " +
                            l10n::fill(verify ? l10n::tr("written and verified, {1} bytes.")
                                              : l10n::tr("written, {1} bytes."),
                                       {n})};
}

// With --if-changed, the end of a board whose record holds program already:
// it is neither written nor read back. None when it is to be written.
std::optional<board_end> unchanged(const target& b, const bytes& program, bool if_changed) {
  if (!if_changed) return std::nullopt;
  bytes held;
  // Without a record for the device nothing is known of the board, so it is written.
  if (!lnk::confirmed_program(lnk::chosen_device(b.port), held)) return std::nullopt;
  // The board holds the bytes up to the first zero, as the write sends them.
  const auto end = std::find(program.begin(), program.end(), uint8_t{0});
  // The form with four iterators compares the lengths too. A program of 41 42 00 43 matches a
  // record of 41 42, but neither 41 nor 41 42 43.
  if (!std::equal(program.begin(), end, held.begin(), held.end())) return std::nullopt;
  return board_end{
      status::done,
      b.label + ": " + l10n::tr("unchanged since the last write from this computer, not written.")};
}

// Writes the boards side by side, each on a thread of its own with a host of
// its own; boards on one device go one after the other on one thread, as two
// exchanges cannot share a line. Board i's end goes to ends[i], and told(i)
// is called on this thread for each board in turn, once it and every board
// before it have ended.
void side_by_side(const std::vector<target>& boards, const bytes& program, bool verify,
                  bool if_changed, progress_rows* rows, std::vector<board_end>& ends,
                  const std::function<void(size_t)>& told) {
  std::vector<std::vector<size_t>> groups;
  {
    // Maps a device's key to the index of its group; needed only while the groups are made.
    std::map<std::string, size_t> of_device;
    for (size_t i = 0; i < boards.size(); ++i) {
      // groups.size() is the index a new group would get; emplace ignores it when the device is
      // known already. If boards 0 and 2 are on one device and board 1 on another, the groups are
      // {0, 2} and {1}.
      const auto [at, fresh] = of_device.emplace(device_key(boards[i].port), groups.size());
      if (fresh) groups.emplace_back();
      groups[at->second].push_back(i);
    }
  }
  std::mutex m;
  std::condition_variable ended;
  // Guarded by m, like ends. A vector<bool> packs its elements into shared words, so even writes
  // to different boards' flags must not run at the same time.
  std::vector<bool> done(boards.size(), false);
  auto run = [&](const std::vector<size_t>& group) {
    own_host on_own;
    for (const size_t i : group) {
      board_end e;
      if (auto same = unchanged(boards[i], program, if_changed)) {
        e = std::move(*same);
      } else {
        // Must live until send_to is through, which writes to whatever port is chosen on this
        // thread. A board found unchanged never gets here.
        on_board on(boards[i]);
        row_progress bar(rows, i);
        e = send_to(boards[i].label, program, verify, bar);
      }
      // Before the block below, which moves e and its line away.
      if (rows) rows->end(i, e.line, e.s != status::done);
      {
        std::lock_guard<std::mutex> l(m);
        // The end is stored before its flag, both under m, so whoever sees done[i] set can read
        // the whole of ends[i].
        ends[i] = std::move(e);
        done[i] = true;
      }
      ended.notify_all();
    }
  };
  // Declared outside the try, since it tells after a failed thread start how many groups have a
  // thread.
  size_t started = 0;
  {
    // The block ends with the threads joined by their destructors. That has to come before m,
    // ended, done and run go, as the threads use all of them by reference.
    std::vector<std::jthread> threads;
    // The boards' threads take no signal: those the program handles reach the
    // thread that waits for them. A thread starts with the mask of the one
    // that makes it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      for (; started < groups.size(); ++started)
        threads.emplace_back(run, std::cref(groups[started]));
    } catch (const std::system_error&) {
      // No more threads: the boards left are written here, after the others.
    }
    // Reached after the catch as well, so this thread gets its own mask back whether or not every
    // thread could be started.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // With a thread for every group, started equals groups.size() and nothing runs here. Otherwise
    // the rest is written before the first told(i), which then comes late but still in order.
    for (size_t g = started; g < groups.size(); ++g) run(groups[g]);
    std::unique_lock<std::mutex> l(m);
    for (size_t i = 0; i < boards.size(); ++i) {
      // The condition is tested before the first wait, so a board that ended earlier is not
      // missed, and a wake-up for another board just waits again.
      ended.wait(l, [&] { return done[i]; });
      // Released while told prints, so that a slow terminal does not keep the other threads from
      // storing their ends. ends[i] is no longer written once done[i] is set.
      l.unlock();
      told(i);
      l.lock();
    }
  }
}

// ----- the subcommands -----

int run_send(const args& a, const console& c) {
  // First of all, because a --port word may be the name of a board in the settings.
  if (!settings(c)) return code(status::startup);
  std::vector<std::string> ports = a.values("--port");
  if (ports.empty()) ports.emplace_back("COM1");
  // Every word is checked before anything is loaded or asked: with one bad port among several, no
  // board is written.
  for (const std::string& p : ports)
    if (!names_port(p)) return bad_port("send", p, c);
  bytes program;
  std::string error;
  // Before the access code is asked, so that an unreadable file or an error in a text ends the run
  // without the user typing it.
  if (!load(a.positional[0], c, a.has("--text") ? taking::text : taking::by_header, program,
            error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }

  {
    // The typed code lives in this block alone and is gone before the first exchange. A code that
    // does not match ends the run here, before any port is chosen.
    typed_code typed;
    if (a.has("--code-file")) {
      if (read_code_file(a.value("--code-file"), typed, error) != code_source::got) {
        *c.err << error << "\n";
        return code(status::file_error);
      }
    } else if (c.ask(typed) != code_source::got) {
      *c.err << l10n::tr(
                    "No terminal to ask the access code on; give it in a file that only "
                    "you may read: --code-file FILE.")
             << "\n";
      return code(status::usage);
    }
    if (!typed.matches()) {
      *c.err << l10n::tr("Wrong access code: nothing was sent.") << "\n";
      return code(status::wrong_code);
    }
  }

  // Governs the progress and the lines of success only. Failures are told in any case, with
  // --quiet and off a terminal too.
  const bool shown = c.terminal && !a.has("--quiet");
  const bool verify = a.has("--verify");
  const bool if_changed = a.has("--if-changed");
  std::vector<target> boards;
  for (const std::string& p : ports) {
    target b;
    b.word = p;
    // choose_port leaves its choice in lnk::port, which the next line copies. Both must happen in
    // the same pass, as the next word replaces the choice.
    b.label = choose_port(p);
    b.port = lnk::port;
    boards.push_back(std::move(b));
  }
  // The host of this thread, for boards written one by one. side_by_side makes another on each of
  // its threads.
  own_host on_own;
  std::vector<board_end> ends(boards.size());
  // A single board takes this way as well, since there is nothing to run beside it.
  if (boards.size() == 1 || a.has("--one-by-one")) {
    for (size_t i = 0; i < boards.size(); ++i) {
      if (auto same = unchanged(boards[i], program, if_changed)) {
        ends[i] = std::move(*same);
      } else {
        on_board on(boards[i]);
        // bar and on both go at the end of this block, so the bar is finished with before the
        // result line is printed.
        bar_progress bar(*c.err, shown, boards[i].label, program.size());
        ends[i] = send_to(boards[i].label, program, verify, bar);
      }
      if (shown || ends[i].s != status::done) *c.err << ends[i].line << "\n";
    }
  } else {
    std::optional<progress_rows> rows;
    if (shown) {
      std::vector<std::string> labels;
      for (const target& b : boards) labels.push_back(b.label);
      // The messages' terminal: standard error.
      winsize w{};
      // When the size cannot be had, rows and columns are both 0, and form_for and the rows are
      // made with that.
      if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) != 0) w = {};
      rows.emplace(*c.err, progress_rows::form_for(boards.size(), w.ws_row, std::getenv("TERM")),
                   std::move(labels), program.size(), w.ws_col);
    }
    // Off a terminal the failures are told as they come, in the order of
    // --port; on one, every line once the progress is cleared.
    side_by_side(boards, program, verify, if_changed, rows ? &*rows : nullptr, ends, [&](size_t i) {
      if (!rows && ends[i].s != status::done) *c.err << ends[i].line << "\n";
    });
    if (rows) {
      rows->clear();
      for (const board_end& e : ends) *c.err << e.line << "\n";
    }
  }
  status first = status::done;
  for (const board_end& e : ends) note(first, e.s);
  return code(first);
}

int run_read(const args& a, const console& c) {
  if (!settings(c)) return code(status::startup);
  const std::string port_word = a.has("--port") ? a.value("--port") : "COM1";
  if (!names_port(port_word)) return bad_port("read", port_word, c);
  const std::string& out = a.positional[0];
  const bool force = a.has("--force");
  // Told before the board is asked, and again should the name come meanwhile.
  struct stat st {};
  // With lstat a link counts as existing even when its target does not.
  if (out != "-" && !force && ::lstat(out.c_str(), &st) == 0) {
    *c.err << l10n::fill(l10n::tr("{1} exists already; give --force to replace it."),
                         {shown_name(out)})
           << "\n";
    return code(status::file_error);
  }
  own_host on_own;
  const std::string label = choose_port(port_word);
  bytes program;
  lnk::ending e;
  {
    // The block ends the bar before a message or the result line goes to the same stream.
    progress bar(*c.err, c.terminal && !a.has("--quiet"), label, 0);
    // The limit is the one load sets for a program file, so a program that is saved here is not
    // too long to be sent again.
    e = lnk::read_exchange(program, board::capacity,
                           [&](size_t n) { bar.update(n, lnk::real_ms()); });
  }
  if (e != lnk::ending::done) {
    *c.err << label << ": " << told(e) << ".\n";
    return code(row_of(e).s);
  }
  std::string error;
  // Reached only after a complete read, so a failed exchange leaves an OUT that exists untouched
  // even with --force.
  if (!put(out, file_bytes(program), force, c, error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  // Told on standard error even when OUT is "-", where standard output carries the program's bytes
  // and must hold nothing else.
  if (c.terminal && !a.has("--quiet"))
    *c.err << label << ": "
           << (out == "-"
                   ? l10n::fill(l10n::tr("read {1} bytes."), {std::to_string(program.size())})
                   : l10n::fill(l10n::tr("read {1} bytes into {2}."),
                                {std::to_string(program.size()), shown_name(out)}))
           << "\n";
  return code(status::done);
}

int run_text(const args& a, const console& c) {
  bytes program;
  std::string error;
  // The input is taken as program bytes even when it begins with the text header, as
  // taking::program looks for none.
  if (!load(a.positional[0], c, taking::program, program, error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  const std::string t = files::to_text_with_header(
      std::string_view(reinterpret_cast<const char*>(program.data()), program.size()));
  // A view into t, which has to stay alive and unchanged until put has written it.
  const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  // text has no --force: replace is true, so an OUT that exists is replaced.
  if (!put(a.has("-o") ? a.value("-o") : "-", out, true, c, error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  return code(status::done);
}

int run_build(const args& a, const console& c) {
  // parse knows which options are allowed but not which are required, so a missing -o is caught
  // here, before SOURCE is read.
  if (!a.has("-o")) {
    *c.err << "tablo build: " << l10n::tr("which program file to write? -o OUT.$$$") << "\n";
    return code(status::usage);
  }
  const std::string& source = a.positional[0];
  bytes src;
  // Standard input is asked for one byte over the limit, as in load, so that the size test on the
  // next statement can tell a full source from one that is too long.
  host::file_result r = source == "-" ? host::read_all(c.in_fd, src, most_source + 1)
                                      : host::read_file(source, src, most_source);
  if (r && src.size() > most_source) r = {host::file_step::too_large, 0};
  // Standard input that brings nothing is no source: a generator failed.
  const bool empty_input = r && source == "-" && src.empty();
  if (!r || empty_input) {
    *c.err << l10n::fill(l10n::tr("Cannot read {1}: {2}."),
                         {source == "-" ? l10n::tr("standard input") : shown_name(source),
                          empty_input ? l10n::tr("it is empty") : host::reason(r)})
           << "\n";
    return code(status::file_error);
  }
  // Not through load: SOURCE is a text whatever it begins with, and the place of an error is
  // wanted as numbers.
  const files::text_build b =
      fields::build(std::string_view(reinterpret_cast<const char*>(src.data()), src.size()),
                    board::capacity, fill_moment(source));
  if (b.line != 0) {
    *c.err << (source == "-" ? std::string("<stdin>") : shown_name(source)) << ":" << b.line << ":"
           << b.column << ": " << b.error << "\n";
    return code(status::file_error);
  }
  const bytes program(b.bytes.begin(), b.bytes.end());
  std::string error;
  // A source that makes no bytes still gives a file with one zero byte through file_bytes.
  if (!put(a.value("-o"), file_bytes(program), true, c, error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  return code(status::done);
}

int run_render(const args& a, const console& c) {
  if (!a.has("-o")) {
    *c.err << "tablo render: " << l10n::tr("which GIF to write? -o OUT.gif") << "\n";
    return code(status::usage);
  }
  render_look look{};
  const std::string look_word = a.has("--look") ? a.value("--look") : "pixels";
  if (look_word == "pixels") {
    look = render_look::pixels;
  } else if (look_word == "leds") {
    look = render_look::leds;
  } else {
    *c.err << "tablo render: "
           << l10n::fill(l10n::tr("--look takes pixels or leds, not {1}"), {shown_name(look_word)})
           << "\n";
    return code(status::usage);
  }
  // The allowed scales and the default depend on the look, so --look has to be settled before
  // --scale is judged.
  const scale_range range = scales(look);
  int scale = range.fallback;
  if (a.has("--scale")) {
    const std::string& s = a.value("--scale");
    int n = 0;
    // One or two digits and nothing else, so std::stoi can neither throw nor overflow. "+4", "4x"
    // and "016" are refused; "04" counts as 4.
    const bool digits = !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), [](char ch) {
      return ch >= '0' && ch <= '9';
    });
    if (digits) n = std::stoi(s);
    // With a word that is no number n is still 0; the test on digits refuses it whatever the range
    // is.
    if (!digits || n < range.least || n > range.most) {
      *c.err << "tablo render: "
             << l10n::fill(l10n::tr("--scale takes {1} to {2} with --look {3}, not {4}"),
                           {std::to_string(range.least), std::to_string(range.most), look_word,
                            shown_name(s)})
             << "\n";
      return code(status::usage);
    }
    scale = n;
  }
  bytes program;
  std::string error;
  if (!load(a.positional[0], c, a.has("--text") ? taking::text : taking::by_header, program,
            error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  const std::string& out = a.value("-o");
  const std::string& in = a.positional[0];
  // A descriptor is passed only where the name is "-"; -1 tells render_gif to go by the name. The
  // input is named as well, although its program is loaded already.
  const render_result r = render_gif(program, look, scale, out == "-" ? c.out_fd : -1, out, in,
                                     in == "-" ? c.in_fd : -1);
  if (!r.error.empty()) *c.err << with_shown(with_shown(r.error, out), in) << "\n";
  switch (r.f) {
    case render_result::fault::none:
      return code(status::done);
    case render_result::fault::fonts:
      return code(status::startup);
    case render_result::fault::output:
      return code(status::file_error);
  }
  // Every fault listed above has returned by now; this gives the function a value for anything
  // else.
  return code(status::file_error);
}

// The settings files whose change the service reads again.
std::vector<std::string> settings_files() {
  // With --config the run hangs on that file alone, so no other is listed. The user's file is left
  // out when no path for it can be found.
  if (!lnk::config_override.empty()) return {lnk::config_override};
  std::vector<std::string> f = {lnk::system_settings_file()};
  if (std::string user = lnk::settings_file(); !user.empty()) f.push_back(std::move(user));
  return f;
}

// Where the API's Unix socket stands: $RUNTIME_DIRECTORY/api.sock
// (systemd's RuntimeDirectory=), else $XDG_RUNTIME_DIR/tablo/api.sock, its
// directory made (0700) when missing; "" with why when neither is named.
std::string api_socket(std::string& why) {
  if (const char* d = std::getenv("RUNTIME_DIRECTORY"); d && *d == '/') {
    // systemd separates several directories by colons: "/run/a:/run/b" gives "/run/a/api.sock".
    // Without a colon find returns npos, and substr keeps the whole.
    const std::string first = std::string(d).substr(0, std::string(d).find(':'));
    return first + "/api.sock";
  }
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  // A relative path is treated as if the variable were not set.
  if (!x || *x != '/') {
    why = l10n::tr(
        "no runtime directory for the API's socket ($XDG_RUNTIME_DIR is not set): name a TCP "
        "address in [serve] listen or with --listen");
    return "";
  }
  const std::string dir = std::string(x) + "/tablo";
  // EEXIST is no error, as an earlier start may have made the directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = l10n::fill(l10n::tr("cannot make {1}: {2}"), {shown_name(dir), std::strerror(errno)});
    return "";
  }
  return dir + "/api.sock";
}

// The file of a credential systemd hands the service (LoadCredential=NAME:
// FILE): $CREDENTIALS_DIRECTORY/NAME, named whether it is there or not when
// must_be_there is false; "" without one.
std::string credential(const char* name, bool must_be_there) {
  const char* d = std::getenv("CREDENTIALS_DIRECTORY");
  if (!d || !*d) return "";
  const std::string path = std::string(d) + "/" + name;
  struct stat st {};
  // The two callers want different things. For the key tls_key an absent file means that none was
  // handed over; for the access code the path is returned anyway, so that the error on reading it
  // can name the file.
  if (must_be_there && ::stat(path.c_str(), &st) != 0) return "";
  return path;
}

// The API's place and safety from the settings' [serve] table and
// --listen: TCP with the token file's token, else the Unix socket; the TLS
// key of [serve] tls_key, else the credential tls_key (a key that only root
// may read, handed over by systemd).
bool api_options(const args& a, service::http_options& o, std::string& why) {
  const std::string listen = a.has("--listen") ? a.value("--listen") : lnk::serve.listen;
  // Set before the ways part, since the API needs a clock on the socket as well as on TCP.
  o.wall_ms = [] { return host::real_wall_ms(); };
  if (listen.empty()) {
    // Without a place for its socket the service runs without the API.
    o.socket_path = api_socket(why);
    // True even when api_socket found no place. socket_path and host are then both empty, which
    // run_serve takes as the sign that the API is off.
    return true;
  }
  lnk::listen_address at;
  if (!lnk::parse_listen(listen, at, why)) {
    why = "--listen " + listen + ": " + why;
    return false;
  }
  o.host = at.host;
  o.port = at.port;
  o.v6 = at.v6;
  o.loopback = at.loopback;
  // On TCP a token is required without exception, for a loopback address too.
  if (lnk::serve.token_file.empty()) {
    why = l10n::tr(
        "the API on TCP needs a token: name its file in the settings ([serve] token_file), "
        "a file that only you may read (chmod 600)");
    return false;
  }
  if (!service::read_token(lnk::serve.token_file, o.token, why)) return false;
  o.tls_cert = lnk::serve.tls_cert;
  // The setting goes before systemd's credential. The key stays empty when neither is there, which
  // the next test allows only without a certificate.
  o.tls_key = lnk::serve.tls_key.empty() ? credential("tls_key", true) : lnk::serve.tls_key;
  if (!o.tls_cert.empty() && o.tls_key.empty()) {
    why = l10n::tr(
        "the certificate needs its key: name it in the settings ([serve] tls_key), or hand it "
        "over as systemd's credential tls_key");
    return false;
  }
  o.insecure = lnk::serve.insecure;
  return true;
}

int run_serve(const args& a, const console& c) {
  if (!settings(c)) return code(status::startup);
  // The check ends the run here, before the access code is looked for and before a loop, a socket
  // or an MQTT client is made.
  if (a.has("--check")) {
    host::Host* h = host::current_or_null();
    std::ostringstream out;
    const bool ok = service::check_plans(out, h ? h->wall_ms() : host::real_wall_ms());
    const std::string t = out.str();
    (void)host::write_all(c.out_fd, {reinterpret_cast<const uint8_t*>(t.data()), t.size()});
    return code(ok ? status::done : status::file_error);
  }
  // systemd's StateDirectory=: the device records of every exchange go
  // there too.
  if (const char* d = std::getenv("STATE_DIRECTORY");
      d && *d == '/' && !std::getenv("XDG_STATE_HOME")) {
    // The first of several directories counts, as in api_socket, and an XDG_STATE_HOME that is set
    // already is kept. This has to stand before the service starts its threads, as setenv must not
    // run while another thread may call getenv.
    const std::string first = std::string(d).substr(0, std::string(d).find(':'));
    ::setenv("XDG_STATE_HOME", first.c_str(), 1);
  }
  std::string code_path = lnk::serve.code_file;
  // Tells code_from_file whose file it is to expect: the user's own for a path from the settings,
  // systemd's for a credential.
  lnk::code_keeper keeper = lnk::code_keeper::user;
  if (code_path.empty()) {
    code_path = credential("code", false);
    if (!code_path.empty()) keeper = lnk::code_keeper::credentials;
  }
  // The service never asks on a terminal, so without a path there is nothing to go on.
  if (code_path.empty()) {
    *c.err << "tablo serve: "
           << l10n::tr(
                  "no access code: name its file in the settings ([serve] code_file), a "
                  "file that only you may read (chmod 600), or give it by systemd's "
                  "LoadCredential=code:FILE.")
           << "\n";
    return code(status::startup);
  }
  {
    // As in run_send, the code is compared once and dropped with the block. A wrong one ends the
    // service before its loop exists.
    typed_code typed;
    std::string error;
    if (!lnk::code_from_file(code_path, typed, error, keeper)) {
      *c.err << "tablo serve: " << error << "\n";
      return code(status::file_error);
    }
    if (!typed.matches()) {
      *c.err << "tablo serve: "
             << l10n::fill(l10n::tr("the access code in {1} is wrong: nothing is written."),
                           {shown_name(code_path)})
             << "\n";
      return code(status::wrong_code);
    }
  }
  std::string state = service::state_file_path();
  if (lnk::serve.state_file.empty() && !std::getenv("STATE_DIRECTORY")) {
    // The state directory of the user's own, made when missing.
    host::unique_fd dir;
    std::string path;
    // Opened to have it made, and to tell any trouble with it before the loop starts. Neither dir
    // nor path is used after this block.
    if (const host::file_result r = files::open_state_dir(dir, path); !r) {
      *c.err << "tablo serve: "
             << l10n::fill(l10n::tr("cannot use the state directory {1}: {2}."),
                           {path.empty() ? l10n::tr("(no home directory)") : shown_name(path),
                            host::reason(r)})
             << "\n";
      return code(status::startup);
    }
  }
  service::http_options api_o;
  if (std::string why; !api_options(a, api_o, why)) {
    *c.err << "tablo serve: " << why << ".\n";
    return code(status::startup);
  }
  std::optional<service::mqtt_options> mqtt_o;
  // Without an [mqtt] table mqtt_o stays empty and no door is made below. What is wrong with the
  // table or its password file ends the start here, while nothing has to be taken down yet.
  if (lnk::mqtt) {
    service::mqtt_options& m = mqtt_o.emplace();
    m.s = *lnk::mqtt;
    std::string why;
    if (!lnk::mqtt_safe(m.s, why)) {
      *c.err << "tablo serve: MQTT: " << why << ".\n";
      return code(status::startup);
    }
    if (!m.s.password_file.empty() &&
        !service::read_secret(m.s.password_file, l10n::mark("password"), 1, m.password, why)) {
      *c.err << "tablo serve: MQTT: " << why << "\n";
      return code(status::startup);
    }
  }
  // The MQTT door is made after the loop, which tells it of every change.
  service::mqtt_door* door = nullptr;
  service::options o;
  o.log = c.err;
  o.journal = service::journal_stream(STDERR_FILENO);
  o.state_file = state;
  o.settings_files = settings_files();
  o.signals = true;
  // Captures the variable, not its present value: door is null now, is set once the MQTT door has
  // started, and is null again in stop_mqtt. A change outside that time goes nowhere.
  o.changed = [&door] {
    if (door) door->changed();
  };
  host::Realtime real;
  // Put back on each of the four ways out below. real lives on this function's stack, so the
  // current host must not point to it after the return.
  host::Host* before = host::current_or_null();
  host::set_current(&real);
  int s = 0;
  {
    service::loop l(o);
    // The loop is started before the doors, which are built on it. From here on a failure has to
    // stop the loop and run it to its end, not merely return.
    l.start();
    // The MQTT door, like the API, carries its commands out through the
    // loop's doors; it stops before the loop goes.
    std::optional<service::mqtt_door> mq;
    if (mqtt_o) {
      mqtt_o->log = o.log;
      mqtt_o->journal = o.journal;
      // Both lambdas hold l by reference. mq is declared after l and so is destroyed before it.
      mqtt_o->kept = [&l] { return l.discovery(); };
      mqtt_o->keep = [&l](service::topic_list t) { l.keep_discovery(std::move(t)); };
      mq.emplace(l, std::move(*mqtt_o));
      if (std::string why; !mq->start(why)) {
        *c.err << "tablo serve: " << l10n::fill(l10n::tr("MQTT cannot start: {1}."), {why}) << "\n";
        // The loop has been started, so it is told to stop and run then sees it out. Its own
        // status is dropped in favour of startup.
        l.stop();
        (void)l.run();
        host::set_current(before);
        return code(status::startup);
      }
      // Only now, after a start that went well, do the loop's changes reach the door.
      door = &*mq;
    }
    const auto stop_mqtt = [&] {
      // Cleared before the door is stopped, so that the loop cannot tell a change to a door that
      // is going. This matters where the API fails to start, as the loop still runs after it.
      door = nullptr;
      if (mq) mq->stop();
    };
    // The API's threads answer from the loop's doors; it stops before the
    // loop goes.
    const bool api_off = api_o.socket_path.empty() && api_o.host.empty();
    if (api_off) {
      // api_options took the lack of a socket for a success and its words are gone, so api_socket
      // is asked again for the reason.
      std::string why;
      (void)api_socket(why);
      *c.err << "tablo serve: " << l10n::fill(l10n::tr("the API is off: {1}."), {why}) << "\n";
      // Without the API the service still keeps its boards, and the MQTT door if there is one.
      s = l.run();
      stop_mqtt();
      host::set_current(before);
      return s;
    }
    service::http_server api(l, api_o);
    if (std::string why; !api.start(why)) {
      *c.err << "tablo serve: " << l10n::fill(l10n::tr("the API cannot start: {1}."), {why})
             << "\n";
      // The MQTT door goes first, then the loop that it hands its commands to.
      stop_mqtt();
      l.stop();
      (void)l.run();
      host::set_current(before);
      return code(status::startup);
    }
    *c.err << "tablo serve: "
           << l10n::fill(
                  l10n::tr("the API answers on {1}"),
                  {api_o.socket_path.empty() ? (api_o.v6 ? "[" + api_o.host + "]" : api_o.host) +
                                                   ":" + std::to_string(api.port())
                                             : shown_name(api_o.socket_path)})
           << "\n";
    // Blocks until the service is told to end. The API and then the MQTT door are stopped after
    // it, while l still exists for their threads.
    s = l.run();
    api.stop();
    stop_mqtt();
  }
  host::set_current(before);
  return s;
}

// The settings that say where the service is, --listen in place of [serve]
// listen.
api_settings api_of_settings(const args& a) {
  // The values fill api_settings by position, so their order has to follow its fields.
  return {a.has("--listen") ? a.value("--listen") : lnk::serve.listen, lnk::serve.token_file,
          lnk::serve.tls_cert, lnk::serve.insecure};
}

int run_urgent(const args& a, const console& c) {
  if (!a.has("--for")) {
    *c.err << "tablo urgent: " << l10n::tr("for how long? --for DURATION, such as --for 10m")
           << "\n";
    return code(status::usage);
  }
  std::string error;
  // The duration and the board's name are judged before the settings are read, so a slip in the
  // arguments is told as a usage error even when the settings are broken.
  const std::optional<int64_t> seconds = parse_duration(a.value("--for"), error);
  if (!seconds) {
    *c.err << "tablo urgent: " << error << "\n";
    return code(status::usage);
  }
  const std::string& board = a.positional[0];
  // Only the form of the name is tested here, not whether the settings have such a board.
  if (!lnk::board_slug(board)) {
    *c.err << "tablo urgent: "
           << l10n::fill(l10n::tr("{1} is no board's name (letters, digits, '_' and '-')"),
                         {shown_name(board)})
           << "\n";
    return code(status::usage);
  }
  if (!settings(c)) return code(status::startup);
  const api_settings s = api_of_settings(a);
  api_place place;
  if (!find_api(s, place, error)) {
    *c.err << "tablo urgent: " << error << ".\n";
    // With no address given, the service is looked for at its Unix socket, and finding none counts
    // as no connection. With an address the fault lies in what was given, and the status is
    // startup.
    return code(s.listen.empty() ? status::no_connection : status::startup);
  }
  std::string token;
  // A token file that cannot be read matters on TCP only. With a socket the error is passed over
  // and the request goes on.
  if (!s.token_file.empty() && !read_token(s.token_file, token, error) && place.socket.empty()) {
    *c.err << "tablo urgent: " << error << "\n";
    return code(status::file_error);
  }
  // On TCP a token is needed, so the run ends here, before the program is loaded and anything is
  // sent.
  if (place.socket.empty() && token.empty()) {
    *c.err << "tablo urgent: "
           << l10n::fill(l10n::tr("the service at {1} asks for its token: name its file in the "
                                  "settings ([serve] token_file)."),
                         {place.shown})
           << "\n";
    return code(status::startup);
  }
  bytes program;
  // Loaded last, so a text's fields are filled just before the request, and standard input is not
  // read in a run that has no service or token to go on with.
  if (!load(a.positional[1], c, a.has("--text") ? taking::text : taking::by_header, program,
            error)) {
    *c.err << error << "\n";
    return code(status::file_error);
  }
  const api_reply r = post_urgent(place, token, board, program, *seconds);
  const status st = urgent_status(r);
  if (st != status::done) {
    *c.err << board << ": " << r.message << (r.message.ends_with('.') ? "" : ".") << "\n";
    return code(st);
  }
  if (c.terminal && !a.has("--quiet")) {
    // A negative count in the reply means there is none to show; the length of the program that
    // was sent is told instead.
    const int64_t bytes_told = r.bytes >= 0 ? r.bytes : static_cast<int64_t>(program.size());
    *c.err << board << ": "
           << l10n::fill(l10n::tr("urgent, {1} bytes written and verified, for {2}; then what it "
                                  "should show again."),
                         {std::to_string(bytes_told), a.value("--for")})
           << "\n";
  }
  return code(status::done);
}

// tablo help [SUBCOMMAND]: the help into text; a usage error for a word
// that is no subcommand.
int run_help(const args& a, const console& c, std::string& text) {
  if (a.positional.empty()) {
    // The caller may supply the help of the whole program; without it the list of subcommands has
    // to do.
    text = c.usage ? c.usage() : subcommands_help();
    return code(status::done);
  }
  // An exact match only: "tablo help sned" is a usage error, without the suggestion that run
  // makes.
  const subcommand* sub = find_command(a.positional[0]);
  if (!sub) {
    *c.err << "tablo help: "
           << l10n::fill(l10n::tr("no subcommand is named {1}"), {shown_name(a.positional[0])})
           << "\n";
    return code(status::usage);
  }
  text = command_help(*sub);
  return code(status::done);
}

}  // namespace

bool is_subcommand(std::string_view word) {
  if (word == complete_word) return true;
  // A near miss counts as well, so that a caller who asks here hands "sned" to run, which can then
  // suggest "send".
  return find_command(word) != nullptr || mistyped(word) != nullptr;
}

std::string statuses_help() {
  std::string s = std::string(l10n::tr("Exit status:")) + "\n";
  // Made from the same table that holds the codes, so a status added there shows up in every help
  // text.
  for (const status_row& r : statuses)
    s += "  " + std::to_string(code(r.s)) + "  " + l10n::tr(r.meaning) + "\n";
  return s;
}

std::string subcommands_help() {
  std::string s = std::string(l10n::tr("Subcommands (tablo help SUBCOMMAND tells more):")) + "\n";
  // The usage lines stand in the table's order, untranslated, as they show what is to be typed.
  for (const subcommand& c : commands) s += "  " + std::string(c.usage) + "\n";
  s += std::string(l10n::tr("Each takes --config FILE: the settings from FILE alone.")) + "\n";
  return s;
}

int run(int argc, const char* const* argv, const console& c) {
  // Answered before the table is searched and without parse, so the words being completed reach
  // run_complete as they were typed.
  if (argc > 0 && argv[0] == complete_word) return run_complete(argc, argv, c);
  const subcommand* sub = argc > 0 ? find_command(argv[0]) : nullptr;
  if (!sub) {
    // argc may be 0, so argv[0] is looked at only behind the test; no word at all gets the plain
    // message.
    if (const subcommand* near = argc > 0 ? mistyped(argv[0]) : nullptr)
      *c.err << "tablo: "
             << l10n::fill(l10n::tr("unknown subcommand '{1}' (did you mean '{2}'?)"),
                           {shown_name(argv[0]), near->name})
             << "\n";
    else
      *c.err << "tablo: " << l10n::tr("no such subcommand") << "\n";
    // The near name is suggested and never run in place of the one typed.
    return code(status::usage);
  }
  args a;
  std::string error;
  if (!parse(*sub, argc, argv, a, error)) {
    *c.err << error << "\n";
    return code(status::usage);
  }
  // Before any subcommand runs, because settings() and settings_files() go by it.
  if (a.has("--config")) lnk::config_override = a.value("--config");
  std::string text;
  // Has to come before the run_ functions: with --help parse skips its counts, so positional may
  // be empty, and they would index into it.
  if (a.has("--help")) {
    text = command_help(*sub);
  } else if (sub->name == "help") {
    // On a failure run_help has told the error already and text holds nothing to print.
    if (const int s = run_help(a, c, text); s != 0) return s;
  } else {
    using run_fn = int (*)(const args&, const console&);
    // The names must match those in commands letter for letter. The lambdas capture nothing and so
    // convert to plain function pointers.
    constexpr std::pair<std::string_view, run_fn> runs[] = {
        {"send", run_send},
        {"read", run_read},
        {"text", run_text},
        {"build", run_build},
        {"render", run_render},
        {"preview",
         [](const args& a, const console& c) {
           // positional[0] is there because parse has counted. The --look word goes on as typed,
           // or as "" without one; it is not checked here as run_render checks its own.
           return run_preview({a.positional[0], a.has("--watch"),
                               a.has("--look") ? a.value("--look") : "", a.has("--text")},
                              c);
         }},
        {"ports", [](const args&, const console& c) { return run_ports(c); }},
        {"serve", run_serve},
        {"urgent", run_urgent},
    };
    // help has been dealt with above. A name in commands without a pair here would fall through
    // and print an empty text with status 0.
    for (const auto& [name, fn] : runs)
      if (name == sub->name) return fn(a, c);
  }
  const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  (void)host::write_all(c.out_fd, out);
  return code(status::done);
}

}  // namespace cli
