#include "fields/fields.h"

#include "files/core/program_io.h"
#include "host/file_io.h"
#include "host/shown.h"

namespace fields {

// A first form that fills no field yet: the text is built as it stands.
files::text_build build(std::string_view utf8, size_t max_bytes, const moment&, uses*) {
  return files::from_text(utf8, max_bytes);
}

loaded load(const std::string& path, bool as_text, const moment& m, size_t max_bytes) {
  loaded l;
  std::vector<uint8_t> raw;
  const host::file_result r = host::read_file(path, raw, 4 * max_bytes + 64 * 1024);
  if (!r) {
    l.error = "Cannot read " + host::shown_name(path) + ": " + host::reason(r) + ".";
    return l;
  }
  const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (as_text || files::has_text_header(s)) {
    l.text = true;
    const files::text_build b = build(s, max_bytes, m, &l.used);
    if (b.line != 0) {
      l.error = host::shown_name(path) + ":" + std::to_string(b.line) + ":" +
                std::to_string(b.column) + ": " + b.error;
      return l;
    }
    l.program.assign(b.bytes.begin(), b.bytes.end());
    return l;
  }
  const host::file_result p = files::read_program(path, l.program, max_bytes);
  if (!p) l.error = "Cannot read " + host::shown_name(path) + ": " + host::reason(p) + ".";
  return l;
}

}  // namespace fields
