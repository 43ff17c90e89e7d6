#include "host/x_props.h"

#include "host/cp866.h"

namespace host {

namespace {

constexpr char esc = '\x1B';

// The right half of the code table that holds a character.
enum class half { none, latin1, cyrillic };

// The byte of cp in ISO 8859-5's right half; 0 when it has none. Its
// letters stand in Unicode's order, with the soft hyphen, the numero sign
// and the section sign where U+040D, U+0450 and U+045D would be.
uint8_t iso8859_5(char32_t cp) {
  if (cp >= 0x401 && cp <= 0x45F && cp != 0x40D && cp != 0x450 && cp != 0x45D)
    return static_cast<uint8_t>(cp - 0x401 + 0xA1);
  if (cp == 0x2116) return 0xF0;
  return 0;
}

}  // namespace

std::string compound_text(std::string_view utf8) {
  std::string out;
  half gr = half::latin1;  // the right half designated: Latin-1 at the start
  bool in_utf8 = false;    // within a segment of UTF-8
  while (!utf8.empty()) {
    const size_t before = utf8.size();
    char32_t cp = cp866::next_code_point(utf8);
    if (cp == 0xFFFD && before - utf8.size() == 1) cp = '?';  // a malformed byte
    if (cp < 0x20 ? cp != '\t' && cp != '\n' : cp >= 0x7F && cp < 0xA0) cp = '?';
    const bool latin1 = cp < 0x100;
    const uint8_t cyrillic = latin1 ? 0 : iso8859_5(cp);
    if (in_utf8 && (latin1 || cyrillic != 0)) {
      out += {esc, '%', '@'};
      in_utf8 = false;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (latin1 || cyrillic != 0) {
      const half need = latin1 ? half::latin1 : half::cyrillic;
      if (gr != need) out += {esc, '-', need == half::latin1 ? 'A' : 'L'};
      gr = need;
      out += static_cast<char>(latin1 ? cp : cyrillic);
    } else {
      if (!in_utf8) out += {esc, '%', 'G'};
      in_utf8 = true;
      cp866::put_utf8(out, cp);
    }
  }
  if (in_utf8) out += {esc, '%', '@'};
  return out;
}

std::vector<unsigned long> net_wm_icon(const std::vector<icon_image>& images) {
  std::vector<unsigned long> out;
  for (const icon_image& im : images) {
    const size_t n = static_cast<size_t>(im.size_px) * static_cast<size_t>(im.size_px);
    if (im.size_px <= 0 || im.rgba.size() != 4 * n) continue;
    out.push_back(static_cast<unsigned long>(im.size_px));
    out.push_back(static_cast<unsigned long>(im.size_px));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = &im.rgba[4 * i];
      out.push_back(static_cast<unsigned long>(p[3]) << 24 |
                    static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 |
                    p[2]);
    }
  }
  return out;
}

}  // namespace host
