// Reading the simulated board back from the screen: the dots of the current
// line, the picture an operand renders to, an old picture to draw over, and
// the waits an effect made on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "board/simboard.h"
#include "gfx/kit.h"
#include "host/headless.h"

namespace test {

// Dot (c, r) of the current line as the screen shows it: its colour when all
// MX x MY pixels of the dot have that one colour, -1 otherwise.
inline int dot(int c, int r) {
  const auto& b = board::brd;
  const int x0 = board::win_x + c * b.MX, y0 = board::line_top() + r * b.MY;
  const int k = gfx::screen.at(x0, y0);
  for (int y = y0; y < y0 + b.MY; ++y)
    for (int x = x0; x < x0 + b.MX; ++x)
      if (gfx::screen.at(x, y) != k) return -1;
  return k;
}

// The colour of dot (c, r) of 16 bytes rendered in font f: upright, unmirrored.
inline int glyph_dot(const gfx::Font& f, const uint8_t* bytes, int c, int r) {
  return (f.data[16 * bytes[c / 8] + r] >> (7 - c % 8)) & 1 ? board::lit : board::dark;
}

// What a dot of the line should show: a colour, the dot (c, r) of the
// picture before, or anything.
struct want {
  int colour = -1;
  int c = 0, r = 0;
};
inline want colour(int k) { return {k, 0, 0}; }
inline want old(int c, int r) { return {-1, c, r}; }
inline want anything() { return {-2, 0, 0}; }

using Pixels = std::array<uint8_t, gfx::screen_w * gfx::screen_h>;

// Compares every dot of the current line with what want_of(c, r) asks; ""
// when all match, else the count and the first few that do not.
template <class F>
std::string line_mismatch(const Pixels& before, F want_of) {
  const auto& b = board::brd;
  std::ostringstream out;
  int bad = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 128; ++c) {
      const want w = want_of(c, r);
      bool ok = true;
      if (w.colour == -2) continue;
      if (w.colour >= 0) {
        ok = dot(c, r) == w.colour;
      } else {
        const int x0 = board::win_x + c * b.MX, y0 = board::line_top() + r * b.MY;
        const int dx = (w.c - c) * b.MX, dy = (w.r - r) * b.MY;
        for (int y = y0; y < y0 + b.MY; ++y)
          for (int x = x0; x < x0 + b.MX; ++x)
            ok = ok && gfx::screen.at(x, y) == before[(y + dy) * gfx::screen_w + x + dx];
      }
      if (!ok && bad++ < 6)
        out << " (" << c << "," << r << ") shows " << dot(c, r) << " wants "
            << (w.colour >= 0 ? std::to_string(w.colour)
                              : "old (" + std::to_string(w.c) + "," + std::to_string(w.r) + ")");
    }
  if (bad == 0) return "";
  return std::to_string(bad) + " dots differ:" + out.str();
}

// Pixels that differ from before outside the rectangle (x1, y1)-(x2, y2).
inline int changed_outside(const Pixels& before, int x1, int y1, int x2, int y2) {
  int n = 0;
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      if ((x < x1 || x > x2 || y < y1 || y > y2) &&
          gfx::screen.at(x, y) != before[y * gfx::screen_w + x])
        ++n;
  return n;
}

// Pixels that differ from before inside the rectangle (x1, y1)-(x2, y2).
inline int changed_inside(const Pixels& before, int x1, int y1, int x2, int y2) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += gfx::screen.at(x, y) != before[y * gfx::screen_w + x];
  return n;
}

// An old picture: the screen in distinct colours that are no dot colour, and
// the board window's two lines (dots of 4 x 4 pixels) lit and dark in a
// pattern, so that a dot an effect forgets to replace shows.
inline void paint_old_screen() {
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      gfx::screen.px[y * gfx::screen_w + x] = static_cast<uint8_t>(20 + (x + 3 * y) % 200);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 128; ++c) {
      const int k = (c * 37 + r * 91 + c * r) % 5 < 2 ? board::lit : board::dark;
      gfx::drwfillbox(gfx::mode::set, k, board::win_x + 4 * c, board::win_y + 4 * r,
                      board::win_x + 4 * c + 3, board::win_y + 4 * r + 3);
    }
}

// The waits made while it is attached: each present opens a wait, which lasts
// until the next present (the virtual clock stands still while drawing).
struct wait_log {
  std::vector<int64_t> at;
  void attach(host::Headless& h) {
    h.on_present = [this](const gfx::Frame&, int64_t t) { at.push_back(t); };
  }
  std::vector<int> waits(int64_t end) const {
    std::vector<int> w;
    for (size_t i = 0; i < at.size(); ++i)
      w.push_back(static_cast<int>((i + 1 < at.size() ? at[i + 1] : end) - at[i]));
    return w;
  }
};

// n waits of ms each, then more.
inline std::vector<int> rep(int n, int ms, std::vector<int> then = {}) {
  std::vector<int> w(n, ms);
  w.insert(w.end(), then.begin(), then.end());
  return w;
}

}  // namespace test
