// PCX pictures: 8 bits per pixel in one plane, run-length encoded, the form
// in which the system keeps its splash picture and saved screen areas.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/kit.h"
#include "host/file_io.h"

namespace gfx {

namespace {

constexpr size_t header_size = 128;
constexpr uint8_t palette_mark = 0x0C;  // starts the 256-colour trailer

unsigned le16(const uint8_t* p) { return p[0] | p[1] << 8; }

void put_le16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A 6-bit palette level as 8 bits: 63 becomes 255, and v >> 2 gives the level back.
uint8_t to_8bit(uint8_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

}  // namespace

// The decoded scanlines go into a block that holds just the part of the
// picture that lands on the frame, which blkput then clips and paints. A
// truncated file paints the scanlines it completed and the decoded start of
// the next one.
pcx_result pcxput(mode m, int x, int y, const std::string& path) {
  std::vector<uint8_t> file;
  if (const host::file_result r = host::read_file(path, file, pcx_max_bytes); !r)
    return r.failed == host::file_step::too_large ? pcx_result::too_large : pcx_result::cannot_open;
  if (file.size() < header_size) return pcx_result::bad_format;
  const uint8_t* hd = file.data();
  const int64_t xmin = le16(hd + 4), ymin = le16(hd + 6), xmax = le16(hd + 8), ymax = le16(hd + 10),
                bpl = le16(hd + 66);
  if (hd[0] != 10 || hd[2] != 1 || hd[3] != 8 || hd[65] != 1 || xmax < xmin || ymax < ymin)
    return pcx_result::bad_format;
  const int64_t w = xmax - xmin + 1, h = ymax - ymin + 1;
  if (bpl < w) return pcx_result::bad_format;

  // Picture columns c0..c0+vw-1 and rows r0..r0+vh-1 fall on the frame.
  const int64_t c0 = std::max<int64_t>(0, -int64_t{x}), r0 = std::max<int64_t>(0, -int64_t{y});
  const int64_t vw = std::max<int64_t>(0, std::min<int64_t>(w, screen_w - int64_t{x}) - c0);
  const int64_t vh = std::max<int64_t>(0, std::min<int64_t>(h, screen_h - int64_t{y}) - r0);
  RasterBlock vis(static_cast<size_t>(vw * vh + 4), 0);
  put_le16(vis.data(), static_cast<unsigned>(vw));
  put_le16(vis.data() + 2, static_cast<unsigned>(vh));

  std::vector<uint8_t> line(static_cast<size_t>(bpl));
  int64_t row = 0, col = 0;  // where the next decoded byte goes
  // Keeps the visible part of the scanline just decoded.
  auto keep = [&] {
    if (row >= r0 && row < r0 + vh && vw > 0)
      std::memcpy(vis.data() + 4 + (row - r0) * vw, line.data() + c0, vw);
  };
  bool complete = false;
  for (size_t p = header_size; !complete;) {
    if (p >= file.size()) break;
    uint8_t value = file[p++];
    int64_t count = 1;
    if ((value & 0xC0) == 0xC0) {
      if (p >= file.size()) break;
      count = value & 0x3F;
      value = file[p++];
    }
    // A run may go on into the next scanline.
    while (count > 0) {
      const int64_t n = std::min(count, bpl - col);
      std::memset(line.data() + col, value, n);
      col += n;
      count -= n;
      if (col == bpl) {
        keep();
        col = 0;
        if (++row == h) {
          complete = true;
          break;
        }
      }
    }
  }

  // The rows decoded in full, then what there is of the next one.
  const int64_t full_rows = std::clamp<int64_t>(row - r0, 0, vh);
  put_le16(vis.data() + 2, static_cast<unsigned>(full_rows));
  blkput(m, static_cast<int>(x + c0), static_cast<int>(y + r0), vis);
  if (!complete) {
    const int64_t part = std::clamp<int64_t>(std::min(col, w) - c0, 0, vw);
    if (part > 0 && row >= r0 && row < r0 + vh) {
      RasterBlock tail(static_cast<size_t>(part + 4));
      put_le16(tail.data(), static_cast<unsigned>(part));
      put_le16(tail.data() + 2, 1);
      std::memcpy(tail.data() + 4, line.data() + c0, part);
      blkput(m, static_cast<int>(x + c0), static_cast<int>(y + row), tail);
    }
    return pcx_result::bad_format;
  }
  return pcx_result::ok;
}

// Pixels of the rectangle off the frame are written as 0, as blkget reads
// them, so that the picture put back at (x1, y1) restores the screen. A
// rectangle that is empty or too large for the header's 16-bit fields gives
// bad_format and no file.
pcx_result pcxmake(int x1, int y1, int x2, int y2, const std::string& path) {
  const int64_t w = int64_t{x2} - x1 + 1, h = int64_t{y2} - y1 + 1;
  if (w < 1 || h < 1 || w > 0xFFFE || h > 0xFFFF) return pcx_result::bad_format;
  const int64_t bpl = (w + 1) & ~int64_t{1};  // scanlines are padded to an even length

  uint8_t hd[header_size] = {};
  hd[0] = 10;  // ZSoft
  hd[1] = 5;   // the version that has a 256-colour trailer
  hd[2] = 1;   // run-length encoded
  hd[3] = 8;   // bits per pixel
  put_le16(hd + 8, static_cast<unsigned>(w - 1));
  put_le16(hd + 10, static_cast<unsigned>(h - 1));
  put_le16(hd + 12, 72);  // dots per inch
  put_le16(hd + 14, 72);
  for (int i = 0; i < 16; ++i) {
    hd[16 + 3 * i] = to_8bit(screen.pal[i].r);
    hd[17 + 3 * i] = to_8bit(screen.pal[i].g);
    hd[18 + 3 * i] = to_8bit(screen.pal[i].b);
  }
  hd[65] = 1;  // planes
  put_le16(hd + 66, static_cast<unsigned>(bpl));
  put_le16(hd + 68, 1);  // a colour palette

  std::vector<uint8_t> file(hd, hd + sizeof hd);

  std::vector<uint8_t> line(static_cast<size_t>(bpl));
  for (int64_t r = 0; r < h; ++r) {
    const int64_t sy = y1 + r;
    for (int64_t c = 0; c < bpl; ++c) {
      const int64_t sx = x1 + c;
      const bool on = c < w && sx >= 0 && sx < screen_w && sy >= 0 && sy < screen_h;
      line[c] = on ? screen.at(static_cast<int>(sx), static_cast<int>(sy)) : 0;
    }
    // Runs stay within a scanline, up to 63 long; a lone byte with its two
    // top bits set would read as a count, so it goes out as a run of one.
    for (int64_t c = 0; c < bpl;) {
      const uint8_t v = line[c];
      int64_t n = 1;
      while (c + n < bpl && n < 63 && line[c + n] == v) ++n;
      if (n > 1 || (v & 0xC0) == 0xC0) file.push_back(static_cast<uint8_t>(0xC0 | n));
      file.push_back(v);
      c += n;
    }
  }

  file.push_back(palette_mark);
  for (int i = 0; i < 256; ++i) {
    file.push_back(to_8bit(screen.pal[i].r));
    file.push_back(to_8bit(screen.pal[i].g));
    file.push_back(to_8bit(screen.pal[i].b));
  }
  const host::file_result r = host::write_output(path, file);
  if (r.failed == host::file_step::open) return pcx_result::cannot_open;
  return r ? pcx_result::ok : pcx_result::write_failed;
}

}  // namespace gfx
