// CP866 both ways, and file names between the file system and the screen.
// The input is taken as CP866 text and as a UTF-8 (or any bytes) file name:
//  - every CP866 string comes back exactly from its UTF-8 form (its zero
//    bytes, U+0000, which CP866 does not show, left out);
//  - UTF-8 never gives a byte 0, and a name converted without loss converts
//    back to itself;
//  - each code point read is written back as the very bytes it came from;
//  - a name's screen form fits its width, is the conversion when that fits,
//    and is cut with the mark '~' before its kept ".$$$" when not; a name
//    shown exactly is one whose screen form gives it back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "files/core/names.h"
#include "host/cp866.h"

namespace {

using fuzz::check;

void cp866_both_ways(std::string_view text) {
  std::string no_zeros(text);
  std::erase(no_zeros, '\0');
  const std::string utf8 = cp866::to_utf8(text);
  bool ok = false;
  check(cp866::from_utf8(utf8, &ok) == no_zeros,
        "a CP866 string does not come back from its UTF-8 form");
  check(ok == (no_zeros.size() == text.size()),
        "the UTF-8 form of a CP866 string does not convert back without loss");
  check(cp866::from_utf8(cp866::to_utf8(no_zeros)) == no_zeros, "from_utf8(to_utf8(x)) is not x");
  for (char c : no_zeros) {
    const uint8_t b = static_cast<uint8_t>(c);
    check(cp866::from_unicode(cp866::to_unicode(b)) == b,
          "a CP866 byte's code point gives another byte");
  }
}

void utf8_to_cp866(std::string_view utf8) {
  const bool had_nul = utf8.find('\0') != std::string_view::npos;
  for (char stand_in : {'\0', files::unshown, files::cut_mark}) {
    bool ok = false;
    const std::string text = cp866::from_utf8(utf8, &ok, stand_in);
    if (!had_nul) check(text.find('\0') == std::string::npos, "UTF-8 gave a CP866 byte 0");
    if (ok) check(cp866::to_utf8(text) == utf8, "a lossless conversion does not convert back");
  }
  // Every code point read is written back as the bytes it was read from.
  std::string_view rest = utf8;
  while (!rest.empty()) {
    const std::string_view before = rest;
    const char32_t cp = cp866::next_code_point(rest);
    const size_t used = before.size() - rest.size();
    check(used >= 1 && used <= 4, "a code point read takes no byte or more than four");
    if (cp == 0xFFFD && before.substr(0, 3) != "\xEF\xBF\xBD") {
      check(used == 1, "a malformed sequence drops more than one byte");
      continue;
    }
    std::string again;
    cp866::put_utf8(again, cp);
    check(again == before.substr(0, used), "a code point read is written back otherwise");
  }
}

void names(std::string_view name) {
  const std::string shown = cp866::from_utf8(name, nullptr, files::unshown);
  for (size_t width = 6; width <= 20; ++width) {
    const std::string s = files::shown_name(name, width);
    check(s.size() <= width, "a name's screen form is wider than its place");
    if (shown.size() <= width) {
      check(s == shown, "a name that fits is not shown as its conversion");
      continue;
    }
    const bool program = shown.ends_with(files::program_ext);
    const std::string tail = std::string(1, files::cut_mark) +
                             (program ? std::string(files::program_ext) : std::string());
    check(s.size() == width, "a name cut short does not fill its place");
    check(s.ends_with(tail), "a name cut short does not end with the mark and its .$$$");
    check(shown.starts_with(s.substr(0, s.size() - tail.size())),
          "a name cut short does not begin as its conversion");
  }
  if (files::shown_exactly(name)) {
    check(cp866::to_utf8(shown) == name, "a name shown exactly does not come back from the screen");
    check(shown.find(files::unshown) == std::string::npos || name.find('?') != std::string::npos,
          "a name shown exactly holds a stand-in");
  }
  check(files::shown_exactly(cp866::to_utf8(cp866::from_utf8(name))),
        "the UTF-8 form of a CP866 name is not shown exactly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  cp866_both_ways(input);
  utf8_to_cp866(input);
  names(input);
  return 0;
}
