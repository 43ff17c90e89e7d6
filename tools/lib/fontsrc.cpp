/*
 * Converts board fonts between editable text and the 2048 bytes of a font file. The parser walks
 * the text line by line, keeping the glyph being read and the number of its rows so far; a "=="
 * line closes one glyph and opens the next, and any fault ends the parse with a numbered message.
 * The formatter writes the same notation in byte order, so its text parses back to the same font.
 * Both place row r of glyph c at 8 * c + r.
 */
#include "tools/lib/fontsrc.h"

#include <algorithm>

#include "board/program.h"
#include "host/cp866.h"

namespace fontsrc {

namespace {

// The IBM PC code page's pictures for the byte values 0 to 31.
constexpr std::array<char32_t, 32> pictures = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr int rows = 8;

// v must lie in 0 to 255, as its high part indexes the digits directly: 65 gives "41".
std::string hex2(int v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[v >> 4], digits[v & 15]};
}

// The "==" line of glyph c: its byte value, then what it is for the reader.
std::string glyph_line(uint8_t c) {
  std::string s = "== 0x" + hex2(c);
  if (c == 0) return s + " end of program";
  if (c == 0xFF) return s + " no-break space";
  s += " '";
  cp866::put_utf8(s, glyph_character(c));
  s += "'";
  if (c == 4) return s + " no command";
  if (board::is_font_code(c))
    return s + " command: font " + std::to_string(c - board::CMD_FONT0 + 1) + " (fon" +
           std::to_string(c - board::CMD_FONT0) + ")";
  // Only some codes below 32 are commands; for the others the lookup gives null and the line ends
  // after the picture.
  if (c < 32)
    if (const board::box_text* r = board::find_rezim(c)) s += " command: " + cp866::to_utf8(r->k);
  return s;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The byte value of a "==" line, or -1 when it is not "== 0xNN" followed by
// the end of the line or a blank.
int glyph_code(std::string_view line) {
  // The caller has already matched the two "=" signs, so the scan may start behind them.
  size_t i = 2;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (line.substr(i, 2) != "0x" && line.substr(i, 2) != "0X") return -1;
  i += 2;
  if (i + 2 > line.size()) return -1;
  int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
  if (hi < 0 || lo < 0) return -1;
  // A third digit is refused rather than ignored: "0x41 'A'" passes, "0x411" does not.
  if (i + 2 < line.size() && !is_blank(line[i + 2])) return -1;
  return hi * 16 + lo;
}

}  // namespace

char32_t glyph_character(uint8_t c) {
  if (c < 32) return pictures[c];
  if (c == 127) return 0x2302;
  return cp866::to_unicode(c);
}

bool parse_font_source(std::string_view text, font_file& out, std::string& error) {
  std::array<int, 256> first_line{};  // line of each glyph's "==", 0 while unseen
  font_file fon{};
  int code = -1;  // the glyph being read, -1 before the first
  // Starts full, so that the first "==" line does not report an unfinished glyph while code is
  // still -1.
  int rows_read = rows;
  int line_no = 0;
  auto fail = [&](int at, const std::string& what) {
    error = "line " + std::to_string(at) + ": " + what;
    return false;
  };
  auto short_glyph = [&](int at) {
    return fail(at, "glyph 0x" + hex2(code) + " (line " + std::to_string(first_line[code]) +
                        ") has " + std::to_string(rows_read) + " dot rows; a glyph has 8");
  };
  // A UTF-8 byte order mark would otherwise hide the ";" or "==" that starts the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, which would remove
    // nothing and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    // Only trailing blanks were cut, so CRLF text works but an indented ";" is no comment.
    if (line.empty() || line[0] == ';') continue;
    if (line.substr(0, 2) == "==") {
      if (rows_read < rows) return short_glyph(line_no);
      int c = glyph_code(line);
      if (c < 0) return fail(line_no, "expected \"== 0xNN\", a byte value 0x00 to 0xFF");
      if (first_line[c])
        return fail(line_no, "glyph 0x" + hex2(c) + " again; it was given at line " +
                                 std::to_string(first_line[c]));
      first_line[c] = line_no;
      code = c;
      rows_read = 0;
      continue;
    }
    if (code < 0)
      return fail(line_no, "dot row before the first glyph; a glyph starts \"== 0xNN\"");
    // Checked before storing, since a ninth row would land in the next glyph or, for 0xFF, past
    // the end of the array.
    if (rows_read == rows)
      return fail(line_no, "glyph 0x" + hex2(code) + " (line " + std::to_string(first_line[code]) +
                               ") has more than 8 dot rows");
    // Looked for before the length is checked, so that a stray character is named itself, decoded
    // as a whole code point, instead of being counted as several dots.
    size_t bad = line.find_first_not_of("#.");
    if (bad != std::string_view::npos) {
      std::string_view rest = line.substr(bad);
      std::string shown;
      cp866::put_utf8(shown, cp866::next_code_point(rest));
      return fail(line_no, "'" + shown + "' in a dot row; a row has 8 dots, '#' lit and '.' dark");
    }
    if (line.size() != 8)
      return fail(line_no, "dot row of " + std::to_string(line.size()) +
                               " dots; a row has 8, '#' lit and '.' dark");
    uint8_t bits = 0;
    // The leftmost dot goes to bit 7: "..###..." sets 0x20, 0x10 and 0x08, giving 0x38.
    for (int x = 0; x < 8; ++x)
      if (line[x] == '#') bits |= 0x80 >> x;
    fon[rows * code + rows_read++] = bits;
  }
  line_no = std::max(line_no, 1);  // an empty text still has its first line
  // No "==" line follows the last glyph, so its row count is checked here.
  if (rows_read < rows) return short_glyph(line_no);
  std::string missing;
  int n_missing = 0;
  // Counts every missing glyph but names only the first eight; an empty text lists 0x00 to 0x07
  // "and 248 more".
  for (int c = 0; c < 256; ++c)
    if (!first_line[c] && ++n_missing <= 8) missing += (missing.empty() ? "0x" : ", 0x") + hex2(c);
  if (n_missing) {
    if (n_missing > 8) missing += " and " + std::to_string(n_missing - 8) + " more";
    return fail(line_no, "the text ends without a glyph for " + missing);
  }
  // Written only on success, so a failed parse leaves the caller's font as it was.
  out = fon;
  return true;
}

