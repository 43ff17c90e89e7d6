// The font compiler: builds the board's font files from their text sources,
// and makes sources from a font file, from a PSF1 console font, or by deriving
// a style from another source.
//   fontc build SRC.txt OUT.fon
//   fontc text IN.fon OUT.txt [TITLE]
//   fontc psf IN.psf OUT.txt [TITLE]
//   fontc derive bold|italic|light IN.txt OUT.txt [TITLE]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "tools/lib/fontsrc.h"

namespace {

using fontsrc::font_file;
using glyph = std::array<uint8_t, 8>;

const char* usage =
    "usage: fontc build SRC.txt OUT.fon\n"
    "       fontc text IN.fon OUT.txt [TITLE]\n"
    "       fontc psf IN.psf OUT.txt [TITLE]\n"
    "       fontc derive bold|italic|light IN.txt OUT.txt [TITLE]\n";

bool read_file(const std::string& path, std::string& out) {
  std::vector<uint8_t> bytes;
  if (const host::file_result r = host::read_file(path, bytes); !r) {
    std::fprintf(stderr, "fontc: cannot read %s: %s\n", path.c_str(), host::reason(r).c_str());
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool write_file(const std::string& path, std::string_view bytes) {
  const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (const host::file_result r = host::write_file(path, out); !r) {
    std::fprintf(stderr, "fontc: cannot write %s: %s\n", path.c_str(), host::reason(r).c_str());
    return false;
  }
  return true;
}

bool read_source(const std::string& path, font_file& fon) {
  std::string text, error;
  if (!read_file(path, text)) return false;
  if (!fontsrc::parse_font_source(text, fon, error)) {
    std::fprintf(stderr, "fontc: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

glyph glyph_of(const font_file& fon, int c) {
  glyph g;
  std::copy_n(fon.begin() + 8 * c, 8, g.begin());
  return g;
}

void set_glyph(font_file& fon, int c, const glyph& g) {
  std::copy(g.begin(), g.end(), fon.begin() + 8 * c);
}

// ---- PSF1 console fonts

// Other code points under which console fonts keep a picture of the IBM PC
// code page, tried when a font lacks the usual one.
struct alternate {
  uint8_t code;
  char32_t cp;
};
constexpr alternate alternates[] = {{16, 0x25B6}, {17, 0x25C0}};  // ▶ for ►, ◀ for ◄

struct psf1 {
  std::vector<glyph> glyphs;
  std::map<char32_t, int> glyph_of;  // code point -> first glyph that lists it
};

// Reads a PSF1 font of 8-row glyphs with its Unicode table.
bool read_psf1(const std::string& path, const std::string& b, psf1& psf) {
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "fontc: %s: %s\n", path.c_str(), what);
    return false;
  };
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() >= 2 && u8(0) == 0x1F && u8(1) == 0x8B)
    return fail("compressed with gzip; gunzip it first");
  if (b.size() >= 4 && u8(0) == 0x72 && u8(1) == 0xB5 && u8(2) == 0x4A && u8(3) == 0x86)
    return fail("a PSF2 font; fontc reads PSF1");
  if (b.size() < 4 || u8(0) != 0x36 || u8(1) != 0x04) return fail("not a PSF1 font");
  const int mode = u8(2), height = u8(3);
  const size_t count = mode & 1 ? 512 : 256;  // mode bit 0: 512 glyphs, not 256
  if (height != 8) {
    std::fprintf(stderr, "fontc: %s: glyphs of %d rows; a board font has 8\n", path.c_str(),
                 height);
    return false;
  }
  if (!(mode & 0x06)) return fail("no Unicode table");  // bit 1: a table; bit 2: one with sequences
  size_t at = 4;
  if (b.size() < at + count * 8) return fail("ends inside its glyphs");
  for (size_t g = 0; g < count; ++g, at += 8) {
    glyph shape;
    for (int r = 0; r < 8; ++r) shape[r] = u8(at + r);
    psf.glyphs.push_back(shape);
  }
  // Per glyph: single code points, then sequences each led by 0xFFFE, then 0xFFFF.
  for (size_t g = 0; g < count; ++g) {
    bool in_sequence = false;
    for (;;) {
      if (at + 2 > b.size()) return fail("Unicode table ends early");
      char32_t v = u8(at) | u8(at + 1) << 8;
      at += 2;
      if (v == 0xFFFF) break;
      if (v == 0xFFFE) in_sequence = true;
      if (!in_sequence) psf.glyph_of.emplace(v, static_cast<int>(g));
    }
  }
  return true;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// A font of the PSF's glyphs in CP866 order: 0, 32 and 255 blank. Codes the
// PSF lacks are reported and left blank.
font_file import_psf(const std::string& path, const psf1& psf) {
  font_file fon{};
  for (int c = 1; c < 255; ++c) {
    if (c == 32) continue;
    std::vector<char32_t> tried = {fontsrc::glyph_character(static_cast<uint8_t>(c))};
    for (const alternate& a : alternates)
      if (a.code == c) tried.push_back(a.cp);
    bool found = false;
    for (char32_t cp : tried) {
      auto it = psf.glyph_of.find(cp);
      if (it == psf.glyph_of.end()) continue;
      set_glyph(fon, c, psf.glyphs[it->second]);
      if (cp != tried.front())
        std::fprintf(stderr, "fontc: %s: 0x%02X: no %s, took %s\n", path.c_str(), c,
                     code_point_name(tried.front()).c_str(), code_point_name(cp).c_str());
      found = true;
      break;
    }
    if (!found)
      std::fprintf(stderr, "fontc: %s: no glyph for 0x%02X (%s); left blank\n", path.c_str(), c,
                   code_point_name(tried.front()).c_str());
  }
  return fon;
}

// ---- Derived styles

// A dot row holds column x (0 leftmost) in bit 7 - x.
constexpr uint8_t col(int x) { return static_cast<uint8_t>(0x80 >> x); }

// Bold: each horizontal run of dots grows by one dot: to the right into free
// dots up to the seventh column or into a gap of three dots or more, else to
// the left into such a gap. A gap of three that both its runs grow into keeps
// one dot; narrower gaps, which draw the counters and the diagonals, stay as
// they are; the eighth column stays dark, the space to the next character.
glyph bold(glyph g) {
  for (uint8_t& row : g) {
    struct run {
      int a, b;  // first and last column
    };
    std::vector<run> runs;
    for (int x = 0; x < 8; ++x)
      if (row & col(x)) {
        if (!runs.empty() && runs.back().b == x - 1)
          runs.back().b = x;
        else
          runs.push_back({x, x});
      }
    uint8_t out = row;
    for (size_t i = 0; i < runs.size(); ++i) {
      const run& r = runs[i];
      bool last = i + 1 == runs.size();
      if (last ? r.b + 1 <= 6 : runs[i + 1].a - r.b - 1 >= 3)
        out |= col(r.b + 1);
      else if (i > 0 && r.a - runs[i - 1].b - 1 >= 3)
        out |= col(r.a - 1);
    }
    row = out;
  }
  return g;
}

// Italic: the upper half moves one dot right; when that would push a dot out
// of the cell, the lower half moves one dot left instead; when both would,
// the glyph stays upright.
glyph italic(glyph g) {
  auto fits = [&](int from, int to, uint8_t edge) {
    for (int r = from; r < to; ++r)
      if (g[r] & edge) return false;
    return true;
  };
  if (fits(0, 4, col(7))) {
    for (int r = 0; r < 4; ++r) g[r] >>= 1;
  } else if (fits(4, 8, col(0))) {
    for (int r = 4; r < 8; ++r) g[r] = static_cast<uint8_t>(g[r] << 1);
  }
  return g;
}

// Light: strokes one dot thin. Every run of two dots loses the dot nearer
// the middle of the glyph (column 3), so that it keeps its width and its
// symmetry; single dots and longer runs (bars, apexes, joints) stay.
glyph light(glyph g) {
  for (uint8_t& row : g) {
    uint8_t out = row;
    for (int a = 0; a < 7; ++a)
      if ((row & col(a)) && (row & col(a + 1)) && !(a > 0 && (row & col(a - 1))) &&
          !(a + 2 < 8 && (row & col(a + 2))))
        out &= static_cast<uint8_t>(~col(a + 1 <= 3 ? a + 1 : a));
    row = out;
  }
  return g;
}

struct style {
  const char* name;
  glyph (*apply)(glyph);
  const char* what;  // what it does, for the source's heading
};
constexpr style styles[] = {
    {"bold", bold, "every run of dots one dot wider where there is room"},
    {"italic", italic, "the upper four rows one dot to the right (or the lower four to the left)"},
    {"light", light, "every stroke two dots wide thinned to one"},
};

// Which glyphs a style changes: the characters, but not the box drawing and
// block elements 176..223 (their lines must still join) nor the command
// pictures 1..31 (the editor shows commands alike in every font).
bool styled(int c) { return c >= 33 && c <= 254 && (c < 176 || c > 223); }

font_file derive(const style& s, const font_file& in) {
  font_file out = in;
  for (int c = 0; c < 256; ++c)
    if (styled(c)) set_glyph(out, c, s.apply(glyph_of(in, c)));
  return out;
}

// ---- Commands

// The file name without its folders, so that a source's heading does not
// depend on where it was made.
std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A source's heading: the user's title, if any, over how the source was made.
std::string heading(const std::string& title, const std::string& how) {
  return title.empty() ? how : title + "\n" + how;
}

int build(const std::string& src, const std::string& out) {
  font_file fon;
  if (!read_source(src, fon)) return 1;
  return write_file(out, std::string_view(reinterpret_cast<const char*>(fon.data()), fon.size()))
             ? 0
             : 1;
}

int text(const std::string& in, const std::string& out, const std::string& title) {
  std::string bytes;
  if (!read_file(in, bytes)) return 1;
  font_file fon;
  if (bytes.size() < fon.size()) {
    std::fprintf(stderr, "fontc: %s: %zu bytes; a font file has %zu\n", in.c_str(), bytes.size(),
                 fon.size());
    return 1;
  }
  if (bytes.size() > fon.size())
    std::fprintf(stderr, "fontc: %s: %zu bytes; only the first %zu are read\n", in.c_str(),
                 bytes.size(), fon.size());
  std::copy_n(bytes.begin(), fon.size(), fon.begin());
  return write_file(out, fontsrc::format_font_source(
                             fon, heading(title, "Made from " + base_name(in) + " by fontc text.")))
             ? 0
             : 1;
}

int psf(const std::string& in, const std::string& out, const std::string& title) {
  std::string bytes;
  psf1 font;
  if (!read_file(in, bytes) || !read_psf1(in, bytes, font)) return 1;
  font_file fon = import_psf(in, font);
  std::string how = "Imported from the PSF font " + base_name(in) +
                    " by fontc psf, each glyph found through its Unicode table.";
  return write_file(out, fontsrc::format_font_source(fon, heading(title, how))) ? 0 : 1;
}

int derive_cmd(const std::string& name, const std::string& in, const std::string& out,
               const std::string& title) {
  for (const style& s : styles) {
    if (name != s.name) continue;
    font_file fon;
    if (!read_source(in, fon)) return 1;
    std::string how = "Derived from " + base_name(in) + " by fontc derive " + s.name + ": " +
                      s.what +
                      ".\nThe command pictures 0x01-0x1F and the box drawing and blocks 0xB0-0xDF "
                      "are left as they are.";
    return write_file(out, fontsrc::format_font_source(derive(s, fon), heading(title, how))) ? 0
                                                                                             : 1;
  }
  std::fprintf(stderr, "fontc: no style %s; there are bold, italic and light\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
  if (a.size() == 3 && a[0] == "build") return build(a[1], a[2]);
  if ((a.size() == 3 || a.size() == 4) && a[0] == "text") return text(a[1], a[2], arg(3));
  if ((a.size() == 3 || a.size() == 4) && a[0] == "psf") return psf(a[1], a[2], arg(3));
  if ((a.size() == 4 || a.size() == 5) && a[0] == "derive")
    return derive_cmd(a[1], a[2], a[3], arg(4));
  std::fputs(usage, stderr);
  return 2;
}
