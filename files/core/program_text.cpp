#include "files/core/program_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "board/commands.h"
#include "host/cp866.h"
#include "host/l10n.h"

namespace files {

namespace {

constexpr size_t text_width = 64;  // program bytes on a printed text line, at most
constexpr size_t operand_len = board::operand_len;
constexpr std::string_view end_mark = "END";

uint8_t byte_at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The name a byte is printed by in braces: the picker's name, or the
// identifier for the font commands; nullptr when the byte is no command.
const char* command_name(uint8_t b) {
  const board::command& c = board::command_of(b);
  return c.name ? c.name : c.id;
}

// Whether CP866 shows a character for a byte. Control and command codes,
// 127 and the no-break space 255 show nothing a reader could tell apart.
bool shows(uint8_t b) {
  const char32_t cp = cp866::to_unicode(b);
  return cp >= 0x20 && cp != 0x7F && cp != 0xA0;
}

// v as upper-case hex of the given width.
std::string hex(unsigned v, int digits) {
  char s[16];
  std::snprintf(s, sizeof s, "%0*X", digits, v);
  return s;
}

void put_hex(std::string& out, uint8_t b) { out += "{" + hex(b, 2) + "}"; }

// One byte: the character itself in UTF-8, "{{" for a brace, {XX} when it
// shows nothing.
void put_byte(std::string& out, uint8_t b) {
  if (!shows(b))
    put_hex(out, b);
  else if (b == '{')
    out += "{{";
  else
    cp866::put_utf8(out, cp866::to_unicode(b));
}

// One text line. A ';' at its start would make it a comment, and a space at
// its end is lost to an editor that strips line ends: both are written {XX}.
void put_text_line(std::string& out, std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const uint8_t b = byte_at(line, i);
    if ((i == 0 && b == ';') || (i + 1 == line.size() && b == ' '))
      put_hex(out, b);
    else
      put_byte(out, b);
  }
  out += '\n';
}

// The bytes between two commands, in lines of at most text_width bytes. A
// word is its leading spaces and the other bytes up to the next space; a
// line breaks before a word that would not fit, and inside a word longer
// than a line.
void put_text(std::string& out, std::string_view text) {
  while (!text.empty()) {
    size_t len = 0;
    while (len < text.size() && len < text_width) {
      if (len > 0 && text[len] == ' ' && text[len - 1] != ' ') {
        size_t word_end = len;
        while (word_end < text.size() && text[word_end] == ' ') ++word_end;
        while (word_end < text.size() && text[word_end] != ' ') ++word_end;
        if (word_end > text_width) break;
      }
      ++len;
    }
    put_text_line(out, text.substr(0, len));
    text.remove_prefix(len);
  }
}

// ----- reading -----

// Where the reading of one line stands: what is wrong and where.
struct reading {
  std::string why;
  const char* at = nullptr;  // the start of the piece in error
  // The program's limit, and the piece that passed it first (nullptr: none).
  size_t max_bytes = 0;
  const char* over_at = nullptr;
  const field_filler* fill = nullptr;  // the fields' filler; nullptr: fields are errors
  bool filled = false;                 // a field was filled in the piece being read
};

// The command a name in braces stands for: the picker's name, or the
// identifier with or without CMD_; -1 when none.
int code_of(std::string_view name) {
  const std::string_view id = name.starts_with("CMD_") ? name.substr(4) : name;
  for (const board::command& c : board::commands)
    if ((c.name && c.name == name) || (c.id && c.id == id)) return c.code;
  return -1;
}

// The byte XX of {XX}; -1 when name is not exactly two hex digits.
int hex_byte(std::string_view name) {
  uint8_t b = 0;
  if (name.size() != 2) return -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + 2, b, 16);
  return ec == std::errc() && end == name.data() + 2 ? b : -1;
}

enum class item {
  byte = 0,  // a character, "{{" or {XX}: one program byte
  name,      // any other name in braces
  bad,       // neither
};

