// Fields of the readable text: values filled in at the moment a program is
// made from its text (sent, rendered, built, or shown by the service) — the
// date and time, a countdown, an environment variable, the text of a file.
// A program file holds no fields: the readable text is the template.
//
// The notation is told beside the rest of the readable text's, in
// files/core/program_text.h; here it is filled. Local times are those of
// the process's zone (TZ, else /etc/localtime); the names of months and days
// are the board's own Russian ones, never the installed locales'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/core/program_text.h"

namespace fields {

// What a filling reads besides the text.
struct moment {
  int64_t wall_ms = 0;   // the time it is filled at: milliseconds since the epoch, UTC
  std::string base_dir;  // the directory a relative file name is read from; "" the current one
  // Whether env, line and text fields may be filled: true for the programs
  // of the settings file and the command line; false for a text that came
  // from outside (the service's API, MQTT), which may use only date, time
  // and countdown fields.
  bool machine_fields = true;
};

// What a filled text depended on, so that its owner knows when to fill it
// again.
struct uses {
  bool time = false;  // a date, time or countdown field
  // The first wall time after the moment at which a time field's value may
  // read otherwise (the next minute or the next day); max when none.
  int64_t changes_at_ms = std::numeric_limits<int64_t>::max();
  std::vector<std::string> files;  // the files read, as named (made absolute)
  std::vector<std::string> env;    // the variables read
};

// Builds a readable text into program bytes, at most max_bytes of them,
// filling its fields as of m. An error names its line and column as
// files::from_text does.
files::text_build build(std::string_view utf8, size_t max_bytes, const moment& m,
                        uses* u = nullptr);

// A program named by a file: a program file, or a readable text (when it
// begins with the header line, or as_text), built as of m.
struct loaded {
  std::vector<uint8_t> program;  // without a terminating zero
  bool text = false;             // it was a readable text
  std::string error;  // empty when loaded; else one English line: NAME:LINE:COLUMN: what, or
                      // the file and why it cannot be read
  uses used;
};
loaded load(const std::string& path, bool as_text, const moment& m, size_t max_bytes);

// The name of standard input in an error of its text (<stdin>:LINE:COLUMN).
inline const std::string stdin_name = "<stdin>";
// As load, of the bytes already read from a source: source is its name as
// an error shows it (host::shown_name of a path, or stdin_name). A program
// longer than max_bytes is an error; its zero bytes are dropped, as the
// loader drops them.
loaded load_bytes(std::span<const uint8_t> raw, const std::string& source, bool as_text,
                  const moment& m, size_t max_bytes);

}  // namespace fields
