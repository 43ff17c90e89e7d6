/*
 * Checks how a frame of palette indices becomes window pixels. Six-bit palette colours go through
 * to_argb into a table of 256 window pixels, and paint looks each index up there while it scales
 * the picture and cuts it at the window's edges. The scale and corner that paint takes are what
 * place works out from a window's size, and changed bounds the pixels in which two frames differ.
 * The tests share no state: each builds its own frames, tables and buffers.
 */
#include "host/present.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(present, widens_six_bit_channels_to_eight) {
  // The expected bytes are v << 2 | v >> 4, so that 63 reaches full 0xFF: 16 gives 64 | 1 = 0x41.
  // The values sit on both sides of 16, 32 and 48, where the low two bits step.
  const struct case_ {
    uint8_t v;
    uint32_t v8;
  } cases[] = {{0, 0x00},  {1, 0x04},  {15, 0x3C}, {16, 0x41}, {31, 0x7D},
               {32, 0x82}, {47, 0xBE}, {48, 0xC3}, {62, 0xFB}, {63, 0xFF}};
  for (const case_& c : cases) {
    SCOPED_TRACE(int{c.v});
    EXPECT_EQ(host::to_argb(gfx::RGB{c.v, 0, 0}), 0xFF000000u | c.v8 << 16);
    EXPECT_EQ(host::to_argb(gfx::RGB{0, c.v, 0}), 0xFF000000u | c.v8 << 8);
    EXPECT_EQ(host::to_argb(gfx::RGB{0, 0, c.v}), 0xFF000000u | c.v8);
  }
}

TEST(present, keeps_the_channels_apart) {
  EXPECT_EQ(host::to_argb(gfx::RGB{1, 2, 3}), 0xFF04080Cu);
  EXPECT_EQ(host::to_argb(gfx::RGB{63, 32, 0}), 0xFFFF8200u);
  EXPECT_EQ(host::to_argb(gfx::RGB{0, 16, 63}), 0xFF0041FFu);
}

TEST(present, maps_every_pixel_through_the_frame_palette) {
  auto frame = std::make_unique<gfx::Frame>();
  // Red and green repeat every 64 entries, but blue then differs by 16, so all 256 colours are
  // distinct and a wrong index shows.
  for (size_t i = 0; i < frame->pal.size(); ++i)
    frame->pal[i] = gfx::RGB{static_cast<uint8_t>(i % 64), static_cast<uint8_t>(63 - i % 64),
                             static_cast<uint8_t>(i / 4)};
  // The cast wraps at 256: (639, 479) gives 639 + 1437 = 2076, which is 28.
  auto index = [](int x, int y) { return static_cast<uint8_t>(x + 3 * y); };
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x) frame->px[y * gfx::screen_w + x] = index(x, y);
  // The whole frame at scale 1 through its palette's window pixels.
  std::vector<uint32_t> out(frame->px.size(), 0x12345678u);
  std::array<uint32_t, 256> lut{};
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = host::to_argb(frame->pal[i]);
  host::paint(*frame, host::whole_frame, host::placement{1, 0, 0}, lut,
              host::pixels{reinterpret_cast<uint8_t*>(out.data()), gfx::screen_w, gfx::screen_h,
                           gfx::screen_w * 4, 4});

  const struct case_ {
    int x, y;
    uint32_t argb;
  } cases[] = {
      {0, 0, 0xFF00FF00u},      // index 0: (0, 63, 0)
      {1, 0, 0xFF04FB00u},      // index 1: (1, 62, 0)
      {0, 1, 0xFF0CF300u},      // index 3: (3, 60, 0)
      {100, 0, 0xFF926D65u},    // index 100: (36, 27, 25)
      {639, 479, 0xFF718E1Cu},  // index 28: (28, 35, 7)
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(out[c.y * gfx::screen_w + c.x], c.argb);
  }
  // Counted, so that a broken paint gives one failure and not one for each pixel. A pixel left
  // unpainted counts too: its alpha is still 0x12, not 0xFF.
  int wrong = 0;
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      if (out[y * gfx::screen_w + x] != host::to_argb(frame->pal[index(x, y)])) ++wrong;
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

