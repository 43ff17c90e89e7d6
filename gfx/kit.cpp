// The graphics kit over the in-memory frame: palette, points, lines, boxes,
// text, image blocks, scrolls, fades and the waits that show the frame.
#include "gfx/kit.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace gfx {

Frame screen;

namespace {

// The kit's own state besides the screen.
struct kit_state {
  const Font* font = nullptr;  // the current text font, owned by the caller
};
kit_state kit;

// --- The VGA start-up palette ---------------------------------------------

// The 16 EGA colours, then the grey ramp, as 6-bit levels.
constexpr RGB ega_colours[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                 {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                 {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                 {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
constexpr uint8_t grey_ramp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// Entries 32..247 are nine blocks of 24 colours: three intensities (full,
// medium, low), each in three saturations (high, medium, low). A block walks
// the hue wheel blue, magenta, red, yellow, green, cyan and back, in four
// steps between neighbours; each channel takes one of five levels.
constexpr uint8_t hue_levels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};

// Level index 0..4 of one channel at hue step q (0..23, counted from where the
// channel starts to rise): up over 4 steps, held for 8, down over 4, off for 8.
constexpr int hue_ramp(int q) {
  if (q < 4) return q;
  if (q <= 12) return 4;
  if (q <= 16) return 16 - q;
  return 0;
}

Palette make_vga_palette() {
  Palette p{};
  for (int i = 0; i < 16; ++i) p[i] = ega_colours[i];
  for (int i = 0; i < 16; ++i) p[16 + i] = {grey_ramp[i], grey_ramp[i], grey_ramp[i]};
  for (int blk = 0; blk < 9; ++blk) {
    const uint8_t* lv = hue_levels[blk];
    for (int s = 0; s < 24; ++s) {
      // Red starts rising at step 0, green at 8, blue at 16 (so blue is full at 0).
      p[32 + 24 * blk + s] = {lv[hue_ramp(s)], lv[hue_ramp((s + 16) % 24)],
                              lv[hue_ramp((s + 8) % 24)]};
    }
  }
  return p;  // 248..255 stay black
}

// --- Painting under a drawing mode ----------------------------------------

inline uint8_t colour_byte(int colour) { return static_cast<uint8_t>(colour); }

// Every mode but XOR, OR and AND draws as plain overwrite.
inline bool overwrites(mode m) {
  return m != mode::xor_bits && m != mode::or_bits && m != mode::and_bits;
}

inline void paint(uint8_t& p, mode m, uint8_t c) {
  switch (m) {
    case mode::xor_bits:
      p ^= c;
      break;
    case mode::or_bits:
      p |= c;
      break;
    case mode::and_bits:
      p &= c;
      break;
    default:
      p = c;
      break;
  }
}

// Paints n pixels from dst on with colour c. Callers must clip.
void paint_run(uint8_t* dst, size_t n, mode m, uint8_t c) {
  switch (m) {
    case mode::xor_bits:
      for (size_t i = 0; i < n; ++i) dst[i] ^= c;
      break;
    case mode::or_bits:
      for (size_t i = 0; i < n; ++i) dst[i] |= c;
      break;
    case mode::and_bits:
      for (size_t i = 0; i < n; ++i) dst[i] &= c;
      break;
    default:
      std::memset(dst, c, n);
      break;
  }
}

// Paints n pixels from dst on with the pixels from src. Callers must clip.
void paint_copy(uint8_t* dst, const uint8_t* src, size_t n, mode m) {
  switch (m) {
    case mode::xor_bits:
      for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
      break;
    case mode::or_bits:
      for (size_t i = 0; i < n; ++i) dst[i] |= src[i];
      break;
    case mode::and_bits:
      for (size_t i = 0; i < n; ++i) dst[i] &= src[i];
      break;
    default:
      std::memcpy(dst, src, n);
      break;
  }
}

inline uint8_t* row_ptr(int64_t y) { return screen.px.data() + y * screen_w; }

// An inclusive rectangle in 64 bits, so that corner arithmetic on any int
// cannot overflow.
struct rect {
  int64_t x1, y1, x2, y2;
  bool empty() const { return x1 > x2 || y1 > y2; }
  int64_t w() const { return x2 - x1 + 1; }
  int64_t h() const { return y2 - y1 + 1; }
};

// The part of an ordered rectangle that lies on the frame; empty when none
// does, or when the corners are not ordered.
rect clip(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  if (x1 > x2 || y1 > y2) return {0, 0, -1, -1};
  return {std::max<int64_t>(x1, 0), std::max<int64_t>(y1, 0), std::min<int64_t>(x2, screen_w - 1),
          std::min<int64_t>(y2, screen_h - 1)};
}

void fill_rect(const rect& r, mode m, uint8_t c) {
  if (r.empty()) return;
  for (int64_t y = r.y1; y <= r.y2; ++y) paint_run(row_ptr(y) + r.x1, r.w(), m, c);
}

void hline(mode m, uint8_t c, int64_t x1, int64_t x2, int64_t y) {
  fill_rect(clip(x1, y, x2, y), m, c);
}

void vline(mode m, uint8_t c, int64_t x, int64_t y1, int64_t y2) {
  fill_rect(clip(x, y1, x, y2), m, c);
}

}  // namespace

const Palette& vga_palette() {
  static const Palette p = make_vga_palette();
  return p;
}

void reset() {
  screen.px.fill(0);
  screen.pal = vga_palette();
  kit = {};
}

// --- Points, lines, boxes ----------------------------------------------------

void drwpoint(mode m, int colour, int x, int y) {
  if (x < 0 || x >= screen_w || y < 0 || y >= screen_h) return;
  paint(row_ptr(y)[x], m, colour_byte(colour));
}

// Bresenham's line. It always walks along the major axis in increasing
// order, so a line and its reverse cover the same pixels (an XOR line drawn
// twice leaves nothing), and every pixel is painted once. The minor offset
// at step i is round(i * dv / du), halves rounded up; the walk starts at the
// first step on the frame, so a line from far outside costs no more than one
// across the screen.
void drwline(mode md, int colour, int x1, int y1, int x2, int y2) {
  const uint8_t c = colour_byte(colour);
  const bool steep = std::abs(int64_t{y2} - y1) > std::abs(int64_t{x2} - x1);
  // u is the major coordinate, v the minor one.
  int64_t u0 = steep ? y1 : x1, v0 = steep ? x1 : y1;
  int64_t u1 = steep ? y2 : x2, v1 = steep ? x2 : y2;
  if (u0 > u1) {
    std::swap(u0, u1);
    std::swap(v0, v1);
  }
  const int64_t u_max = steep ? screen_h - 1 : screen_w - 1;
  const int64_t v_max = steep ? screen_w - 1 : screen_h - 1;
  const int64_t du = u1 - u0, dv = std::abs(v1 - v0), sv = v1 < v0 ? -1 : 1;
  const int64_t ua = std::max<int64_t>(u0, 0), ub = std::min(u1, u_max);
  if (ua > ub) return;
  if (du == 0) {
    drwpoint(md, colour, x1, y1);
    return;
  }
  // The offset is floor(num / den) with num = 2 i dv + du; 2 i dv can reach
  // 2^65 for coordinates far apart, hence the 128-bit start.
  const int64_t den = 2 * du;
  const __int128 num0 = static_cast<__int128>(ua - u0) * dv * 2 + du;
  int64_t m = static_cast<int64_t>(num0 / den);
  int64_t rem = static_cast<int64_t>(num0 % den);
  for (int64_t u = ua; u <= ub; ++u) {
    const int64_t v = v0 + sv * m;
    if (v >= 0 && v <= v_max) {
      if (steep)
        paint(row_ptr(u)[v], md, c);
      else
        paint(row_ptr(v)[u], md, c);
    }
    rem += 2 * dv;
    if (rem >= den) {
      rem -= den;
      ++m;
    }
  }
}

// The outline paints each of its pixels once, corners included.
void drwbox(mode m, int colour, int x1, int y1, int x2, int y2) {
  if (x1 > x2 || y1 > y2) return;
  const uint8_t c = colour_byte(colour);
  hline(m, c, x1, x2, y1);
  if (y2 != y1) hline(m, c, x1, x2, y2);
  if (int64_t{y2} - y1 >= 2) {
    vline(m, c, x1, int64_t{y1} + 1, int64_t{y2} - 1);
    if (x2 != x1) vline(m, c, x2, int64_t{y1} + 1, int64_t{y2} - 1);
  }
}

void drwfillbox(mode m, int colour, int x1, int y1, int x2, int y2) {
  fill_rect(clip(x1, y1, x2, y2), m, colour_byte(colour));
}

// --- Text --------------------------------------------------------------------

void fontset(const Font& font) { kit.font = &font; }

void fontgetinfo(int& width, int& height) {
  width = kit.font ? kit.font->width : 0;
  height = kit.font ? kit.font->height : 0;
}

// A glyph has 16 row bytes; a cell wider than 8 or taller than 16 dots shows
// the dots beyond as clear.
void drwstring(mode m, int fg, int bg, std::string_view text, int x, int y) {
  if (!kit.font) return;
  const Font& f = *kit.font;
  const int64_t w = f.width, h = f.height;
  if (w == 0 || h == 0) return;
  const int64_t ra = std::max<int64_t>(0, -int64_t{y});
  const int64_t rb = std::min<int64_t>(h - 1, screen_h - 1 - int64_t{y});
  if (ra > rb) return;
  const uint8_t cf = colour_byte(fg), cb = colour_byte(bg);
  int64_t cx = x;
  for (const char ch : text) {
    if (ch == '\0' || cx >= screen_w) break;
    const int64_t col_a = std::max<int64_t>(0, -cx), col_b = std::min(w - 1, screen_w - 1 - cx);
    const uint8_t* glyph = f.data.data() + 16 * static_cast<uint8_t>(ch);
    for (int64_t r = ra; r <= rb; ++r) {
      const unsigned bits = r < 16 ? glyph[r] : 0;
      uint8_t* row = row_ptr(y + r);
      if (overwrites(m)) {
        for (int64_t col = col_a; col <= col_b; ++col)
          row[cx + col] = col < 8 && (bits & (0x80u >> col)) ? cf : cb;
      } else {
        for (int64_t col = col_a; col <= col_b; ++col)
          paint(row[cx + col], m, col < 8 && (bits & (0x80u >> col)) ? cf : cb);
      }
    }
    cx += w;
  }
}

// --- Image blocks ------------------------------------------------------------

// A block's size words hold 1..65535; a rectangle that does not fit them
// (empty, unordered, or larger) gives an empty block, which draws nothing.
void blkget(int x1, int y1, int x2, int y2, RasterBlock& block) {
  const rect r{x1, y1, x2, y2};
  if (r.empty() || r.w() > 0xFFFF || r.h() > 0xFFFF) {
    block.assign(4, 0);
    return;
  }
  const int64_t w = r.w(), h = r.h();
  block.assign(static_cast<size_t>(w * h + 4), 0);
  block[0] = static_cast<uint8_t>(w);
  block[1] = static_cast<uint8_t>(w >> 8);
  block[2] = static_cast<uint8_t>(h);
  block[3] = static_cast<uint8_t>(h >> 8);
  const rect on = clip(x1, y1, x2, y2);
  if (on.empty()) return;
  for (int64_t y = on.y1; y <= on.y2; ++y) {
    uint8_t* dst = block.data() + 4 + (y - y1) * w + (on.x1 - x1);
    std::memcpy(dst, row_ptr(y) + on.x1, on.w());
  }
}

void blkput(mode m, int x, int y, const RasterBlock& block) {
  if (block.size() < 4) return;
  const int64_t w = block[0] | block[1] << 8, h = block[2] | block[3] << 8;
  if (block.size() < static_cast<size_t>(w * h + 4)) return;  // short: not a whole block
  const rect on = clip(x, y, int64_t{x} + w - 1, int64_t{y} + h - 1);
  if (on.empty()) return;
  for (int64_t py = on.y1; py <= on.y2; ++py) {
    const uint8_t* src = block.data() + 4 + (py - y) * w + (on.x1 - x);
    paint_copy(row_ptr(py) + on.x1, src, on.w(), m);
  }
}

// --- Scrolls -----------------------------------------------------------------
// Each works on the part of the rectangle that lies on the frame; a count that
// reaches across the whole rectangle just fills it.

void scrollup(int x1, int y1, int x2, int y2, int count, int colour) {
  const rect r = clip(x1, y1, x2, y2);
  if (r.empty() || count < 1) return;
  const uint8_t c = colour_byte(colour);
  if (count >= r.h()) {
    fill_rect(r, mode::set, c);
    return;
  }
  for (int64_t y = r.y1; y <= r.y2 - count; ++y)
    std::memcpy(row_ptr(y) + r.x1, row_ptr(y + count) + r.x1, r.w());
  fill_rect({r.x1, r.y2 - count + 1, r.x2, r.y2}, mode::set, c);
}

void scrolldn(int x1, int y1, int x2, int y2, int count, int colour) {
  const rect r = clip(x1, y1, x2, y2);
  if (r.empty() || count < 1) return;
  const uint8_t c = colour_byte(colour);
  if (count >= r.h()) {
    fill_rect(r, mode::set, c);
    return;
  }
  for (int64_t y = r.y2; y >= r.y1 + count; --y)
    std::memcpy(row_ptr(y) + r.x1, row_ptr(y - count) + r.x1, r.w());
  fill_rect({r.x1, r.y1, r.x2, r.y1 + count - 1}, mode::set, c);
}

void scrolllt(int x1, int y1, int x2, int y2, int count, int colour) {
  const rect r = clip(x1, y1, x2, y2);
  if (r.empty() || count < 1) return;
  const uint8_t c = colour_byte(colour);
  if (count >= r.w()) {
    fill_rect(r, mode::set, c);
    return;
  }
  for (int64_t y = r.y1; y <= r.y2; ++y) {
    uint8_t* p = row_ptr(y);
    std::memmove(p + r.x1, p + r.x1 + count, r.w() - count);
    std::memset(p + r.x2 - count + 1, c, count);
  }
}

void scrollrt(int x1, int y1, int x2, int y2, int count, int colour) {
  const rect r = clip(x1, y1, x2, y2);
  if (r.empty() || count < 1) return;
  const uint8_t c = colour_byte(colour);
  if (count >= r.w()) {
    fill_rect(r, mode::set, c);
    return;
  }
  for (int64_t y = r.y1; y <= r.y2; ++y) {
    uint8_t* p = row_ptr(y);
    std::memmove(p + r.x1 + count, p + r.x1, r.w() - count);
    std::memset(p + r.x1, c, count);
  }
}

// --- Palette and fades ---------------------------------------------------------
// A palette argument is indexed by colour: entry i of the range is pal[i], so
// callers pass a whole 256-entry palette. Like the VGA's colour registers, the
// screen keeps 6 bits of each channel.

namespace {

// The range first..last cut to 0..255; empty when first > last.
bool pal_range(int& first, int& last) {
  first = std::max(first, 0);
  last = std::min(last, 255);
  return first <= last;
}

RGB six_bits(RGB c) { return {uint8_t(c.r & 63), uint8_t(c.g & 63), uint8_t(c.b & 63)}; }

RGB scaled(RGB c, int level) {  // level 0..64 of 64
  return {uint8_t(c.r * level / 64), uint8_t(c.g * level / 64), uint8_t(c.b * level / 64)};
}

}  // namespace

void palget(RGB* pal, int first, int last) {
  if (!pal_range(first, last)) return;
  for (int i = first; i <= last; ++i) pal[i] = screen.pal[i];
}

void palset(const RGB* pal, int first, int last) {
  if (!pal_range(first, last)) return;
  for (int i = first; i <= last; ++i) screen.pal[i] = six_bits(pal[i]);
}

// Step k of n sets level 64 - k * step (out) or k * step (in), cut to 0..64,
// so the last step lands exactly on black or on pal.
void palioauto(const RGB* pal, int first, int last, int speed) {
  if (speed == 0 || !pal_range(first, last)) return;
  const int step = static_cast<int>(std::min<int64_t>(std::abs(int64_t{speed}), 64));
  const bool out = speed < 0;
  Palette from{};
  for (int i = first; i <= last; ++i) from[i] = out ? screen.pal[i] : six_bits(pal[i]);
  for (int level_in = step;; level_in += step) {
    const int level = std::min(level_in, 64);
    for (int i = first; i <= last; ++i) screen.pal[i] = scaled(from[i], out ? 64 - level : level);
    sdelay(1);
    if (level == 64) break;
  }
}

// --- Showing and waiting -----------------------------------------------------

void sdelay(int n) {
  const int64_t ms = int64_t{n} * retrace_ms;
  delay(static_cast<int>(std::clamp<int64_t>(ms, INT_MIN, INT_MAX)));
}

void delay(int ms) {
  host::Host& h = host::current();
  const int64_t t0 = h.now_ms();
  h.present(screen);
  if (ms > 0) h.sleep_until(t0 + ms);
}

void show() { host::current().present(screen); }

}  // namespace gfx
