#include "host/present.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(present, widens_six_bit_channels_to_eight) {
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
  for (size_t i = 0; i < frame->pal.size(); ++i)
    frame->pal[i] = gfx::RGB{static_cast<uint8_t>(i % 64), static_cast<uint8_t>(63 - i % 64),
                             static_cast<uint8_t>(i / 4)};
  auto index = [](int x, int y) { return static_cast<uint8_t>(x + 3 * y); };
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x) frame->px[y * gfx::screen_w + x] = index(x, y);
  std::vector<uint32_t> out(frame->px.size(), 0x12345678u);
  host::to_argb(*frame, out.data());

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
  int wrong = 0;
  for (int y = 0; y < gfx::screen_h; ++y)
    for (int x = 0; x < gfx::screen_w; ++x)
      if (out[y * gfx::screen_w + x] != host::to_argb(frame->pal[index(x, y)])) ++wrong;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
