// The readable program text, both ways. Read as text, the input either
// builds (at most 5900 bytes, and the printer's text of them builds back into
// the same bytes) or fails with its line and a message; taken as program
// bytes, whatever they are, the printer's text builds back into them, and
// that text keeps the printer's rules: every line ends "\n", none begins with
// ';' or ends with a space.
#include "files/core/program_text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "board/program.h"
#include "common.h"
#include "host/cp866.h"

namespace {

using fuzz::check;

constexpr size_t max_bytes = board::capacity;

void printed_builds_back(std::string_view program, size_t limit) {
  const std::string text = files::to_text(program);
  check(text.empty() == program.empty(), "only the empty program prints as the empty text");
  check(text.empty() || text.back() == '\n', "the printed text does not end with a line end");
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line = std::string_view(text).substr(at, end - at);
    check(!line.starts_with(';'), "a printed line begins with ';'");
    check(!line.ends_with(' '), "a printed line ends with a space");
    check(line.find('\r') == std::string_view::npos, "a printed line holds a carriage return");
    at = end + 1;
  }
  bool ok = false;
  cp866::from_utf8(text, &ok);
  check(ok || text.empty(), "the printed text is not UTF-8 of characters CP866 has");
  const files::text_build b = files::from_text(text, limit);
  if (b.line != 0)
    fuzz::fail("the printed text of a program does not build, line " + std::to_string(b.line) +
               ": " + b.error);
  check(b.bytes == program, "the printed text of a program builds into other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  const files::text_build b = files::from_text(input, max_bytes);
  if (b.line == 0) {
    check(b.error.empty(), "a text that builds left an error");
    check(b.bytes.size() <= max_bytes, "a text built into more bytes than its limit");
    printed_builds_back(b.bytes, max_bytes);
  } else {
    check(b.line > 0, "an error at a line before the first");
    check(!b.error.empty(), "an error without a message");
    check(b.bytes.empty(), "a text in error left program bytes");
  }

  printed_builds_back(input, std::max(max_bytes, input.size()));
  return 0;
}