std::string format_font_source(const font_file& fon, std::string_view title) {
  std::string s;
  while (!title.empty()) {
    size_t end = title.find('\n');
    std::string_view line = title.substr(0, end);
    title.remove_prefix(end == std::string_view::npos ? title.size() : end + 1);
    // Every title line gets its own ";", or the parser would take it for a dot row.
    s += line.empty() ? ";" : "; ";
    s += line;
    s += '\n';
  }
  if (!s.empty()) s += ";\n";
  s += "; A board font: the glyphs of the byte values 0x00 to 0xFF, 8 x 8 dots each.\n"
       "; A glyph is a line \"== 0xNN\" (its byte value; the rest of the line only\n"
       "; names the character) and its 8 dot rows, top first: '#' lit, '.' dark.\n"
       "; Lines starting with ';' and blank lines are skipped.\n"
       "; Build the font file with: fontc build THIS.txt OUT.fon\n";
  for (int c = 0; c < 256; ++c) {
    s += '\n';
    s += glyph_line(static_cast<uint8_t>(c));
    s += '\n';
    for (int r = 0; r < rows; ++r) {
      uint8_t bits = fon[rows * c + r];
      for (int x = 0; x < 8; ++x) s += bits & (0x80 >> x) ? '#' : '.';
      s += '\n';
    }
  }
  return s;
}

}  // namespace fontsrc
