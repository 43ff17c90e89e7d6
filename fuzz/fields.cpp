// The fields of the readable text, filled at a fixed moment in a zone with
// summer time, with a few files and a variable to read. Any text either
// builds (at most 5900 bytes) or fails with its line and a message; a text
// with no "{=" builds as the plain build does, field or none; what the
// filling tells its owner keeps its rules: a time after the moment, files
// named absolutely, each file and variable once.
#include "fields/fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/program.h"
#include "common.h"
#include "files/core/program_text.h"
#include "host/file_io.h"

namespace {

using fuzz::check;

constexpr size_t max_bytes = board::capacity;
// Sunday 30 March 2025, 01:59:30 in central Europe: summer time begins at
// the next minute.
constexpr int64_t moment_ms = int64_t{1743296370} * 1000;

void put(const std::string& path, std::string_view bytes) {
  if (!host::write_file(path, std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
    fuzz::fail("cannot write the scratch file " + path);
}

template <class T>
bool each_once(const std::vector<T>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (std::find(v.begin() + i + 1, v.end(), v[i]) != v.end()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool zone = [] {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::setenv("TABLO_FUZZ_CITY", "Москва {;}", 1);
    ::unsetenv("TABLO_FUZZ_UNSET");
    return true;
  }();
  (void)zone;
  const std::string_view input = fuzz::as_text(data, size);

  fuzz::scratch_dir dir;
  put(dir / "menu.txt", "Борщ\nКаша\n");
  put(dir / "empty.txt", "");
  put(dir / "euro.txt", "5 €");
  fields::moment m;
  m.wall_ms = moment_ms;
  m.base_dir = dir.path();

  fields::uses u;
  const files::text_build b = fields::build(input, max_bytes, m, &u);
  if (b.line == 0) {
    check(b.error.empty(), "a text that builds left an error");
    check(b.bytes.size() <= max_bytes, "a text built into more bytes than its limit");
  } else {
    check(b.line > 0 && b.column > 0, "an error before the first line or column");
    check(!b.error.empty(), "an error without a message");
    check(b.bytes.empty(), "a text in error left program bytes");
  }
  check(u.changes_at_ms > moment_ms, "a field changes at or before the moment it was filled at");
  check(u.time || u.changes_at_ms == std::numeric_limits<int64_t>::max(),
        "a change of time without a time field");
  for (const std::string& f : u.files) check(f.starts_with('/'), "a file told by a relative name");
  check(each_once(u.files) && each_once(u.env), "a file or a variable told twice");

  if (input.find("{=") == std::string_view::npos) {
    const files::text_build plain = files::from_text(input, max_bytes);
    check(plain.bytes == b.bytes && plain.line == b.line && plain.column == b.column &&
              plain.error == b.error,
          "a text without fields builds otherwise when filled");
    check(!u.time && u.files.empty() && u.env.empty(), "a text without fields used something");
  }
  return 0;
}
