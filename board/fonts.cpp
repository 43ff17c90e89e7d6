/*
 * Reads the four font files into glyph records and tells the drawing kit which one to draw with.
 * read_fonts fills the records through fill_font; set_font then notes the choice in fonts.tek_font
 * and hands it on through load_font. font_scope makes the same change for as long as it lives.
 */
#include "board/fonts.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "board/program.h"
#include "host/datafile.h"
#include "host/file_io.h"

namespace board {

font_state fonts;

void fill_font(gfx::Font& f, const uint8_t* bytes, size_t n) {
  f.width = 8;
  f.height = 8;
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 16; ++r) {
      size_t at = 8 * static_cast<size_t>(c) + r;
      // A glyph has 8 bytes in the file but 16 rows in the record: row 3 of glyph 65 comes from
      // byte 523 and goes to data[1043].
      f.data[16 * c + r] = r >= 8 ? 0 : at < n ? bytes[at] : 255;
    }
}

bool read_fonts(std::string& error) {
  for (int n = 0; n < 4; ++n) {
    std::string name = "fon" + std::to_string(n) + ".fon";
    const std::string path = host::data_file(name);
    // Not a regular file (a directory, a FIFO) is refused at once, with its reason.
    host::unique_fd f;
    uint64_t size = 0;
    if (host::file_result r = host::open_regular(path, f, size); !r) {
      error = "Cannot open font file " + path + ": " + host::reason(r) + ".";
      return false;
    }
    std::vector<uint8_t> bytes;
    if (host::file_result r = host::read_all(f.get(), bytes, font_file_size); !r) {
      error = "Cannot read font file " + path + ": " + host::reason(r) + ".";
      return false;
    }
    fill_font(fonts.font[n], bytes.data(), bytes.size());
  }
  return true;
}

void set_font(int n) {
  fonts.tek_font = static_cast<uint8_t>(n & 3);
  load_font();
}

void load_font() { gfx::fontset(fonts.font[fonts.tek_font & 3]); }

int font_before(int pos) {
  // A pos past the buffer is cut to its end; pos 0 starts at -1 and finds nothing.
  for (int i = std::min(pos, buf_size) - 1; i >= 0; --i)
    if (is_font_code(prog.text_buf[i])) return prog.text_buf[i] - CMD_FONT0;
  return -1;
}

font_scope::font_scope(int n) : saved_(fonts.tek_font) { set_font(n); }

font_scope::~font_scope() { set_font(saved_); }

}  // namespace board
