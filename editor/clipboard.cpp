/*
 * Turns program bytes into text for the clipboard and pasted text back into program bytes;
 * inserting them is left to the caller. A paste that has the text header is built as a whole by
 * files::from_text, while any other is converted character by character to CP866. The result never
 * carries both bytes and a refusal.
 */
#include "editor/clipboard.h"

#include <cstdio>
#include <limits>

#include "board/program.h"
#include "editor/block_state.h"
#include "editor/blocks.h"
#include "editor/texts.h"
#include "files/core/program_text.h"
#include "host/cp866.h"

namespace editor {

namespace {

std::string code_point(char32_t cp) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(cp));
  return b;
}

bool line_end(char32_t cp) { return cp == '\n' || cp == '\r'; }

}  // namespace

std::string clipboard_text(std::string_view bytes) { return files::to_text_with_header(bytes); }

std::string selection_text(std::string_view bytes) { return files::to_text(bytes); }

std::string marked_bytes() {
  int beg, end;
  // The indices stay in blk after unmarking, so only MarkBlock tells whether they still count.
  if (blk.MarkBlock != 1 || !block_on_program(beg, end)) return {};
  const auto& buf = board::prog.text_buf;
  return std::string(buf.begin() + beg, buf.begin() + end + 1);
}

pasted paste_of(std::string_view utf8) {
  pasted p;
  if (files::has_text_header(utf8)) {
    // As long as it is: whether it fits is the editor's to say.
    const files::text_build b = files::from_text(utf8, std::numeric_limits<size_t>::max());
    if (b.line != 0)
      p.refused = texts::t_text_error(b.line);
    else
      p.bytes = b.bytes;
    return p;
  }
  // The space waits for the next character: "a\r\n\r\nb" becomes "a b", and a trailing line end
  // adds nothing.
  bool ended = false;  // a line end since the last character
  while (!utf8.empty()) {
    const size_t before = utf8.size();
    char32_t cp = cp866::next_code_point(utf8);
    // A malformed byte reads as U+FFFD, which the board lacks as well.
    if (cp == 0xFFFD && before - utf8.size() == 1) cp = 0xFFFD;
    if (line_end(cp)) {
      ended = true;
      continue;
    }
    if (cp == '\t') cp = ' ';
    const uint8_t b = cp < 0x20 || cp == 0x7F ? 0 : cp866::from_unicode(cp);
    // Control characters were mapped to 0 above, so they are refused here too.
    if (b < 0x20) {
      p.bytes.clear();
      p.refused = texts::t_no_char(code_point(cp));
      return p;
    }
    if (ended && !p.bytes.empty()) p.bytes += ' ';
    ended = false;
    p.bytes += static_cast<char>(b);
  }
  return p;
}

}  // namespace editor
