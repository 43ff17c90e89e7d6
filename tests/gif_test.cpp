#include "gfx/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/edit.h"
#include "effects/player.h"
#include "fixture.h"

namespace {

using Gif = test::Fixture;

constexpr int rx = 100, ry = 50, rw = 3, rh = 2;  // the small recorded rectangle
const gfx::gif_view small{rx, ry, rx + rw - 1, ry + rh - 1};

// Picture k: the rectangle's six pixels k * 10 + 0 .. k * 10 + 5; the screen
// around it in colour 200 + k, which the recording must not see.
gfx::Frame picture(int k) {
  gfx::Frame f;
  f.px.fill(static_cast<uint8_t>(200 + k));
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      f.px[(ry + y) * gfx::screen_w + rx + x] = static_cast<uint8_t>(k * 10 + y * rw + x);
  return f;
}

// A colour as the GIF holds it: the VGA palette's 6-bit channels as 8 bits.
uint32_t rgb(uint8_t index) {
  const gfx::RGB c = gfx::vga_palette()[index];
  auto to8 = [](int v) { return static_cast<uint32_t>(v << 2 | v >> 4); };
  return to8(c.r) << 16 | to8(c.g) << 8 | to8(c.b);
}

// The colours a viewer sees of the rectangle (x, y, w, h) of frame f.
std::vector<uint32_t> seen(const gfx::Frame& f, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) out.push_back(rgb(f.at(i, j)));
  return out;
}

struct frame_read {
  std::vector<uint32_t> rgb;  // the whole picture after this frame, row by row
  int delay_cs;
  GifImageDesc desc;
};

struct gif_read {
  int w = 0, h = 0;
  std::vector<frame_read> frames;
  bool loops = false;            // NETSCAPE2.0 with a loop count of 0: for ever
  std::vector<uint32_t> global;  // the global colour table
};

// Reads a GIF back with giflib, drawing each frame over the ones before in
// the colours of its own table (else the global one).
gif_read read_back(const std::string& path) {
  gif_read r;
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  EXPECT_NE(g, nullptr) << path;
  if (!g) return r;
  EXPECT_EQ(DGifSlurp(g), GIF_OK) << g->Error;
  r.w = g->SWidth, r.h = g->SHeight;
  auto colours = [](const ColorMapObject* m) {
    std::vector<uint32_t> c;
    for (int i = 0; m && i < m->ColorCount; ++i)
      c.push_back(static_cast<uint32_t>(m->Colors[i].Red) << 16 | m->Colors[i].Green << 8 |
                  m->Colors[i].Blue);
    return c;
  };
  r.global = colours(g->SColorMap);
  std::vector<uint32_t> canvas(static_cast<size_t>(r.w) * r.h, 0);
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& im = g->SavedImages[i];
    const GifImageDesc& d = im.ImageDesc;
    const std::vector<uint32_t> map = d.ColorMap ? colours(d.ColorMap) : r.global;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const uint8_t p = im.RasterBits[y * d.Width + x];
        EXPECT_LT(p, map.size()) << "frame " << i;
        canvas[(d.Top + y) * r.w + d.Left + x] = p < map.size() ? map[p] : 0xDEAD;
      }
    GraphicsControlBlock gcb{};
    EXPECT_EQ(DGifSavedExtensionToGCB(g, i, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    r.frames.push_back({canvas, gcb.DelayTime, d});
    for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
      const ExtensionBlock& app = im.ExtensionBlocks[e];
      const ExtensionBlock& sub = im.ExtensionBlocks[e + 1];
      if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
          std::string(reinterpret_cast<char*>(app.Bytes), 11) == "NETSCAPE2.0" &&
          sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount == 3 && sub.Bytes[0] == 1 &&
          sub.Bytes[1] == 0 && sub.Bytes[2] == 0)
        r.loops = true;
    }
  }
  DGifCloseFile(g, &err);
  return r;
}

// The LZW code size of each image, read from the file's own bytes: giflib
// keeps no note of it.
std::vector<int> code_sizes(const std::string& path) {
  const std::string file = test::read_file(path);
  const std::vector<uint8_t> b(file.begin(), file.end());
  std::vector<int> out;
  if (b.size() < 13) return out;
  size_t at = 13 + (b[10] & 0x80 ? 3u << ((b[10] & 7) + 1) : 0);
  auto skip_blocks = [&] {
    while (at < b.size() && b[at] != 0) at += b[at] + 1u;
    ++at;
  };
  while (at < b.size() && b[at] != ';') {
    if (b[at] == 0x21) {
      at += 2;
      skip_blocks();
    } else if (b[at] == 0x2C) {
      const uint8_t packed = b[at + 9];
      at += 10 + (packed & 0x80 ? 3u << ((packed & 7) + 1) : 0);
      out.push_back(b[at++]);
      skip_blocks();
    } else {
      ADD_FAILURE() << "unknown block " << int(b[at]) << " at " << at;
      break;
    }
  }
  return out;
}

