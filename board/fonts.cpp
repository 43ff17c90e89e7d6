#include "board/fonts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/program.h"
#include "host/datafile.h"

namespace board {

font_state fonts;

void fill_font(gfx::Font& f, const uint8_t* bytes, size_t n) {
  f.width = 8;
  f.height = 8;
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 16; ++r) {
      size_t at = 8 * static_cast<size_t>(c) + r;
      f.data[16 * c + r] = r >= 8 ? 0 : at < n ? bytes[at] : 255;
    }
}

bool read_fonts(std::string& error) {
  for (int n = 0; n < 4; ++n) {
    std::string name = "fon" + std::to_string(n) + ".fon";
    std::string path = host::data_file(name);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
      error = "Cannot open font file " + name + ": " + std::strerror(errno) + ".";
      return false;
    }
    uint8_t bytes[font_file_size];
    size_t got = std::fread(bytes, 1, sizeof bytes, f.get());
    if (std::ferror(f.get())) {
      error = "Cannot read font file " + name + ": " + std::strerror(errno) + ".";
      return false;
    }
    fill_font(fonts.font[n], bytes, got);
  }
  return true;
}

void load_font() { gfx::fontset(fonts.font[fonts.tek_font & 3]); }

void put_font() {
  const int current = fonts.tek_font;
  font0_scope f0;
  const char digits[4][2] = {"1", "2", "3", "4"};
  for (int n = 0; n < 4; ++n)
    gfx::drwstring(1, n == current ? 10 : 4, 8, digits[n], 575 + 10 * n, 385);
}

void test_font() {
  int found = -1;
  for (int i = prog.adr_text - 1; i >= 0; --i)
    if (is_font_code(prog.text_buf[i])) {
      found = prog.text_buf[i] - CMD_FONT0;
      break;
    }
  if (found < 0) {
    if (fonts.tek_font == 0) return;
    found = 0;
  } else if (found == fonts.tek_font) {
    put_font();
    return;
  }
  fonts.tek_font = static_cast<uint8_t>(found);
  load_font();
  put_font();
}

font0_scope::font0_scope() : saved_(fonts.tek_font) {
  fonts.tek_font = 0;
  load_font();
}

font0_scope::~font0_scope() {
  fonts.tek_font = saved_;
  load_font();
}

}  // namespace board
