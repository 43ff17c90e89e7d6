// The PCX reader on a file that holds the input, shown on a frame filled with
// a pattern: nothing outside the picture's rectangle changes, nor the
// palette. A picture read whole is written again by the PCX writer and read
// back: the same pixels.
//
// Where the picture goes and how it is put come from bytes of the header
// that the reader does not look at (the screen size fields and the filler,
// 70 .. 74), so that the fuzzer moves the picture as it changes the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common.h"
#include "gfx/kit.h"
#include "host/file_io.h"

namespace {

using fuzz::check;

constexpr size_t header_size = 128;

using frame_px = decltype(gfx::Frame::px);

// Two patterns to fill the frame with, told apart from each other and pixel
// from pixel along a row and a column.
const frame_px& pattern(int salt) {
  static const auto make = [](int s) {
    frame_px px{};
    for (int y = 0; y < gfx::screen_h; ++y)
      for (int x = 0; x < gfx::screen_w; ++x)
        px[y * gfx::screen_w + x] = static_cast<uint8_t>(x * 7 + y * 13 + s * 101);
    return px;
  };
  static const frame_px p0 = make(0), p1 = make(1);
  return salt ? p1 : p0;
}

int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

struct rect {
  int64_t x1, y1, x2, y2;
};

// Every pixel outside r still holds the pattern.
void outside_unchanged(const rect& r, int salt, const char* what) {
  const frame_px& want = pattern(salt);
  const uint8_t* got = gfx::screen.px.data();
  for (int y = 0; y < gfx::screen_h; ++y) {
    const size_t row = static_cast<size_t>(y) * gfx::screen_w;
    if (y < r.y1 || y > r.y2 || r.x1 > r.x2) {
      if (std::memcmp(got + row, want.data() + row, gfx::screen_w) != 0) fuzz::fail(what);
      continue;
    }
    // The row's parts left and right of the rectangle.
    const size_t left = static_cast<size_t>(std::clamp<int64_t>(r.x1, 0, gfx::screen_w));
    const size_t right = static_cast<size_t>(std::clamp<int64_t>(r.x2 + 1, 0, gfx::screen_w));
    if (std::memcmp(got + row, want.data() + row, left) != 0 ||
        std::memcmp(got + row + right, want.data() + row + right, gfx::screen_w - right) != 0)
      fuzz::fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_all();
  fuzz::scratch_dir dir;
  const std::string path = dir / "in.pcx";
  check(static_cast<bool>(host::write_file(path, std::span(data, size))),
        "cannot write the input file");

  int x = 0, y = 0;
  gfx::mode m = gfx::mode::set;
  // The picture's rectangle on the frame as its header gives it; an empty
  // one where the file has no header.
  rect pic{0, 0, -1, -1};
  if (size >= header_size) {
    x = static_cast<int16_t>(le16(data + 70)) % 1000;
    y = static_cast<int16_t>(le16(data + 72)) % 1000;
    m = static_cast<gfx::mode>(data[74] % 5);  // 0 overwrites as set does
    const int64_t xmin = le16(data + 4), ymin = le16(data + 6), xmax = le16(data + 8),
                  ymax = le16(data + 10);
    pic = {x, y, x + xmax - xmin, y + ymax - ymin};
  }

  gfx::screen.px = pattern(0);
  const gfx::Palette pal = gfx::screen.pal;
  const gfx::pcx_result r = gfx::pcxput(m, x, y, path);
  check(gfx::screen.pal == pal, "the PCX reader changed the palette");
  outside_unchanged(pic, 0, "the PCX reader drew outside the picture's rectangle");
  if (r != gfx::pcx_result::ok) return 0;

  // The part on the frame, written and read back over another pattern.
  const rect on{std::max<int64_t>(pic.x1, 0), std::max<int64_t>(pic.y1, 0),
                std::min<int64_t>(pic.x2, gfx::screen_w - 1),
                std::min<int64_t>(pic.y2, gfx::screen_h - 1)};
  if (on.x1 > on.x2 || on.y1 > on.y2) return 0;
  const auto shown = gfx::screen.px;
  const std::string again = dir / "again.pcx";
  check(gfx::pcxmake(static_cast<int>(on.x1), static_cast<int>(on.y1), static_cast<int>(on.x2),
                     static_cast<int>(on.y2), again) == gfx::pcx_result::ok,
        "the PCX writer failed in the scratch directory");
  gfx::screen.px = pattern(1);
  check(gfx::pcxput(gfx::mode::set, static_cast<int>(on.x1), static_cast<int>(on.y1), again) ==
            gfx::pcx_result::ok,
        "a picture the PCX writer made does not read");
  outside_unchanged(on, 1, "a picture the PCX writer made draws outside its rectangle");
  for (int64_t py = on.y1; py <= on.y2; ++py)
    for (int64_t px = on.x1; px <= on.x2; ++px) {
      const size_t i = static_cast<size_t>(py * gfx::screen_w + px);
      if (gfx::screen.px[i] != shown[i])
        fuzz::fail("a picture written and read back has other pixels");
    }
  return 0;
}