// A file of this process in the temporary directory, so that runs of two
// builds side by side do not meet.
std::string temp_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("tablo_" + std::to_string(getpid()) + "_" + name))
      .string();
}

// Each frame stands as long as its picture stood, in centiseconds carried so
// that the whole adds up; identical neighbours are one; no delay is below 2;
// the last picture stands its own time and a second more.
TEST_F(Gif, delays_add_up_and_never_fall_below_two) {
  struct shown {
    int64_t t_ms;
    int k;  // the picture
  };
  struct out {
    int k, delay_cs;
  };
  struct case_ {
    const char* name;
    std::vector<shown> frames;
    int64_t end_ms;
    std::vector<out> want;
  } cases[] = {
      {"each as long as it stood", {{0, 1}, {40, 2}, {100, 3}}, 250, {{1, 4}, {2, 6}, {3, 115}}},
      {"from a later start", {{1000, 1}, {1040, 2}}, 1100, {{1, 4}, {2, 106}}},
      {"identical neighbours merged", {{0, 1}, {20, 1}, {40, 2}, {60, 2}}, 100, {{1, 4}, {2, 106}}},
      {"remainders carry",
       {{0, 1}, {25, 2}, {50, 3}, {75, 4}},
       105,
       {{1, 2}, {2, 3}, {3, 2}, {4, 103}}},
      {"a short one gives its time to the next",
       {{0, 1}, {30, 2}, {35, 3}, {80, 4}},
       100,
       {{1, 3}, {3, 5}, {4, 102}}},
      {"short ones in a row", {{0, 1}, {15, 2}, {30, 3}, {45, 4}}, 60, {{2, 3}, {4, 103}}},
      {"a short one between equals joins them", {{0, 1}, {30, 2}, {35, 1}}, 80, {{1, 108}}},
      {"the last step keeps its time before the end",
       {{0, 1}, {20, 2}, {40, 3}},
       40,
       {{1, 2}, {2, 2}, {3, 100}}},
      {"a picture shown at the very end stands its second",
       {{0, 1}, {50, 2}},
       50,
       {{1, 5}, {2, 100}}},
      {"a single picture", {{0, 1}}, 5, {{1, 100}}},
      {"an end before the last picture counts from it", {{0, 1}, {50, 2}}, 30, {{1, 5}, {2, 100}}},
      {"a long stand in pieces", {{0, 1}, {700000, 2}}, 700020, {{1, 60000}, {1, 10000}, {2, 102}}},
  };
  const std::string path = temp_path("gif_test.gif");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::gif_recorder rec(path, small);
    for (const shown& s : c.frames) rec.add(picture(s.k), s.t_ms);
    ASSERT_TRUE(rec.finish(c.end_ms));
    const gif_read got = read_back(path);
    EXPECT_EQ(got.w, rw);
    EXPECT_EQ(got.h, rh);
    ASSERT_EQ(got.frames.size(), c.want.size());
    for (size_t i = 0; i < got.frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got.frames[i].delay_cs, c.want[i].delay_cs);
      EXPECT_EQ(got.frames[i].rgb, seen(picture(c.want[i].k), rx, ry, rw, rh));
    }
  }
  std::remove(path.c_str());
}

