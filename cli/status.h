// The exit statuses of the program, the one table that the command line, its
// help and the manual take them from.
#pragma once

#include "host/l10n.h"

namespace cli {

enum class status : int {
  done = 0,
  startup = 1,        // a start-up failure: a setting malformed, the fonts missing
  usage = 2,          // a usage error: an unknown subcommand or option, a value missing
  no_connection = 3,  // the board's line missing, not to be opened or busy, or no reply in 3 s
  data_error = 4,     // a wrong reply, a board fallen silent, too many bytes, too slow
  verify = 5,         // the program read back differs from the one written
  wrong_code = 6,     // the access code was wrong: nothing was sent
  file_error = 7,     // a file not to be read or written, too large, no input, a source error
};

struct status_row {
  status s;
  const char* meaning;  // in English; l10n::tr(meaning) in the operator's language
};
inline constexpr status_row statuses[] = {
    {status::done, l10n::mark("done")},
    {status::startup,
     l10n::mark(
         "start-up failure (a setting or the settings file malformed, a font file missing)")},
    {status::usage, l10n::mark("usage error (an unknown subcommand or option, a value missing)")},
    {status::no_connection, l10n::mark("no connection (the device missing or not to be opened, "
                                       "busy with another exchange, no reply "
                                       "within 3 seconds)")},
    {status::data_error, l10n::mark("data error (a wrong reply, the board fallen silent, a reply "
                                    "too long, the exchange's time "
                                    "limit passed)")},
    {status::verify,
     l10n::mark("verify mismatch (the program read back differs from the one written)")},
    {status::wrong_code, l10n::mark("wrong access code (nothing was sent)")},
    {status::file_error,
     l10n::mark("file error (a file that cannot be read or written, one too large, an empty "
                "standard input, "
                "a source error, a code file not of four digits, an output file that exists)")},
};

constexpr int code(status s) { return static_cast<int>(s); }

}  // namespace cli