TEST(present, the_picture_stands_whole_and_centred_at_the_largest_whole_scale) {
  // 1920x1080 fits 3 times across but 2 times down, so the scale is 2 and the corner ((1920 -
  // 1280) / 2, (1080 - 960) / 2). An odd margin rounds down, 639 to 319. Below 640x480 the scale
  // stays 1 and the corner goes negative.
  struct case_ {
    int w, h;
    host::placement want;
  } cases[] = {
      {640, 480, {1, 0, 0}},      {1280, 960, {2, 0, 0}},     {1600, 1200, {2, 160, 120}},
      {1920, 1080, {2, 320, 60}}, {1279, 960, {1, 319, 240}}, {3000, 490, {1, 1180, 5}},
      {600, 400, {1, -20, -40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(host::place(c.w, c.h), c.want);
  }
}

TEST(present, the_changed_rectangle_holds_every_changed_pixel_and_no_more) {
  auto a = std::make_unique<gfx::Frame>(), b = std::make_unique<gfx::Frame>();
  EXPECT_TRUE(host::changed(*a, *b).empty());
  b->px[100 * gfx::screen_w + 30] = 5;
  // Both corners are inclusive, so a single pixel has equal ones.
  EXPECT_EQ(host::changed(*a, *b), (host::dirty{30, 100, 30, 100}));
  b->px[7 * gfx::screen_w + 639] = 5;
  b->px[479 * gfx::screen_w + 0] = 5;
  EXPECT_EQ(host::changed(*a, *b), (host::dirty{0, 7, 639, 479}));
}

// Every window pixel of a small window, a frame of distinct pixels painted at
// scale 3 from a corner that lies off the window, through a buffer of 3
// bytes a pixel with a wider pitch than its pixels.
TEST(present, painting_scales_each_frame_pixel_to_a_square_and_cuts_at_the_edges) {
  auto f = std::make_unique<gfx::Frame>();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) f->px[y * gfx::screen_w + x] = static_cast<uint8_t>(1 + 4 * y + x);
  std::array<uint32_t, 256> lut{};
  // The three low bytes are i, 0x00 and 0xA0, so a wrong byte order shows too.
  for (int i = 0; i < 256; ++i) lut[i] = 0x00A00000u | static_cast<uint32_t>(i);
  const int w = 7, h = 5, pitch = 25, bpp = 3;
  std::vector<uint8_t> buf(static_cast<size_t>(pitch) * h, 0xEE);
  const host::placement p{3, -2, -1};  // frame pixel (0, 0) covers window (-2..0, -1..1)
  // The 4 x 4 pixels would cover x -2..9 and y -1..10; the rectangle returned is the part inside
  // the window.
  const host::window_rect got =
      host::paint(*f, {0, 0, 3, 3}, p, lut, host::pixels{buf.data(), w, h, pitch, bpp});
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.w, 7);
  EXPECT_EQ(got.h, 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < pitch; ++x) {
      const uint8_t byte = buf[static_cast<size_t>(y) * pitch + x];
      if (x >= w * bpp) {
        EXPECT_EQ(byte, 0xEE) << "beyond the pixels " << x << "," << y;
        continue;
      }
      // Back from window to frame: byte 12 of row 2 is window pixel 4, so fx = 6 / 3 = 2, fy = 3 /
      // 3 = 1 and the index is 7.
      const int fx = (x / bpp + 2) / 3, fy = (y + 1) / 3;
      const uint32_t v = lut[1 + 4 * fy + fx];
      EXPECT_EQ(byte, static_cast<uint8_t>(v >> (8 * (x % bpp)))) << x << "," << y;
    }
}

}  // namespace