TEST_F(Gif, the_file_loops_in_the_vga_palette_and_frames_hold_what_changed) {
  const std::string path = temp_path("gif_test2.gif");
  gfx::gif_recorder rec(path, small);
  gfx::Frame f = picture(1);
  rec.add(f, 0);
  f.px[(ry + 1) * gfx::screen_w + rx + 2] = 99;  // one pixel changes
  rec.add(f, 30);
  ASSERT_TRUE(rec.finish(60));
  const gif_read got = read_back(path);
  EXPECT_TRUE(got.loops);
  ASSERT_EQ(got.global.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(got.global[i], rgb(static_cast<uint8_t>(i))) << i;
  EXPECT_EQ(got.global[12], 0xFF5555u);  // light red, (63, 21, 21)
  ASSERT_EQ(got.frames.size(), 2u);
  EXPECT_EQ(got.frames[1].rgb, seen(f, rx, ry, rw, rh));

  const GifImageDesc& first = got.frames[0].desc;
  EXPECT_EQ(first.Left, 0);
  EXPECT_EQ(first.Top, 0);
  EXPECT_EQ(first.Width, rw);
  EXPECT_EQ(first.Height, rh);
  const GifImageDesc& second = got.frames[1].desc;
  EXPECT_EQ(second.Left, 2);
  EXPECT_EQ(second.Top, 1);
  EXPECT_EQ(second.Width, 1);
  EXPECT_EQ(second.Height, 1);
  std::remove(path.c_str());
}

// Pictures of every kind, from one colour to 256, in rectangles of every
// size up to the whole screen, read back exact to the pixel: a round trip of
// the encoder through giflib's decoder. The colour table of a frame holds
// just its colours, so two colours take 3-bit codes at first.
TEST_F(Gif, every_pixel_of_every_frame_comes_back) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rnd(seed);
  struct case_ {
    const char* name;
    int x1, y1, x2, y2;            // the rectangle painted
    std::vector<uint8_t> colours;  // painted at random; empty: all 256
    int want_code_size;
  } cases[] = {
      {"the whole screen in one colour", 0, 0, 639, 479, {7}, 2},
      {"dots in two colours", 20, 404, 531, 467, {0, 12}, 2},
      {"the same two colours again, other dots", 20, 404, 531, 467, {0, 12}, 2},
      {"three colours in a corner", 0, 0, 9, 4, {0, 12, 15}, 2},
      {"five colours", 100, 100, 300, 200, {1, 2, 3, 4, 5}, 3},
      {"seventeen colours", 0, 0, 639, 479, {}, 5},
      {"all 256 colours over the screen", 0, 0, 639, 479, {}, 8},
      {"one pixel", 639, 479, 639, 479, {200}, 2},
      {"one column", 300, 0, 300, 479, {3, 9}, 2},
  };
  // "seventeen colours": the first 17.
  for (int i = 0; i < 17; ++i) cases[5].colours.push_back(static_cast<uint8_t>(i * 15));
  for (int i = 0; i < 256; ++i) cases[6].colours.push_back(static_cast<uint8_t>(i));

  const std::string path = temp_path("gif_every_pixel.gif");
  gfx::gif_recorder rec(path);
  gfx::Frame f;
  std::vector<std::vector<uint32_t>> want;
  int64_t t = 0;
  for (const case_& c : cases) {
    for (int y = c.y1; y <= c.y2; ++y)
      for (int x = c.x1; x <= c.x2; ++x)
        f.px[y * gfx::screen_w + x] = c.colours[rnd() % c.colours.size()];
    // Each case makes sure its last colour shows.
    f.px[c.y2 * gfx::screen_w + c.x2] = c.colours.back();
    rec.add(f, t);
    t += 30;
    want.push_back(seen(f, 0, 0, gfx::screen_w, gfx::screen_h));
  }
  ASSERT_TRUE(rec.finish(t));
  const gif_read got = read_back(path);
  const std::vector<int> sizes = code_sizes(path);
  ASSERT_EQ(got.frames.size(), want.size());
  ASSERT_EQ(sizes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got.frames[i].delay_cs, i + 1 < want.size() ? 3 : 103);
    EXPECT_EQ(sizes[i], cases[i].want_code_size);
    size_t wrong = 0;
    for (size_t p = 0; p < want[i].size(); ++p) wrong += got.frames[i].rgb[p] != want[i][p];
    EXPECT_EQ(wrong, 0u);
  }
  std::remove(path.c_str());
}

// The LZW data of symbols as GIF has it, made the plain way with a map:
// each code ends the longest string the dictionary has, codes are a bit
// wider once the next code to be made no longer fits, a clear code comes
// first and again when 4095 codes are made, the end code last.
std::vector<uint8_t> plain_lzw(const std::vector<int>& syms, int min_bits) {
  std::map<std::pair<int, int>, int> dict;
  const int clear = 1 << min_bits;
  int next = clear + 2, width = min_bits + 1;
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(acc & 0xFF);
  };
  auto emit = [&](int code) {
    put(code);
    if (next >= 1 << width) ++width;
  };
  put(clear);
  int cur = syms[0];
  for (size_t i = 1; i < syms.size(); ++i) {
    if (auto it = dict.find({cur, syms[i]}); it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    if (next < 4095) {
      dict[{cur, syms[i]}] = next++;
    } else {
      put(clear);
      dict.clear();
      next = clear + 2;
      width = min_bits + 1;
    }
    cur = syms[i];
  }
  emit(cur);
  put(clear + 1);
  if (bits > 0) out.push_back(acc & 0xFF);
  return out;
}

