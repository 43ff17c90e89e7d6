/*
 * Compiles readable program source to CP866 bytes, taking each line apart from the left.
 * build_program alternates between two pieces: a run of text, which goes through convert, and a
 * command in braces, whose name code_of looks up in the command table. A command with an operand
 * sends the rest of its line through convert too and ends the line. The first error stops the
 * build, with the bytes cleared and the line number set.
 */
#include "effects/program_source.h"

#include <array>

#include "board/program.h"
#include "host/cp866.h"

namespace effects {

namespace {

using namespace board;

// The code a name in braces stands for; 0 when none.
uint8_t code_of(std::string_view name) {
  if (name.starts_with("CMD_")) name.remove_prefix(4);
  // Either name of a table entry may be null, so each is tested before it is compared.
  for (const command& c : commands)
    if ((c.name && c.name == name) || (c.id && c.id == name)) return c.code;
  return 0;
}

// Text in CP866, "{{" as one brace; false with why when it cannot be.
bool convert(std::string_view utf8, std::string& out, std::string& why) {
  bool ok = true;
  const std::string text = cp866::from_utf8(utf8, &ok);
  if (!ok) {
    why = "a character code page 866 lacks";
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 32) {
      why = "a control character";
      return false;
    }
    // The caller cuts running text before a single brace, so this error can only come from an
    // operand. A pair is written once: "a{{b" gives a{b.
    if (b == '{') {
      if (i + 1 >= text.size() || text[i + 1] != '{') {
        why = "a command inside an operand (write {{ for a brace)";
        return false;
      }
      ++i;
    }
    out += static_cast<char>(b);
  }
  return true;
}

}  // namespace

source_build build_program(std::string_view src) {
  source_build out;
  // A nonzero line is the mark of failure, and no partial program is left beside it.
  auto fail = [&](int line, std::string why) {
    out.bytes.clear();
    out.line = line;
    out.error = std::move(why);
    return out;
  };
  int line_no = 0;
  while (!src.empty()) {
    ++line_no;
    const size_t nl = src.find('\n');
    std::string_view line = src.substr(0, nl);
    src.remove_prefix(nl == std::string_view::npos ? src.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;

    while (!line.empty()) {
      const size_t brace = line.find('{');
      // With no brace at all, brace is npos and the rest of the line is text.
      if (brace != 0 || line.starts_with("{{")) {
        // Text up to the next command.
        size_t end = brace;
        // Doubled braces are stepped over in pairs: in "a{{{X}" the pair at 1 is skipped and the
        // text ends at 3, where the command starts.
        while (end != std::string_view::npos && line.substr(end).starts_with("{{"))
          end = line.find('{', end + 2);
        std::string why;
        if (!convert(line.substr(0, end), out.bytes, why)) return fail(line_no, why);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        continue;
      }
      const size_t close = line.find('}');
      if (close == std::string_view::npos) return fail(line_no, "a command without its '}'");
      const std::string_view name = line.substr(1, close - 1);
      const uint8_t code = code_of(name);
      if (code == 0) return fail(line_no, "no command is named {" + std::string(name) + "}");
      out.bytes += static_cast<char>(code);
      line.remove_prefix(close + 1);
      if (has_operand(code)) {
        // Spaces at the end are the padding's own.
        while (line.ends_with(' ')) line.remove_suffix(1);
        std::string operand, why;
        if (!convert(line, operand, why)) return fail(line_no, why);
        // The length is taken after conversion, so a Cyrillic letter or a "{{" counts as one
        // character.
        if (operand.size() > operand_len)
          return fail(line_no, "an operand of " + std::to_string(operand.size()) +
                                   " characters; one board line holds 16");
        operand.resize(operand_len, ' ');
        out.bytes += operand;
        line = {};
      }
    }
  }
  if (out.bytes.size() >= static_cast<size_t>(capacity))
    return fail(line_no, "a program of " + std::to_string(out.bytes.size()) +
                             " bytes; a program file holds at most 5899");
  return out;
}

}  // namespace effects