// Reads a field at the front of line and drops it: its value added to out,
// or what is wrong (in r.why, at r.at).
bool next_field(std::string_view& line, std::string& out, reading& r) {
  const size_t close = line.find('}');
  if (close == std::string_view::npos) {
    r.why = l10n::tr("a field without its '}'");
    return false;
  }
  const std::string_view field = line.substr(0, close + 1);
  if (!r.fill) {
    r.why = l10n::tr(
        "a field, which is filled only where a program is made from its text to be sent, "
        "rendered or built");
    return false;
  }
  const field_value v = (*r.fill)(field);
  if (!v.error.empty()) {
    r.why = v.error;
    r.at = field.data() + std::min(v.at, field.size() - 1);
    return false;
  }
  out += v.bytes;
  r.filled = true;
  line.remove_prefix(close + 1);
  return true;
}

// Reads the piece at the front of line and drops it: a byte (added to out),
// a field's value (added to out), or a name in braces (in name), or what is
// wrong (in r.why).
item next_item(std::string_view& line, std::string& out, std::string_view& name, reading& r) {
  std::string& why = r.why;
  if (line.starts_with("{{")) {
    out += '{';
    line.remove_prefix(2);
    return item::byte;
  }
  if (line.starts_with("{=")) return next_field(line, out, r) ? item::byte : item::bad;
  if (line.starts_with('{')) {
    const size_t close = line.find('}');
    if (close == std::string_view::npos) {
      why = l10n::tr("a command without its '}' (write {{ for a brace)");
      return item::bad;
    }
    name = line.substr(1, close - 1);
    line.remove_prefix(close + 1);
    if (const int b = hex_byte(name); b >= 0) {
      out += static_cast<char>(b);
      return item::byte;
    }
    return item::name;
  }
  const size_t before = line.size();
  const char32_t cp = cp866::next_code_point(line);
  // A malformed sequence gives U+FFFD for one byte; U+FFFD itself takes three.
  if (cp == 0xFFFD && before - line.size() == 1) {
    why = l10n::tr("malformed UTF-8");
    return item::bad;
  }
  if (cp < 0x20 || cp == 0x7F) {
    why = l10n::fill(l10n::tr("a control character (write it as {{{1}})"), {hex(cp, 2)});
    return item::bad;
  }
  const uint8_t b = cp866::from_unicode(cp);
  if (b == 0) {
    why = l10n::fill(l10n::tr("a character code page 866 lacks (U+{1})"), {hex(cp, 4)});
    return item::bad;
  }
  out += static_cast<char>(b);
  return item::byte;
}

// The rest of a line after a command with an operand, into out; ended when
// it closes with {END}.
bool read_operand(std::string_view line, std::string& out, bool& ended, reading& r) {
  const char* const start = line.data();
  while (line.ends_with(' ')) line.remove_suffix(1);  // the padding's own
  std::string operand;
  r.filled = false;
  while (!line.empty()) {
    std::string_view name;
    r.at = line.data();
    const item it = next_item(line, operand, name, r);
    if (it == item::bad) return false;
    if (it == item::byte) continue;
    if (name != end_mark) {
      r.why = l10n::tr("a command inside an operand (write {{ for a brace)");
      return false;
    }
    if (!line.empty()) {
      r.at = line.data();
      r.why = l10n::tr("text after {END}, which ends the program");
      return false;
    }
    ended = true;
  }
  if (operand.size() > operand_len) {
    r.at = start;
    const std::string n = std::to_string(operand.size());
    r.why = r.filled ? l10n::fill(l10n::tr_n("an operand of {1} byte once its fields are filled; "
                                             "one board line holds 16",
                                             "an operand of {1} bytes once its fields are filled; "
                                             "one board line holds 16",
                                             operand.size()),
                                  {n})
                     : l10n::fill(l10n::tr_n("an operand of {1} byte; one board line holds 16",
                                             "an operand of {1} bytes; one board line holds 16",
                                             operand.size()),
                                  {n});
    return false;
  }
  if (!ended) operand.resize(operand_len, ' ');
  if (!r.over_at && out.size() + operand.size() > r.max_bytes) r.over_at = start;
  out += operand;
  return true;
}