// The encoder's fast paths (several symbols a step for up to 4 colours)
// make the very codes of plain LZW, dictionary restarts included; the image
// holds the colours it uses, in palette order, and no more.
TEST_F(Gif, images_hold_the_codes_of_plain_lzw) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rnd(seed);
  gfx::gif_colours colours;  // distinct colours, so that each tells its index
  for (int i = 0; i < 256; ++i) {
    colours[3 * i] = static_cast<uint8_t>(i);
    colours[3 * i + 1] = static_cast<uint8_t>(255 - i);
    colours[3 * i + 2] = static_cast<uint8_t>(i ^ 0x5A);
  }
  struct case_ {
    const char* name;
    int w, h, count;  // count colours at random; 0: dots of 12 on 0
    int min_bits;
  } cases[] = {
      {"one colour", 64, 64, 1, 2},
      {"dots of the board", 512, 64, 0, 2},
      {"two colours, the dictionary full again and again", 300, 200, 2, 2},
      {"three colours", 200, 100, 3, 2},
      {"four colours, full again and again", 300, 200, 4, 2},
      {"two of those four", 300, 200, 2, 2},
      {"five colours", 100, 50, 5, 3},
      {"seventeen colours", 100, 50, 17, 5},
      {"all 256 colours", 640, 100, 256, 8},
      {"one pixel", 1, 1, 1, 2},
      {"two pixels in one column", 1, 2, 2, 2},
  };
  gfx::gif_encoder enc;
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    // The image inside a wider frame, rows 640 apart, whose other pixels
    // are of a colour the image does not hold.
    constexpr int stride = 640;
    std::vector<uint8_t> frame(stride * (c.h + 1), 77);
    std::vector<uint8_t> palette_of;  // the count colours, some index apart
    for (int i = 0; i < std::max(c.count, 2); ++i)
      palette_of.push_back(static_cast<uint8_t>(c.count > 16 ? i : i * 13 + 3));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t& p = frame[stride * (y + 1) + x];
        if (c.count == 0)
          p = (x / 4 * 7 + y / 8 * 3) % 5 < 2 ? 12 : 0;
        else
          p = palette_of[(y * c.w + x) % c.count == 0 ? 0 : rnd() % c.count];
      }
    frame[stride * c.h + c.w - 1] = c.count == 0 ? 12 : palette_of[c.count - 1];
    std::vector<uint8_t> out;
    enc.image(out, frame.data() + stride, stride, 5, 7, c.w, c.h, colours);

    // The descriptor, the local table, the code size and the data blocks.
    ASSERT_GT(out.size(), 11u);
    EXPECT_EQ(out[0], 0x2C);
    EXPECT_EQ(out[1] | out[2] << 8, 5);
    EXPECT_EQ(out[3] | out[4] << 8, 7);
    EXPECT_EQ(out[5] | out[6] << 8, c.w);
    EXPECT_EQ(out[7] | out[8] << 8, c.h);
    ASSERT_EQ(out[9] & 0x80, 0x80) << "a local table";
    const size_t entries = size_t{2} << (out[9] & 7);
    std::set<uint8_t> used;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) used.insert(frame[stride * (y + 1) + x]);
    EXPECT_EQ(entries, std::max<size_t>(2, std::bit_ceil(used.size())));
    std::vector<int> local(256, -1);  // palette index -> its place in the table
    size_t at = 10;
    int place = 0;
    for (const uint8_t u : used) {
      EXPECT_EQ(out[at + 3 * place], u);
      EXPECT_EQ(out[at + 3 * place + 1], 255 - u);
      EXPECT_EQ(out[at + 3 * place + 2], u ^ 0x5A);
      local[u] = place++;
    }
    at += 3 * entries;
    ASSERT_LT(at, out.size());
    EXPECT_EQ(out[at++], c.min_bits);
    std::vector<uint8_t> data;
    while (at < out.size() && out[at] != 0) {
      data.insert(data.end(), out.begin() + at + 1, out.begin() + at + 1 + out[at]);
      at += out[at] + 1u;
    }
    EXPECT_EQ(at + 1, out.size()) << "the blocks end the image";

    std::vector<int> syms;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) syms.push_back(local[frame[stride * (y + 1) + x]]);
    EXPECT_TRUE(data == plain_lzw(syms, c.min_bits)) << data.size() << " bytes";
  }
}

// The board window of frame f recorded alone through view, each of its
// 128 x 16 cells drawn n x n, and read back.
gif_read one_frame(const std::string& path, const gfx::gif_view& view, const gfx::Frame& f, int n) {
  gfx::gif_recorder rec(path, view);
  EXPECT_EQ(rec.width(), 128 * n);
  EXPECT_EQ(rec.height(), 16 * n);
  rec.add(f, 0);
  EXPECT_TRUE(rec.finish(0));
  gif_read got = read_back(path);
  EXPECT_EQ(got.w, 128 * n);
  EXPECT_EQ(got.h, 16 * n);
  [&] { ASSERT_EQ(got.frames.size(), 1u); }();  // fatal for the caller's ASSERT_NO_FATAL_FAILURE
  return got;
}

// Below pixel for pixel the board window is its 128 x 16 cells of 4 x 4
// pixels, each sampled at its centre pixel and drawn as n x n.
TEST_F(Gif, cells_sampled_at_their_centres) {
  gfx::Frame f;
  // Every pixel of the window its own colour, by its place in its cell.
  for (int y = 404; y <= 467; ++y)
    for (int x = 20; x <= 531; ++x)
      f.px[y * gfx::screen_w + x] =
          static_cast<uint8_t>((x - 20) % 4 * 4 + (y - 404) % 4 + 16 * ((x / 4 + y / 4) % 8));
  const std::string path = temp_path("gif_cells.gif");
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    gif_read got;
    ASSERT_NO_FATAL_FAILURE(got = one_frame(path, {20, 404, 531, 467, 4, n}, f, n));
    std::vector<uint32_t> want;
    for (int y = 0; y < 16 * n; ++y)
      for (int x = 0; x < 128 * n; ++x)
        want.push_back(rgb(f.at(20 + 4 * (x / n) + 2, 404 + 4 * (y / n) + 2)));
    EXPECT_EQ(got.frames[0].rgb, want);
  }
  std::remove(path.c_str());
}

