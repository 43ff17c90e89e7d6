#include "gfx/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using Gif = test::Fixture;

constexpr int rx = 100, ry = 50, rw = 3, rh = 2;  // the recorded rectangle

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

struct frame_read {
  std::vector<uint8_t> px;  // the whole picture after this frame, rw x rh
  int delay_cs;
};

// Reads a GIF back, drawing each frame over the ones before.
std::vector<frame_read> read_back(const std::string& path, GifFileType** keep = nullptr) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  EXPECT_NE(g, nullptr);
  if (!g) return {};
  EXPECT_EQ(DGifSlurp(g), GIF_OK);
  EXPECT_EQ(g->SWidth, rw);
  EXPECT_EQ(g->SHeight, rh);
  std::vector<frame_read> out;
  std::vector<uint8_t> canvas(rw * rh, 0);
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& im = g->SavedImages[i];
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x)
        canvas[(d.Top + y) * rw + d.Left + x] = im.RasterBits[y * d.Width + x];
    GraphicsControlBlock gcb{};
    EXPECT_EQ(DGifSavedExtensionToGCB(g, i, &gcb), GIF_OK);
    out.push_back({canvas, gcb.DelayTime});
  }
  if (keep)
    *keep = g;
  else
    DGifCloseFile(g, &err);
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
// that the whole adds up; identical neighbours are one; no delay is below 2.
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
      {"each as long as it stood", {{0, 1}, {40, 2}, {100, 3}}, 250, {{1, 4}, {2, 6}, {3, 15}}},
      {"from a later start", {{1000, 1}, {1040, 2}}, 1100, {{1, 4}, {2, 6}}},
      {"identical neighbours merged", {{0, 1}, {20, 1}, {40, 2}, {60, 2}}, 100, {{1, 4}, {2, 6}}},
      {"remainders carry",
       {{0, 1}, {25, 2}, {50, 3}, {75, 4}},
       100,
       {{1, 2}, {2, 3}, {3, 2}, {4, 3}}},
      {"a short one gives its time to the next",
       {{0, 1}, {30, 2}, {35, 3}, {80, 4}},
       100,
       {{1, 3}, {3, 5}, {4, 2}}},
      {"short ones in a row", {{0, 1}, {15, 2}, {30, 3}, {45, 4}}, 60, {{2, 3}, {4, 3}}},
      {"a short one between equals joins them", {{0, 1}, {30, 2}, {35, 1}}, 80, {{1, 8}}},
      {"the final picture takes 2 cs from the one before", {{0, 1}, {50, 2}}, 55, {{1, 3}, {2, 2}}},
      {"and all of its time when that is too short", {{0, 1}, {10, 2}, {25, 3}}, 30, {{3, 3}}},
      {"a single short picture", {{0, 1}}, 5, {{1, 2}}},
      {"a long stand in pieces", {{0, 1}, {700000, 2}}, 700020, {{1, 60000}, {1, 10000}, {2, 2}}},
  };
  const std::string path = temp_path("gif_test.gif");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::gif_recorder rec(rx, ry, rx + rw - 1, ry + rh - 1);
    for (const shown& s : c.frames) rec.add(picture(s.k), s.t_ms);
    ASSERT_TRUE(rec.write(path, c.end_ms));
    const std::vector<frame_read> got = read_back(path);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].delay_cs, c.want[i].delay_cs);
      const gfx::Frame f = picture(c.want[i].k);
      for (int p = 0; p < rw * rh; ++p)
        EXPECT_EQ(got[i].px[p], f.px[(ry + p / rw) * gfx::screen_w + rx + p % rw]) << p;
    }
  }
  std::remove(path.c_str());
}

TEST_F(Gif, the_file_loops_in_the_vga_palette_and_frames_hold_what_changed) {
  gfx::gif_recorder rec(rx, ry, rx + rw - 1, ry + rh - 1);
  gfx::Frame f = picture(1);
  rec.add(f, 0);
  f.px[(ry + 1) * gfx::screen_w + rx + 2] = 99;  // one pixel changes
  rec.add(f, 30);
  const std::string path = temp_path("gif_test2.gif");
  ASSERT_TRUE(rec.write(path, 60));
  GifFileType* g = nullptr;
  const auto got = read_back(path, &g);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].px[5], 99);

  const GifImageDesc& second = g->SavedImages[1].ImageDesc;
  EXPECT_EQ(second.Left, 2);
  EXPECT_EQ(second.Top, 1);
  EXPECT_EQ(second.Width, 1);
  EXPECT_EQ(second.Height, 1);

  ASSERT_NE(g->SColorMap, nullptr);
  ASSERT_EQ(g->SColorMap->ColorCount, 256);
  const GifColorType c12 = g->SColorMap->Colors[12];  // light red, (63, 21, 21)
  EXPECT_EQ(c12.Red, 255);
  EXPECT_EQ(c12.Green, 85);
  EXPECT_EQ(c12.Blue, 85);
  for (int i = 0; i < 256; ++i) {
    const gfx::RGB v = gfx::vga_palette()[i];
    EXPECT_EQ(g->SColorMap->Colors[i].Red, v.r << 2 | v.r >> 4) << i;
  }

  // NETSCAPE2.0 with a loop count of 0: for ever.
  const SavedImage& first = g->SavedImages[0];
  bool loops = false;
  for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
    const ExtensionBlock& app = first.ExtensionBlocks[i];
    const ExtensionBlock& sub = first.ExtensionBlocks[i + 1];
    if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
        std::string(reinterpret_cast<char*>(app.Bytes), 11) == "NETSCAPE2.0" &&
        sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount == 3 && sub.Bytes[0] == 1 &&
        sub.Bytes[1] == 0 && sub.Bytes[2] == 0)
      loops = true;
  }
  EXPECT_TRUE(loops);
  int err = 0;
  DGifCloseFile(g, &err);
  std::remove(path.c_str());
}

TEST_F(Gif, write_reports_what_it_cannot_do) {
  gfx::gif_recorder rec(rx, ry, rx + rw - 1, ry + rh - 1);
  EXPECT_FALSE(rec.write(temp_path("gif_empty.gif"), 100)) << "nothing recorded";
  rec.add(picture(1), 0);
  EXPECT_FALSE(rec.write("/nonexistent-dir/x.gif", 100));
}

// The recorder fed by the headless host's present hook, as the preview runs.
TEST_F(Gif, recording_the_board_window_at_every_present) {
  gfx::gif_recorder rec(20, 404, 531, 467);
  hh.on_present = [&](const gfx::Frame& f, int64_t t) { rec.add(f, t); };
  gfx::drwfillbox(gfx::mode::set, 12, 20, 404, 23, 407);
  gfx::delay(300);
  gfx::drwfillbox(gfx::mode::set, 0, 20, 404, 23, 407);
  gfx::delay(200);
  const std::string path = temp_path("gif_test3.gif");
  ASSERT_TRUE(rec.write(path, hh.now_ms()));
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(DGifSlurp(g), GIF_OK);
  EXPECT_EQ(g->SWidth, 512);
  EXPECT_EQ(g->SHeight, 64);
  ASSERT_EQ(g->ImageCount, 2);
  EXPECT_EQ(g->SavedImages[0].RasterBits[0], 12);
  GraphicsControlBlock gcb{};
  DGifSavedExtensionToGCB(g, 0, &gcb);
  EXPECT_EQ(gcb.DelayTime, 30);
  DGifSavedExtensionToGCB(g, 1, &gcb);
  EXPECT_EQ(gcb.DelayTime, 20);
  DGifCloseFile(g, &err);
  std::remove(path.c_str());
}

}  // namespace