// One line of program text into out; ended when it closes with {END}.
bool read_line(std::string_view line, std::string& out, bool& ended, reading& r) {
  while (!line.empty()) {
    std::string_view name;
    r.at = line.data();
    const item it = next_item(line, out, name, r);
    if (it == item::bad) return false;
    if (!r.over_at && out.size() > r.max_bytes) r.over_at = r.at;
    if (it == item::byte) continue;
    if (name == end_mark) {
      r.why = l10n::tr("{END} stands only at the end of an operand");
      return false;
    }
    const int code = code_of(name);
    if (code < 0) {
      r.why = l10n::fill(l10n::tr("no command is named {{{1}}"), {name});
      return false;
    }
    out += static_cast<char>(code);
    if (!r.over_at && out.size() > r.max_bytes) r.over_at = r.at;
    if (board::has_operand(static_cast<uint8_t>(code))) return read_operand(line, out, ended, r);
  }
  return true;
}

// The column of at in line, from 1, counted in characters.
int column_of(std::string_view line, const char* at) {
  int column = 1;
  for (const char* p = line.data(); p < at; ++p)
    if ((static_cast<uint8_t>(*p) & 0xC0) != 0x80) ++column;
  return column;
}

}  // namespace

std::string to_text(std::string_view program) {
  std::string out;
  size_t i = 0;
  while (i < program.size()) {
    size_t text_end = i;
    while (text_end < program.size() && !command_name(byte_at(program, text_end))) ++text_end;
    put_text(out, program.substr(i, text_end - i));
    if (text_end == program.size()) break;

    const uint8_t code = byte_at(program, text_end);
    out += '{';
    out += command_name(code);
    out += '}';
    i = text_end + 1;
    if (board::has_operand(code)) {
      std::string_view operand = program.substr(i, operand_len);
      i += operand.size();
      const bool cut = operand.size() < operand_len;
      if (!cut)
        while (operand.ends_with(' ')) operand.remove_suffix(1);
      for (char c : operand) put_byte(out, static_cast<uint8_t>(c));
      if (cut) out += "{END}";
    }
    out += '\n';
  }
  return out;
}

std::string to_text_with_header(std::string_view program) {
  return std::string(text_header) + "\n" + to_text(program);
}

bool has_text_header(std::string_view utf8) {
  if (!utf8.starts_with(text_header)) return false;
  const std::string_view rest = utf8.substr(text_header.size());
  return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
}

text_build from_text(std::string_view text, size_t max_bytes) {
  return from_text(text, max_bytes, field_filler());
}

text_build from_text(std::string_view text, size_t max_bytes, const field_filler& fill) {
  text_build out;
  auto fail = [&](int line, int column, std::string why) {
    out.bytes.clear();
    out.line = line;
    out.column = column;
    out.error = std::move(why);
    return out;
  };
  int line_no = 0;
  int over_line = 0, over_column = 0;  // where the program grew past max_bytes
  bool ended = false;                  // an {END} has been read
  reading r;
  r.max_bytes = max_bytes;
  if (fill) r.fill = &fill;
  while (!text.empty()) {
    ++line_no;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (ended) {
      if (const size_t x = line.find_first_not_of(' '); x != std::string_view::npos)
        return fail(line_no, column_of(line, line.data() + x),
                    l10n::tr("text after {END}, which ends the program"));
      continue;
    }
    if (!read_line(line, out.bytes, ended, r)) return fail(line_no, column_of(line, r.at), r.why);
    if (r.over_at && over_line == 0) {
      over_line = line_no;
      over_column = column_of(line, r.over_at);
    }
  }
  if (over_line != 0)
    return fail(over_line, over_column,
                l10n::fill(l10n::tr_n("a program of {1} byte; a program file holds at most {2}",
                                      "a program of {1} bytes; a program file holds at most {2}",
                                      out.bytes.size()),
                           {std::to_string(out.bytes.size()), std::to_string(max_bytes)}));
  return out;
}

}  // namespace files