// The board window of a picture of dots: cell (c, r) is lit where
// board_lit(c, r), in colour 12 or 14, else dark in colour 0; the screen
// around the window in colour 14, which the recording must not see. Cell
// (40, 3) and the one below are one dot in double height; cell (60, 7) is
// dark but for its centre pixel, cell (61, 7) lit but for it.
bool board_lit(int c, int r) {
  if (c == 40 && r >= 2 && r <= 5) return r == 3 || r == 4;
  if (c == 60 && r == 7) return true;
  if (c == 61 && r == 7) return false;
  return (c * 7 + r * 3) % 5 < 2;
}
gfx::Frame board_picture() {
  gfx::Frame f;
  f.px.fill(14);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 128; ++c)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          f.px[(404 + 4 * r + y) * gfx::screen_w + 20 + 4 * c + x] =
              board_lit(c, r) ? static_cast<uint8_t>(c % 2 ? 12 : 14) : 0;
  // The double-height dot as the board draws it: one block of 4 x 8.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) f.px[(404 + 12 + y) * gfx::screen_w + 20 + 160 + x] = 12;
  const int centre = (404 + 28 + 2) * gfx::screen_w + 20 + 2;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      f.px[(404 + 28 + y) * gfx::screen_w + 20 + 240 + x] = 0;
      f.px[(404 + 28 + y) * gfx::screen_w + 20 + 244 + x] = 12;
    }
  f.px[centre + 240] = 12;
  f.px[centre + 244] = 0;
  return f;
}

// The tile of cell (c, r) of a picture w pixels wide, n x n pixels.
std::vector<uint32_t> tile_of(const std::vector<uint32_t>& rgb, int w, int n, int c, int r) {
  std::vector<uint32_t> t;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) t.push_back(rgb[(r * n + y) * w + c * n + x]);
  return t;
}

// With the look leds every cell is one of two tiles, the lit one or the dim
// one, as its centre pixel is some colour or the dark one: an LED of the
// board, round and symmetric in a black gap of at least a pixel, bright red
// with a lighter spot at its top-left from 8 pixels on, or dim red.
TEST_F(Gif, leds_draw_each_dot_as_the_lit_or_the_dim_tile) {
  struct case_ {
    int dot_px;  // asked for
    int n;       // the tile's size
    uint8_t dark;
  };
  std::vector<case_> cases;
  for (int n = 4; n <= 16; ++n) cases.push_back({n, n, 0});
  cases.push_back({1, 4, 0});
  cases.push_back({64, 16, 0});
  cases.push_back({8, 8, 12});  // colour 12 unlit, 0 and 14 lit
  const gfx::Frame f = board_picture();
  const std::string path = temp_path("gif_leds.gif");
  for (const case_& k : cases) {
    SCOPED_TRACE("dot_px " + std::to_string(k.dot_px) + ", dark " + std::to_string(k.dark));
    const int n = k.n;
    gif_read got;
    ASSERT_NO_FATAL_FAILURE(
        got = one_frame(path, {20, 404, 531, 467, 4, k.dot_px, gfx::gif_look::leds, k.dark}, f, n));
    const std::vector<uint32_t>& px = got.frames[0].rgb;
    auto lit = [&](int c, int r) { return f.at(20 + 4 * c + 2, 404 + 4 * r + 2) != k.dark; };

    // The tiles of the first lit and the first unlit cell of the top row;
    // every cell is the one of them it should be.
    int lit_c = -1, dim_c = -1;
    for (int c = 0; c < 128 && (lit_c < 0 || dim_c < 0); ++c) (lit(c, 0) ? lit_c : dim_c) = c;
    const std::vector<uint32_t> on = tile_of(px, got.w, n, lit_c, 0);
    const std::vector<uint32_t> off = tile_of(px, got.w, n, dim_c, 0);
    int wrong = 0;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 128; ++c)
        if (tile_of(px, got.w, n, c, r) != (lit(c, r) ? on : off)) {
          if (++wrong <= 5) ADD_FAILURE() << "cell " << c << ", " << r;
        }
    EXPECT_EQ(wrong, 0);
    for (int r : {3, 4}) EXPECT_EQ(tile_of(px, got.w, n, 40, r) == on, k.dark == 0) << r;
    EXPECT_EQ(tile_of(px, got.w, n, 60, 7) == on, k.dark == 0) << "lit at its centre";
    EXPECT_EQ(tile_of(px, got.w, n, 61, 7) == off, k.dark == 0) << "dark at its centre";

    // The disc: where the tiles are not black, the same in both.
    auto at = [&](const std::vector<uint32_t>& t, int x, int y) { return t[y * n + x]; };
    auto disc = [&](int x, int y) { return at(on, x, y) != 0; };
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        EXPECT_EQ(at(off, x, y) != 0, disc(x, y));
        EXPECT_EQ(disc(x, y), disc(n - 1 - x, y)) << "left to right";
        EXPECT_EQ(disc(x, y), disc(x, n - 1 - y)) << "top to bottom";
        EXPECT_EQ(at(on, x, y), at(on, y, x)) << "the spot on the diagonal";
        if (x == 0 || y == 0 || x == n - 1 || y == n - 1) {
          EXPECT_FALSE(disc(x, y)) << "the gap";
        }
      }
    // Round from 6 pixels on: each row of the disc one run, as wide as the
    // row before or narrower after the middle, the corners of its box black.
    int top = n, bottom = -1, left = n, right = -1;
    std::vector<int> widths;
    for (int y = 0; y < n; ++y) {
      int first = -1, last = -1;
      for (int x = 0; x < n; ++x)
        if (disc(x, y)) {
          if (first < 0) first = x;
          last = x;
        }
      if (first < 0) continue;
      for (int x = first; x <= last; ++x) EXPECT_TRUE(disc(x, y)) << "row " << y << " one run";
      top = std::min(top, y), bottom = y;
      left = std::min(left, first), right = std::max(right, last);
      widths.push_back(last - first + 1);
    }
    ASSERT_FALSE(widths.empty());
    EXPECT_GE(right - left + 1, n / 2) << "a disc of a size";
    if (n >= 6) {
      for (size_t i = 1; i < widths.size(); ++i)
        EXPECT_TRUE(i <= widths.size() / 2 ? widths[i] >= widths[i - 1]
                                           : widths[i] <= widths[i - 1])
            << "row " << i << " of the disc";
      for (int y : {top, bottom})
        for (int x : {left, right}) EXPECT_FALSE(disc(x, y)) << "corner " << x << ", " << y;
    }

    // The colours: the dim disc one dark red, the lit one bright red, and
    // from 8 pixels on a lighter spot in its top-left quarter.
    auto red = [](uint32_t c) { return c >> 16; };
    auto green = [](uint32_t c) { return c >> 8 & 0xFF; };
    const uint32_t dim = at(off, n / 2, n / 2), bright = at(on, n - 1 - left, n / 2);
    EXPECT_TRUE(red(dim) >= 0x30 && red(dim) <= 0x90 && green(dim) < 0x20) << std::hex << dim;
    EXPECT_TRUE(red(bright) >= 0xE0 && green(bright) < 0x40) << std::hex << bright;
    std::set<uint32_t> lit_colours;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        if (!disc(x, y)) continue;
        EXPECT_EQ(at(off, x, y), dim);
        lit_colours.insert(at(on, x, y));
        if (at(on, x, y) != bright) {
          EXPECT_TRUE(x < n / 2 && y < n / 2) << "the spot at " << x << ", " << y;
          EXPECT_TRUE(red(at(on, x, y)) >= 0xE0 && green(at(on, x, y)) > 0x60)
              << std::hex << at(on, x, y);
        }
      }
    EXPECT_EQ(lit_colours.size(), n >= 8 ? 2u : 1u);
  }
  std::remove(path.c_str());
}

// The leds look is drawn from the dots alone: frames whose dots are the
// same are one picture, and a frame that turns one dot on changes its tile
// and nothing else.
TEST_F(Gif, leds_pictures_of_the_same_dots_are_one) {
  const int n = 8;
  gfx::Frame f = board_picture();
  const std::string path = temp_path("gif_leds_same.gif");
  gfx::gif_recorder rec(path, {20, 404, 531, 467, 4, n, gfx::gif_look::leds});
  rec.add(f, 0);
  ASSERT_TRUE(board_lit(0, 0));
  f.px[404 * gfx::screen_w + 20] = 0;  // cell (0, 0) dark at a corner
  rec.add(f, 40);
  ASSERT_FALSE(board_lit(5, 9));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) f.px[(404 + 36 + y) * gfx::screen_w + 20 + 20 + x] = 12;
  rec.add(f, 100);
  ASSERT_TRUE(rec.finish(200));
  const gif_read got = read_back(path);
  ASSERT_EQ(got.frames.size(), 2u);
  EXPECT_EQ(got.frames[0].delay_cs, 10);
  EXPECT_EQ(got.frames[1].delay_cs, 110);
  const GifImageDesc& d = got.frames[1].desc;
  EXPECT_TRUE(d.Left >= 5 * n && d.Left + d.Width <= 6 * n && d.Top >= 9 * n &&
              d.Top + d.Height <= 10 * n)
      << d.Left << ", " << d.Top << ", " << d.Width << " x " << d.Height;
  EXPECT_EQ(tile_of(got.frames[1].rgb, got.w, n, 5, 9), tile_of(got.frames[1].rgb, got.w, n, 0, 2))
      << "lit as cell (0, 2)";
  std::remove(path.c_str());
}

// A recording into a descriptor it is given, a pipe read as it goes, is the
// file the same recording makes at a path.
TEST_F(Gif, a_pipe_gets_the_bytes_of_the_file) {
  struct case_ {
    const char* name;
    gfx::gif_view view;
    int workers;
  } cases[] = {
      {"the board window as leds", {20, 404, 531, 467, 4, 8, gfx::gif_look::leds}, 0},
      {"the screen, by workers", {}, 2},
  };
  const std::string path = temp_path("gif_pipe.gif");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = [&](gfx::gif_recorder& rec) {
      std::mt19937 rnd(3);
      gfx::Frame f = board_picture();
      for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 3000; ++k) f.px[rnd() % f.px.size()] = rnd() % 2 ? 12 : 0;
        rec.add(f, 70 * i);
      }
      return rec.finish(1200);
    };
    {
      gfx::gif_recorder rec(path, c.view, c.workers);
      ASSERT_TRUE(record(rec));
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string piped;
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) piped.append(buf, n);
    });
    bool written;
    {
      gfx::gif_recorder rec(host::unique_fd(p[1]), c.view, c.workers);
      written = record(rec);
    }
    reader.join();  // the recorder closed the pipe
    close(p[0]);
    EXPECT_TRUE(written);
    const std::string file = test::read_file(path);
    EXPECT_GT(file.size(), 1u << 16) << "more than a pipe holds";
    EXPECT_TRUE(piped == file) << piped.size() << " bytes piped, " << file.size() << " in the file";
  }
  std::remove(path.c_str());
}

// The file is written as the frames are finished, not at the end, by the
// caller or by workers, into a temporary file beside its name that takes the
// name at the end; it is the same file either way.
TEST_F(Gif, frames_reach_the_file_while_recording_and_workers_change_nothing) {
  struct case_ {
    int workers;
    const char* name;
  } cases[] = {{0, "gif_stream0.gif"}, {1, "gif_stream1.gif"}, {3, "gif_stream3.gif"}};
  std::vector<std::string> files;
  for (const case_& c : cases) {
    SCOPED_TRACE(c.workers);
    const std::string path = temp_path(c.name);
    gfx::gif_recorder rec(path, {}, c.workers);
    const std::string temp = rec.output().temp_name();
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(path).parent_path());
    std::mt19937 rnd(1);
    gfx::Frame f;
    auto size = [&] {
      struct stat st {};
      return stat(temp.c_str(), &st) == 0 ? st.st_size : -1;
    };
    EXPECT_EQ(size(), 0);
    // Noise of 2 or 256 colours over the screen, or in a strip; enough
    // frames that the workers' are waited for.
    const int frames = 18;
    for (int i = 0; i < frames; ++i) {
      const int w = i % 3 == 2 ? 64 : gfx::screen_w;
      for (int y = 0; y < 48 + (w == gfx::screen_w ? 432 : 0); ++y)
        for (int x = 0; x < w; ++x)
          f.px[y * gfx::screen_w + x] = static_cast<uint8_t>(i % 2 ? rnd() : rnd() % 2 * 12);
      rec.add(f, 100 * i);
    }
    EXPECT_GT(size(), 100000) << "frames written before the end";
    EXPECT_FALSE(std::filesystem::exists(path)) << "the name taken only at the end";
    ASSERT_TRUE(rec.finish(100 * frames));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(read_back(path).frames.size(), static_cast<size_t>(frames));
    files.push_back(path);
  }
  // The frames the workers made are those the caller made.
  const std::string alone = test::read_file(files[0]);
  for (size_t i = 1; i < files.size(); ++i)
    EXPECT_TRUE(test::read_file(files[i]) == alone) << files[i];
  for (const std::string& f : files) std::remove(f.c_str());
}

// The threads that hold a signal blocked, of those of this process: the
// workers must hold them all, the caller's mask stays as it was, so that a
// hang-up or a termination reaches the thread that rescues the work.
int threads_blocking(int sig) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "status");
    const std::string status{std::istreambuf_iterator<char>(in), {}};
    const size_t at = status.find("SigBlk:");
    if (at == std::string::npos) continue;
    const uint64_t blocked = std::stoull(status.substr(at + 7), nullptr, 16);
    n += blocked >> (sig - 1) & 1;
  }
  return n;
}

TEST_F(Gif, workers_take_no_signal) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  const int hup = threads_blocking(SIGHUP), term = threads_blocking(SIGTERM);
  {
    const std::string path = temp_path("gif_signals.gif");
    gfx::gif_recorder rec(path, {}, 2);
    EXPECT_EQ(threads_blocking(SIGHUP), hup + 2);
    EXPECT_EQ(threads_blocking(SIGTERM), term + 2);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGHUP, SIGTERM, SIGINT})
      EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    std::remove(path.c_str());
  }
}

// The threads of this process.
int threads() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Workers of their own accord start only once the recording has proved
// long, and only as many as the processors the caller may run on allow; the
// file is the one the caller makes alone.
TEST_F(Gif, workers_start_once_the_recording_proves_long) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const int usable = CPU_COUNT(&mine);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &one);
      break;
    }
  // Pictures of 128 x 128, each differing from the one before in every
  // pixel: each one a picture for the workers.
  const gfx::gif_view square{0, 0, 127, 127};
  const int proved = gfx::gif_recorder::workers_after + 2;  // two are held back
  auto record = [&](const char* name, int workers, std::vector<int>* counts) {
    const std::string path = temp_path(name);
    gfx::gif_recorder rec(path, square, workers);
    gfx::Frame f;
    for (int i = 0; i < proved + 8; ++i) {
      for (int y = 0; y < 128; ++y)
        std::fill_n(f.px.begin() + y * gfx::screen_w, 128, static_cast<uint8_t>(i % 2 ? 12 : 0));
      rec.add(f, 30 * i);
      if (counts) counts->push_back(threads());
    }
    EXPECT_TRUE(rec.finish(30 * (proved + 8)));
    std::string bytes = test::read_file(path);
    std::remove(path.c_str());
    return bytes;
  };
  const int before = threads();
  const std::string alone = record("gif_alone.gif", 0, nullptr);
  ASSERT_GT(alone.size(), 1000u);

  std::vector<int> counts;
  EXPECT_TRUE(record("gif_later.gif", -1, &counts) == alone);
  const int want = std::min(gfx::gif_recorder::most_workers, usable - 1);
  for (int i = 0; i < static_cast<int>(counts.size()); ++i)
    ASSERT_EQ(counts[i], before + (i < proved ? 0 : want)) << "after picture " << i + 1;

  // On one processor, none.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  counts.clear();
  const std::string on_one = record("gif_one.gif", -1, &counts);
  ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
  EXPECT_TRUE(on_one == alone);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), before);
}

TEST_F(Gif, failures_are_told) {
  {
    gfx::gif_recorder rec("/nonexistent-dir/x.gif", small);
    EXPECT_EQ(rec.result().failed, host::file_step::open);
    EXPECT_EQ(rec.result().err, ENOENT);
    rec.add(picture(1), 0);
    EXPECT_FALSE(rec.finish(100));
  }
  {
    gfx::gif_recorder rec("/dev/full", small);
    EXPECT_TRUE(rec.result());
    rec.add(picture(1), 0);
    EXPECT_FALSE(rec.finish(100));
    EXPECT_EQ(rec.result().failed, host::file_step::write);
    EXPECT_EQ(rec.result().err, ENOSPC);
  }
  {
    gfx::gif_recorder rec(host::unique_fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), small);
    EXPECT_TRUE(rec.result());
    rec.add(picture(1), 0);
    EXPECT_FALSE(rec.finish(100));
    EXPECT_EQ(rec.result().failed, host::file_step::write);
    EXPECT_EQ(rec.result().err, ENOSPC);
  }
  {
    gfx::gif_recorder rec(host::unique_fd{}, small);
    EXPECT_EQ(rec.result().failed, host::file_step::open) << "no descriptor";
    EXPECT_EQ(rec.result().err, EBADF);
    rec.add(picture(1), 0);
    EXPECT_FALSE(rec.finish(100));
  }
  {
    const std::string path = temp_path("gif_empty.gif");
    gfx::gif_recorder rec(path, small);
    EXPECT_FALSE(rec.finish(100)) << "nothing recorded";
    EXPECT_TRUE(rec.result());
    std::remove(path.c_str());
  }
}

// Scenario: the preview of a program recorded at every present, as the
// scripted run records it. Every picture the board shows stands as long as
// it shows, the last step of the end cell's space included, and the cleared
// line the run leaves stands a second more.
TEST_F(Gif, scenario_the_preview_recorded_to_its_last_step) {
  test::set_program("AB");
  editor::open_program();
  editor::put_text(0);
  board::set_font(0);
  const std::string path = temp_path("gif_preview.gif");
  const gfx::gif_view window{20, 404, 531, 467};
  gfx::gif_recorder rec(path, window);
  struct shown {
    std::vector<uint32_t> rgb;
    int64_t t_ms;
  };
  std::vector<shown> presents;
  hh.on_present = [&](const gfx::Frame& f, int64_t t) {
    rec.add(f, t);
    std::vector<uint32_t> s = seen(f, 20, 404, 512, 64);
    if (presents.empty() || presents.back().rgb != s) presents.push_back({std::move(s), t});
  };
  effects::imitat(editor::preview_cursor());
  gfx::show();  // as the key wait after the preview does
  ASSERT_TRUE(rec.finish(hh.now_ms()));
  const gif_read got = read_back(path);
  // A, B and the end cell, 8 steps each; then the cleared line.
  ASSERT_EQ(presents.size(), 3u * 8 + 1);
  ASSERT_EQ(got.frames.size(), presents.size());
  for (size_t i = 0; i < presents.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.frames[i].rgb, presents[i].rgb);
    const int64_t until = i + 1 < presents.size() ? presents[i + 1].t_ms : hh.now_ms() + 1000;
    EXPECT_EQ(got.frames[i].delay_cs, (until - presents[i].t_ms) / 10);
  }
  EXPECT_EQ(got.frames[23].delay_cs, 2) << "the last step";
  EXPECT_NE(got.frames[23].rgb, got.frames[22].rgb);
  std::remove(path.c_str());
}

}  // namespace
