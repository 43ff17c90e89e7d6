// The graphics kit: drawing, clipping, text, blocks, scrolls, palette, fades,
// waits, PCX pictures and PNG captures, checked pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "gfx/kit.h"
#include "host/file_io.h"
#include "host/headless.h"

namespace {

using gfx::screen;
using gfx::screen_h;
using gfx::screen_w;

// The kit at its start-up state with a fresh headless host.
struct kit_env {
  host::Headless hh;
  // The kit is reset before the new host becomes current, so a test starts with a black screen,
  // the default palette, no font and the clock at 0. Tables of cases build one of these per case
  // to keep the cases independent.
  kit_env() {
    gfx::reset();
    host::set_current(&hh);
  }
  // The host pointer is cleared in the destructor body, before the member hh is destroyed, so it
  // does not outlive the object it points to.
  ~kit_env() { host::set_current(nullptr); }
  // Copying is ruled out because the current host is a pointer to this object's hh, and a copy's
  // destructor would uninstall the host while the first object still needed it.
  kit_env(const kit_env&) = delete;
  kit_env& operator=(const kit_env&) = delete;
};

// A pattern in which every pixel differs from its neighbours.
uint8_t pattern(int x, int y) { return static_cast<uint8_t>(x * 31 + y * 17 + (x * y) % 7 + 1); }

// Writes the pixels directly instead of through the kit, so the background does not depend on the
// drawing calls under test.
void fill_pattern() {
  for (int y = 0; y < screen_h; ++y)
    for (int x = 0; x < screen_w; ++x) screen.px[y * screen_w + x] = pattern(x, y);
}

// Compares every pixel of the screen with want(x, y); empty when all agree,
// otherwise the first few mismatches and their count.
std::string diff(const std::function<int(int, int)>& want) {
  std::ostringstream out;
  int bad = 0;
  for (int y = 0; y < screen_h; ++y) {
    for (int x = 0; x < screen_w; ++x) {
      const int w = want(x, y), got = screen.at(x, y);
      if (w == got) continue;
      // Only the first five mismatches are spelled out, but the count goes on, so a wholly wrong
      // screen gives a short message with its true extent.
      if (++bad <= 5) out << "(" << x << "," << y << ") is " << got << ", want " << w << "; ";
    }
  }
  if (bad) out << bad << " pixels differ";
  return out.str();
}

// A mode by its number, for tables of cases that count through them.
gfx::mode M(int m) { return static_cast<gfx::mode>(m); }

int apply_mode(int mode, int old, int c) {
  switch (mode) {
    case 2:
      return old ^ c;
    case 3:
      return old | c;
    case 4:
      return old & c;
    default:
      return c;
  }
}

// Takes 64-bit values so that bounds at the ends of the int range can be compared after
// arithmetic. An inverted range contains nothing, which is how inverted rectangles come to expect
// no change.
bool within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// A file name of this test's own in the temporary folder.
std::string temp_path(const std::string& leaf) {
  // Process id and test name go into the file name, so test processes running side by side do not
  // overwrite each other's files.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "tablo_gfx_" + std::to_string(getpid()) + "_" + info->name() + "_" +
         leaf;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(host::write_file(path, bytes)) << path;
}

// The result of the read is dropped on purpose; callers judge by the size or contents of the
// bytes.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  (void)host::read_file(path, bytes);
  return bytes;
}

// The ends of the int range, where computing a width, a sum or a negation in plain int would
// overflow.
constexpr int big = INT_MAX, small = INT_MIN;

// --- Palette ---------------------------------------------------------------

TEST(gfx, start_up_palette_is_the_vga_default) {
  kit_env env;
  struct case_ {
    int index;
    gfx::RGB rgb;
  } cases[] = {
      {0, {0, 0, 0}},
      {1, {0, 0, 42}},
      {2, {0, 42, 0}},
      {3, {0, 42, 42}},
      {4, {42, 0, 0}},
      {5, {42, 0, 42}},
      {6, {42, 21, 0}},
      {7, {42, 42, 42}},
      {8, {21, 21, 21}},
      {9, {21, 21, 63}},
      {10, {21, 63, 21}},
      {11, {21, 63, 63}},
      {12, {63, 21, 21}},
      {13, {63, 21, 63}},
      {14, {63, 63, 21}},
      {15, {63, 63, 63}},
      {16, {0, 0, 0}},
      {17, {5, 5, 5}},
      {18, {8, 8, 8}},
      {19, {11, 11, 11}},
      {20, {14, 14, 14}},
      {21, {17, 17, 17}},
      {22, {20, 20, 20}},
      {23, {24, 24, 24}},
      {24, {28, 28, 28}},
      {25, {32, 32, 32}},
      {26, {36, 36, 36}},
      {27, {40, 40, 40}},
      {28, {45, 45, 45}},
      {29, {50, 50, 50}},
      {30, {56, 56, 56}},
      {31, {63, 63, 63}},
      // The hue blocks: the wheel's corners and a step between them.
      {32, {0, 0, 63}},
      {33, {16, 0, 63}},
      {36, {63, 0, 63}},
      {38, {63, 0, 31}},
      {40, {63, 0, 0}},
      {41, {63, 16, 0}},
      {44, {63, 63, 0}},
      {48, {0, 63, 0}},
      {52, {0, 63, 63}},
      {55, {0, 16, 63}},
      {56, {31, 31, 63}},
      {57, {39, 31, 63}},
      {80, {45, 45, 63}},
      {103, {45, 49, 63}},
      {104, {0, 0, 28}},
      {128, {14, 14, 28}},
      {152, {20, 20, 28}},
      {176, {0, 0, 16}},
      {200, {8, 8, 16}},
      {224, {11, 11, 16}},
      {247, {11, 12, 16}},
      {248, {0, 0, 0}},
      {255, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The table and the live palette are checked separately: the first is the constant default,
    // the second shows that the reset really loaded it.
    EXPECT_EQ(gfx::vga_palette()[c.index], c.rgb);
    EXPECT_EQ(screen.pal[c.index], c.rgb);
  }
}

TEST(gfx, palset_and_palget_touch_only_their_range) {
  kit_env env;
  gfx::Palette mine{};
  for (int i = 0; i < 256; ++i)
    mine[i] = {uint8_t(i % 64), uint8_t((i * 3) % 64), uint8_t((i * 7 + 1) % 64)};
  // The kit must keep the low six bits of each channel: 0x7F becomes 0x3F, 0xC1 becomes 0x01 and
  // 0x40 becomes 0x00.
  mine[11] = {0x7F, 0xC1, 0x40};  // bits above the six a colour register holds

  gfx::palset(mine.data(), 10, 12);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    if (i == 11)
      EXPECT_EQ(screen.pal[i], (gfx::RGB{0x3F, 0x01, 0x00}));
    else
      EXPECT_EQ(screen.pal[i], i >= 10 && i <= 12 ? mine[i] : gfx::vga_palette()[i]);
  }

  gfx::Palette got;
  // A filler that shows any entry palget writes outside 9..13.
  got.fill({1, 2, 3});
  gfx::palget(got.data(), 9, 13);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], i >= 9 && i <= 13 ? screen.pal[i] : (gfx::RGB{1, 2, 3}));
  }

  // Ranges beyond 0..255 are cut; an inverted one does nothing.
  gfx::palset(mine.data(), 300, 200);
  // 250..900 is cut to 250..255, and -40..0 below is cut to entry 0 alone. The neighbours 1 and
  // 249 must keep their default colours, which also shows that the inverted call before had no
  // effect.
  gfx::palset(mine.data(), 250, 900);
  gfx::palset(mine.data(), -40, 0);
  EXPECT_EQ(screen.pal[0], mine[0]);
  EXPECT_EQ(screen.pal[1], gfx::vga_palette()[1]);
  EXPECT_EQ(screen.pal[249], gfx::vga_palette()[249]);
  EXPECT_EQ(screen.pal[250], mine[250]);
  EXPECT_EQ(screen.pal[255], mine[255]);

  gfx::reset();
  EXPECT_EQ(screen.pal, gfx::vga_palette());
}

// --- Fades and waits -------------------------------------------------------

TEST(gfx, fades_step_once_a_retrace_and_end_exactly) {
  struct case_ {
    int speed;
    int first, last;
    // A fade covers 64 levels, so it takes 64 / |speed| steps rounded up: speed 5 needs 13 and
    // speed 7 needs 10. Speed 0 and an inverted range take none. INT_MIN is among the cases
    // because its negation does not fit an int.
    int steps;
  } cases[] = {
      {-5, 0, 255, 13},  {5, 0, 255, 13}, {-64, 0, 255, 1},   {64, 0, 255, 1},
      {-100, 0, 255, 1}, {1, 0, 255, 64}, {small, 0, 255, 1}, {-7, 16, 40, 10},
      {7, 16, 40, 10},   {0, 0, 255, 0},  {5, 20, 10, 0},
  };
  gfx::Palette target{};
  for (int i = 0; i < 256; ++i)
    target[i] = {uint8_t((i * 5) % 64), uint8_t((i * 11 + 3) % 64), uint8_t(63 - i % 64)};
  for (const auto& c : cases) {
    SCOPED_TRACE("speed " + std::to_string(c.speed) + " range " + std::to_string(c.first) + ".." +
                 std::to_string(c.last));
    kit_env env;
    const gfx::Palette start = screen.pal;
    std::vector<gfx::Palette> shown;
    std::vector<int64_t> at;
    env.hh.on_present = [&](const gfx::Frame& f, int64_t t) {
      // The palette is copied at each showing, because the frame passed in is the live screen and
      // its colours change with the next step.
      shown.push_back(f.pal);
      at.push_back(t);
    };
    gfx::palioauto(target.data(), c.first, c.last, c.speed);

    ASSERT_EQ(env.hh.presents, c.steps);
    // Step k is shown at k retraces and is followed by a wait of one retrace, so the clock ends at
    // steps * retrace_ms, one retrace after the last showing.
    EXPECT_EQ(env.hh.now_ms(), int64_t{c.steps} * gfx::retrace_ms);
    for (int k = 0; k < c.steps; ++k) EXPECT_EQ(at[k], int64_t{k} * gfx::retrace_ms);
    if (c.steps == 0) {
      EXPECT_EQ(screen.pal, start);
      continue;
    }
    const bool out = c.speed < 0;
    for (int i = 0; i < 256; ++i) {
      SCOPED_TRACE(i);
      const bool in_range = i >= c.first && i <= c.last;
      // Entries outside the range keep their starting colour; inside it, a fade out ends at black
      // and a fade in at the target.
      const gfx::RGB end = !in_range ? start[i] : out ? gfx::RGB{} : target[i];
      EXPECT_EQ(screen.pal[i], end);
      EXPECT_EQ(shown.back()[i], end);
      // Each step moves every channel towards the end, never past it.
      gfx::RGB prev = out ? start[i] : gfx::RGB{};
      if (!in_range) prev = start[i];
      for (const auto& p : shown) {
        const gfx::RGB now = p[i];
        if (out)
          EXPECT_TRUE(now.r <= prev.r && now.g <= prev.g && now.b <= prev.b);
        else
          EXPECT_TRUE(now.r >= prev.r && now.g >= prev.g && now.b >= prev.b);
        prev = now;
      }
    }
    if (c.steps > 1) {
      // The first step already shows a dimmed (or lit) colour: white 63 by 5
      // of 64 levels is 58 after one step out, 4 after one step in.
      const int i = 31;  // white in both palettes' range tests
      if (c.first <= i && i <= c.last && c.speed == -5) {
        EXPECT_EQ(shown[0][i].r, 63 * 59 / 64);
      }
      // Entry 31 of the target has green (31 * 11 + 3) % 64 = 24, so the first step in shows 24 *
      // 5 / 64 = 1 after integer division.
      if (c.first <= i && i <= c.last && c.speed == 5) {
        EXPECT_EQ(shown[0][i].g, target[i].g * 5 / 64);
      }
    }
  }
}

TEST(gfx, fade_out_starts_from_the_screen_not_from_the_argument) {
  kit_env env;
  gfx::Palette other{};
  other.fill({63, 63, 63});
  std::vector<gfx::Palette> shown;
  env.hh.on_present = [&](const gfx::Frame& f, int64_t) { shown.push_back(f.pal); };
  // Speed -32 gives two steps, at levels 32 and 0 of 64. The argument is all white, so had it been
  // used as the start, entry 0 would show grey instead of black in the first step.
  gfx::palioauto(other.data(), 0, 255, -32);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0][1], (gfx::RGB{0, 0, 21}));  // blue 42 at half level
  EXPECT_EQ(shown[0][0], (gfx::RGB{0, 0, 0}));
  EXPECT_EQ(shown[1][1], (gfx::RGB{0, 0, 0}));
}

TEST(gfx, delay_shows_then_waits_from_its_own_start) {
  struct case_ {
    const char* name;
    std::function<void()> call;
    int64_t slow_present_ms;  // how long the host takes to show a frame
    int presents;
    // The wait counts from the call, not from the end of the showing: 100 ms with a 30 ms showing
    // still ends at 1100, while 10 ms with the same showing ends at 1030 and adds nothing. One
    // sdelay unit is 14 ms here, and a huge count is held at INT_MAX milliseconds.
    int64_t end_ms;
  } cases[] = {
      {"delay 100", [] { gfx::delay(100); }, 0, 1, 1100},
      {"delay 100, slow showing", [] { gfx::delay(100); }, 30, 1, 1100},
      {"delay 10, showing slower than the wait", [] { gfx::delay(10); }, 30, 1, 1030},
      {"delay 0", [] { gfx::delay(0); }, 0, 1, 1000},
      {"delay -5", [] { gfx::delay(-5); }, 0, 1, 1000},
      {"sdelay 1", [] { gfx::sdelay(1); }, 0, 1, 1014},
      {"sdelay 3", [] { gfx::sdelay(3); }, 0, 1, 1042},
      {"sdelay 0", [] { gfx::sdelay(0); }, 0, 1, 1000},
      {"sdelay huge", [] { gfx::sdelay(big); }, 0, 1, 1000 + int64_t{INT_MAX}},
      {"show", [] { gfx::show(); }, 0, 1, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_env env;
    // Starting the clock at 1000 exposes a wait measured from zero instead of from the current
    // time.
    env.hh.sleep_until(1000);
    env.hh.on_present = [&](const gfx::Frame& f, int64_t t) {
      EXPECT_EQ(&f, &screen);
      // The simulated host spends its showing time inside the callback by moving the clock
      // forward, so a slow display needs no real waiting.
      env.hh.sleep_until(t + c.slow_present_ms);
    };
    c.call();
    EXPECT_EQ(env.hh.presents, c.presents);
    EXPECT_EQ(env.hh.now_ms(), c.end_ms);
  }
}

// --- Points, lines, boxes, fills -------------------------------------------

TEST(gfx, drawing_modes_set_xor_or_and) {
  struct case_ {
    // Modes 2, 3 and 4 give 12 ^ 10 = 6, 12 | 10 = 14 and 12 & 10 = 8. The numbers 0, 5 and -1
    // name no mode and must act like 1, plain replacement.
    int mode;
    int want;  // old pixel 0b1100 (12) under colour 0b1010 (10)
  } cases[] = {{1, 10}, {2, 6}, {3, 14}, {4, 8}, {0, 10}, {5, 10}, {-1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    kit_env env;
    using draw = std::function<void()>;
    // Five ways to paint the single pixel (5, 5). Degenerate lines and boxes have to paint it
    // exactly once, or XOR would restore the old value.
    const draw draws[] = {
        [&] { gfx::drwpoint(M(c.mode), 10, 5, 5); },
        [&] { gfx::drwline(M(c.mode), 10, 5, 5, 5, 5); },
        [&] { gfx::drwbox(M(c.mode), 10, 5, 5, 5, 5); },
        [&] { gfx::drwfillbox(M(c.mode), 10, 5, 5, 5, 5); },
        [&] {
          // A block starts with its width and height as 16-bit numbers, low byte first, followed
          // by the pixels: here 1 x 1 holding colour 10.
          gfx::blkput(M(c.mode), 5, 5, gfx::RasterBlock{1, 0, 1, 0, 10});
        },
    };
    for (const auto& d : draws) {
      // The background is laid again before each call, since the previous one has already changed
      // the pixel.
      gfx::drwfillbox(gfx::mode::set, 12, 0, 0, 20, 20);
      d();
      EXPECT_EQ(diff([&](int x, int y) {
                  if (x == 5 && y == 5) return c.want;
                  return x <= 20 && y <= 20 ? 12 : 0;
                }),
                "");
    }
  }
}

TEST(gfx, points_off_the_frame_change_nothing) {
  kit_env env;
  fill_pattern();
  const int xs[] = {small, -1, 0, 639, 640, big};
  const int ys[] = {small, -1, 0, 479, 480, big};
  // Of the 36 combinations just the four with both coordinates on the frame may paint, and those
  // are its corners. A coordinate of 640 or -1 must not wrap into a neighbouring row.
  for (int x : xs)
    for (int y : ys) gfx::drwpoint(gfx::mode::xor_bits, 0xFF, x, y);
  EXPECT_EQ(diff([](int x, int y) {
              const bool corner = (x == 0 || x == 639) && (y == 0 || y == 479);
              return corner ? pattern(x, y) ^ 0xFF : pattern(x, y);
            }),
            "");
}

TEST(gfx, fillbox_paints_the_inclusive_rectangle_clipped) {
  struct case_ {
    // Both corners belong to the rectangle, so (10,10)-(10,10) is one pixel. The corners are not
    // swapped when inverted: such a rectangle paints nothing, even with the extremes big and
    // small.
    int mode, x1, y1, x2, y2;
  } cases[] = {
      {1, 1, 1, 3, 2},
      {1, 10, 10, 10, 10},
      {1, -5, -7, 2, 1},
      {1, 637, 478, 700, 900},
      {1, small, small, big, big},
      {2, 100, 200, 101, 460},
      {1, 5, 5, 4, 9},
      {1, 5, 5, 9, 4},
      {1, -100, -100, -1, -1},
      {1, 640, 0, 700, 10},
      {1, 0, 480, 10, 480},
      {3, small, 3, big, 3},
      {1, big, big, small, small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " (" << c.x1 << "," << c.y1 << ")-("
                                      << c.x2 << "," << c.y2 << ")");
    kit_env env;
    fill_pattern();
    gfx::drwfillbox(M(c.mode), 0x5A, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(diff([&](int x, int y) {
                // The expected area uses the unclipped corners; clipping follows by itself because
                // diff visits on-frame pixels only.
                const bool in = within(x, c.x1, c.x2) && within(y, c.y1, c.y2);
                return in ? apply_mode(c.mode, pattern(x, y), 0x5A) : pattern(x, y);
              }),
              "");
  }
}

// XOR shows a pixel painted twice: every outline pixel must flip exactly once.
TEST(gfx, box_outline_paints_each_border_pixel_once) {
  struct case_ {
    // The cases include outlines one or two pixels wide or high, where opposite sides coincide or
    // touch and a corner is easily painted twice.
    int x1, y1, x2, y2;
  } cases[] = {
      {10, 20, 15, 24},     {3, 3, 3, 3},         {3, 3, 4, 4},
      {7, 2, 7, 9},         {2, 7, 9, 7},         {5, 5, 6, 9},
      {-3, -4, 5, 6},       {630, 470, 700, 500}, {small, small, big, big},
      {small, 10, big, 12}, {-10, -10, -1, -1},   {9, 9, 8, 12},
      {9, 9, 12, 8},        {0, 0, 639, 479},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    kit_env env;
    fill_pattern();
    gfx::drwbox(gfx::mode::xor_bits, 0x81, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(diff([&](int x, int y) {
                const bool in = within(x, c.x1, c.x2) && within(y, c.y1, c.y2);
                // A side that lies off the frame must vanish rather than be drawn along the
                // frame's edge. For (-3,-4)-(5,6) just column 5 and row 6 show, and for rows 10 to
                // 12 across everything no vertical side appears.
                const bool edge = x == c.x1 || x == c.x2 || y == c.y1 || y == c.y2;
                return in && edge ? pattern(x, y) ^ 0x81 : pattern(x, y);
              }),
              "");
  }
}

TEST(gfx, line_pixels_are_exact_for_a_small_slope) {
  struct case_ {
    int x1, y1, x2, y2;
    // Each step takes the pixel nearest to the true line. From (0,0) to (5,2) the heights are 0,
    // 0.4, 0.8, 1.2, 1.6 and 2, giving rows 0, 0, 1, 1, 2 and 2. Swapping the endpoints must give
    // the same set.
    std::vector<std::pair<int, int>> px;
  } cases[] = {
      {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {5, 2, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      {10, 3, 13, 0, {{10, 3}, {11, 2}, {12, 1}, {13, 0}}},
      {4, 4, 4, 4, {{4, 4}}},
      {1, 9, 4, 9, {{1, 9}, {2, 9}, {3, 9}, {4, 9}}},
      {2, 8, 2, 6, {{2, 6}, {2, 7}, {2, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    kit_env env;
    gfx::drwline(gfx::mode::set, 9, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(diff([&](int x, int y) {
                for (const auto& [px, py] : c.px)
                  if (px == x && py == y) return 9;
                return 0;
              }),
              "");
  }
}

// Lines of every direction: both endpoints drawn, one pixel per step along the
// major axis, each step at most one pixel aside, and the reverse line the same.
TEST(gfx, lines_join_their_endpoints_in_both_directions) {
  struct case_ {
    int x1, y1, x2, y2;
  } cases[] = {
      {100, 100, 180, 130}, {100, 100, 130, 180}, {100, 100, 20, 130},  {100, 100, 70, 20},
      {100, 100, 180, 70},  {100, 100, 100, 10},  {100, 100, 300, 100}, {0, 0, 639, 479},
      {639, 0, 0, 479},     {5, 400, 638, 401},   {17, 3, 20, 470},     {50, 60, 90, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    kit_env env;
    gfx::drwline(gfx::mode::xor_bits, 1, c.x1, c.y1, c.x2, c.y2);
    const auto forward = screen.px;
    // The screen has to be black again before the reverse line, because XOR over the first line
    // would erase it. The forward picture was copied out beforehand.
    gfx::reset();
    gfx::drwline(gfx::mode::xor_bits, 1, c.x2, c.y2, c.x1, c.y1);
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole screens.
    EXPECT_TRUE(screen.px == forward) << "the reverse line covers other pixels";
    EXPECT_EQ(screen.at(c.x1, c.y1), 1);
    EXPECT_EQ(screen.at(c.x2, c.y2), 1);

    const bool steep = std::abs(c.y2 - c.y1) > std::abs(c.x2 - c.x1);
    // One pixel per step of the longer axis, both ends included: (100,100) to (180,130) must have
    // 81 pixels.
    const int n = std::max(std::abs(c.y2 - c.y1), std::abs(c.x2 - c.x1)) + 1;
    int count = 0;
    // The pixels are 0 or 1 here, since colour 1 was XORed onto black, so their sum is the number
    // painted.
    for (uint8_t p : screen.px) count += p;
    EXPECT_EQ(count, n);  // XOR: a pixel painted twice would vanish
    int prev = INT_MIN;
    for (int u = std::min(steep ? c.y1 : c.x1, steep ? c.y2 : c.x2);
         u <= std::max(steep ? c.y1 : c.x1, steep ? c.y2 : c.x2); ++u) {
      int found = 0, at = 0;
      // Scans the whole frame across the major axis at u. Exactly one lit pixel proves there is
      // neither a gap nor a doubled step, and its position is compared with the one before.
      for (int v = 0; v < (steep ? screen_w : screen_h); ++v) {
        if ((steep ? screen.at(v, u) : screen.at(u, v)) == 1) {
          ++found;
          at = v;
        }
      }
      ASSERT_EQ(found, 1) << "at major coordinate " << u;
      // INT_MIN marks the first position, which has no predecessor to compare with.
      if (prev != INT_MIN) {
        EXPECT_LE(std::abs(at - prev), 1) << "at major coordinate " << u;
      }
      prev = at;
    }
  }
}

TEST(gfx, lines_from_far_away_clip_to_their_exact_pixels) {
  struct case_ {
    const char* name;
    int x1, y1, x2, y2;
    // The conditions describe the unclipped line, so clipping must not shift its steps. At half
    // slope an exact tie goes to the larger y: x = 1 gives y = 1, x = 2 also 1, and x = 3 gives 2.
    // The line past the corner has x + y = -50 and so never meets the frame.
    std::function<bool(int, int)> on;  // the line's pixels on the frame
  } cases[] = {
      {"diagonal of the whole int range", small, small, big, big,
       [](int x, int y) { return x == y; }},
      {"its reverse", big, big, small, small, [](int x, int y) { return x == y; }},
      {"row 5 across everything", small, 5, big, 5, [](int, int y) { return y == 5; }},
      {"column 3 across everything", 3, big, 3, small, [](int x, int) { return x == 3; }},
      {"half slope through the origin", -1000000, -500000, 1000000, 500000,
       [](int x, int y) { return y == (x + 1) / 2; }},
      {"left of the frame", -500, -20, -1, 300, [](int, int) { return false; }},
      {"below the frame", 0, 480, 639, 10000, [](int, int) { return false; }},
      {"past the top left corner", -100, 50, 50, -100, [](int, int) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_env env;
    fill_pattern();
    // XOR also catches a pixel painted twice after clipping, which plain replacement would hide.
    gfx::drwline(gfx::mode::xor_bits, 0xFF, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(diff([&](int x, int y) { return c.on(x, y) ? pattern(x, y) ^ 0xFF : pattern(x, y); }),
              "");
  }
}

// --- Text ------------------------------------------------------------------

// A font whose glyphs all differ, with rows set past the eighth too.
gfx::Font test_font(int width, int height) {
  gfx::Font f;
  f.width = static_cast<uint8_t>(width);
  f.height = static_cast<uint8_t>(height);
  // Glyphs are 16 bytes apart whatever the font's height, and all 16 rows are filled, so drawing
  // beyond the stated height would be seen.
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 16; ++r) f.data[16 * c + r] = static_cast<uint8_t>(c * 37 + r * 11 + 5);
  return f;
}

// What text drawing leaves at (x, y): found from the pixel back to its glyph.
int text_pixel(const gfx::Font& f, std::string_view s, int x0, int y0, int mode, int fg, int bg,
               int x, int y) {
  // Text ends at its first zero byte even if the string is longer. Without a zero, find returns
  // npos and the whole string stays.
  s = s.substr(0, s.find('\0'));
  // 64-bit differences, as the text may start at either end of the int range.
  const int64_t dx = int64_t{x} - x0, dy = int64_t{y} - y0;
  const int old = pattern(x, y);
  // The sign is tested before the division, because -1 / 8 is 0 in C++ and would place a pixel
  // left of the text in its first character.
  if (dx < 0 || dy < 0 || dy >= f.height || dx / f.width >= static_cast<int64_t>(s.size()))
    return old;
  const uint8_t ch = static_cast<uint8_t>(s[dx / f.width]);
  const int64_t col = dx % f.width;
  // Bit 7 is the leftmost column. A glyph stores eight columns and sixteen rows, so in a wider or
  // taller cell everything past them counts as unset and takes the background colour.
  const bool set = col < 8 && dy < 16 && (f.data[16 * ch + dy] >> (7 - col) & 1);
  // Unset dots are drawn too, through the same mode: with XOR the background colour 3 also flips
  // bits of what lies beneath.
  return apply_mode(mode, old, set ? fg : bg);
}

TEST(gfx, text_cells_are_opaque_and_clipped) {
  struct case_ {
    int width, height;
    // A std::string with an explicit length lets a case carry a zero byte in its middle: in
    // "Hi\0there" just "Hi" may be drawn.
    std::string text;
    int x, y, mode;
  } cases[] = {
      {8, 8, "AB", 10, 20, 1},
      {8, 8, std::string("Hi\0there", 8), 0, 0, 1},
      {8, 8, "\x80\xff\x01", 300, 200, 1},
      {6, 10, "wxyz", 50, 60, 1},
      {10, 16, "Qq", 50, 60, 1},
      {8, 20, "T", 50, 60, 1},
      {8, 8, "edge", -3, -2, 1},
      {8, 8, "corner", 630, 475, 1},
      {8, 8, "far left", small, 5, 1},
      {8, 8, "far right", big, 5, 1},
      {8, 8, "far up", 5, small, 1},
      {8, 8, "far down", 5, big, 1},
      {8, 8, std::string(100, 'M'), 200, 100, 1},
      {8, 8, "xor", 30, 30, 2},
      {8, 8, "", 30, 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " '" << c.text << "' at ("
                                      << c.x << "," << c.y << ") mode " << c.mode);
    kit_env env;
    const gfx::Font f = test_font(c.width, c.height);
    gfx::fontset(f);
    fill_pattern();
    gfx::drwstring(M(c.mode), 14, 3, c.text, c.x, c.y);
    EXPECT_EQ(
        diff([&](int x, int y) { return text_pixel(f, c.text, c.x, c.y, c.mode, 14, 3, x, y); }),
        "");
  }
}

TEST(gfx, text_needs_a_font_and_uses_it_by_reference) {
  kit_env env;
  // Values the kit would not give, so the zeros below prove that fontgetinfo writes both outputs
  // even without a font.
  int w = -1, h = -1;
  gfx::fontgetinfo(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // With no font set, drawing is a quiet no-op: even the background cells stay unpainted.
  gfx::drwstring(gfx::mode::set, 15, 1, "nothing", 0, 0);
  EXPECT_EQ(diff([](int, int) { return 0; }), "");

  gfx::Font f = test_font(7, 9);
  gfx::fontset(f);
  gfx::fontgetinfo(w, h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);

  // The kit keeps the record, not a copy: a changed glyph shows at once.
  f.data.fill(0);
  // Leaves a single dot, the top left one of 'A'. The 7 x 9 cell must then be background colour 1
  // except for colour 15 at (0,0).
  f.data[16 * 'A'] = 0x80;
  fill_pattern();
  gfx::drwstring(gfx::mode::set, 15, 1, "A", 0, 0);
  EXPECT_EQ(diff([&](int x, int y) {
              if (x < 7 && y < 9) return x == 0 && y == 0 ? 15 : 1;
              return int{pattern(x, y)};
            }),
            "");

  gfx::reset();
  // A reset also drops the font, so a test must set its own again before it draws text.
  gfx::fontgetinfo(w, h);
  EXPECT_EQ(w, 0);
}

// --- Image blocks ----------------------------------------------------------

TEST(gfx, blkget_sizes_the_block_exactly_and_reads_off_frame_as_zero) {
  struct case_ {
    int x1, y1, x2, y2;
    // Four header bytes plus one byte per pixel, with parts off the frame included. An inverted
    // rectangle, or one whose width does not fit the 16-bit header field, gives just the header
    // with both sizes zero.
    size_t size;
    // Sizes are stored low byte first: a width of 300 is 0x2C, 0x01, since 44 + 256 = 300.
    uint8_t w_lo, w_hi, h_lo, h_hi;
  } cases[] = {
      {4, 5, 6, 6, 3 * 2 + 4, 3, 0, 2, 0},
      {7, 7, 7, 7, 1 + 4, 1, 0, 1, 0},
      {-1, -2, 1, 0, 3 * 3 + 4, 3, 0, 3, 0},
      {0, 10, 299, 10, 300 + 4, 0x2C, 0x01, 1, 0},
      {630, 470, 649, 489, 400 + 4, 20, 0, 20, 0},
      {-50, -50, -41, -46, 50 + 4, 10, 0, 5, 0},
      {5, 5, 4, 5, 4, 0, 0, 0, 0},
      {5, 5, 5, 4, 4, 0, 0, 0, 0},
      {small, 0, big, 0, 4, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    kit_env env;
    fill_pattern();
    gfx::RasterBlock b(7, 0xEE);  // resized, whatever it held
    gfx::blkget(c.x1, c.y1, c.x2, c.y2, b);
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(b[0], c.w_lo);
    EXPECT_EQ(b[1], c.w_hi);
    EXPECT_EQ(b[2], c.h_lo);
    EXPECT_EQ(b[3], c.h_hi);
    const int w = b[0] | b[1] << 8, h = b[2] | b[3] << 8;
    for (int r = 0; r < h; ++r) {
      for (int col = 0; col < w; ++col) {
        const int x = c.x1 + col, y = c.y1 + r;
        // Off-frame positions keep their place in the block as zeros, so the rows stay w bytes
        // apart and the visible pixels are not shifted.
        const bool on = x >= 0 && x < screen_w && y >= 0 && y < screen_h;
        ASSERT_EQ(b[4 + r * w + col], on ? pattern(x, y) : 0) << "at (" << x << "," << y << ")";
      }
    }
  }
}

TEST(gfx, blkput_round_trips_and_clips) {
  // A 5 x 3 block of distinct pixels taken from the pattern at (100, 50).
  struct case_ {
    // Some positions hang over an edge or lie wholly outside. At big - 2, adding the block's width
    // to x would overflow an int, and the block must simply stay invisible.
    int x, y, mode;
  } cases[] = {
      {300, 200, 1}, {0, 0, 1},     {-2, -1, 1},       {637, 478, 1}, {635, 477, 1},
      {-5, 10, 1},   {640, 10, 1},  {small, small, 1}, {big, big, 1}, {big - 2, 0, 1},
      {small, 0, 1}, {300, 200, 2}, {300, 200, 3},     {300, 200, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at (" << c.x << "," << c.y << ") mode " << c.mode);
    kit_env env;
    fill_pattern();
    gfx::RasterBlock b;
    gfx::blkget(100, 50, 104, 52, b);
    // The block is read before the screen is painted over, so pattern pixels can appear from here
    // on only through blkput.
    gfx::drwfillbox(gfx::mode::set, 0x33, 0, 0, 639, 479);
    gfx::blkput(M(c.mode), c.x, c.y, b);
    EXPECT_EQ(diff([&](int x, int y) {
                const int64_t col = int64_t{x} - c.x, row = int64_t{y} - c.y;
                // Columns 0..4 and rows 0..2 are the block; outside it the flat background must be
                // intact.
                if (col < 0 || col > 4 || row < 0 || row > 2) return 0x33;
                return apply_mode(c.mode, 0x33, pattern(100 + int(col), 50 + int(row)));
              }),
              "");
  }
}

TEST(gfx, malformed_blocks_draw_nothing) {
  struct case_ {
    const char* name;
    // The header is checked against the bytes that follow: {2, 0, 2, 0} needs four pixels and has
    // three, and {0, 1, 1, 0} means 256 x 1 but brings four. Nothing may be drawn in part.
    gfx::RasterBlock b;
  } cases[] = {
      {"empty", {}},
      {"three bytes", {1, 0, 1}},
      {"no pixels", {0, 0, 0, 0}},
      {"zero height", {5, 0, 0, 0, 9, 9}},
      {"one pixel short", {2, 0, 2, 0, 7, 7, 7}},
      {"claims 256 x 1", {0, 1, 1, 0, 7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_env env;
    fill_pattern();
    gfx::blkput(gfx::mode::set, 10, 10, c.b);
    EXPECT_EQ(diff([](int x, int y) { return pattern(x, y); }), "");
  }
}

// --- Scrolls ---------------------------------------------------------------

enum class dir { up, dn, lt, rt };

TEST(gfx, scrolls_move_the_clipped_rectangle_and_fill_the_strip) {
  struct case_ {
    dir d;
    // Counts run from nothing through part of the rectangle to its full size and beyond. From the
    // full size on, the whole rectangle takes the fill colour; zero and negative counts leave it
    // alone.
    int x1, y1, x2, y2, count, colour;
  } cases[] = {
      {dir::up, 10, 20, 14, 26, 1, 7},    {dir::up, 10, 20, 14, 26, 3, 7},
      {dir::up, 10, 20, 14, 26, 6, 7},    {dir::up, 10, 20, 14, 26, 7, 7},
      {dir::up, 10, 20, 14, 26, 50, 7},   {dir::up, 10, 20, 14, 26, 0, 7},
      {dir::up, 10, 20, 14, 26, -3, 7},   {dir::up, 10, 26, 14, 20, 2, 7},
      {dir::up, -5, -5, 3, 3, 2, 9},      {dir::up, 630, 470, 700, 600, 4, 9},
      {dir::dn, 10, 20, 14, 26, 1, 5},    {dir::dn, 10, 20, 14, 26, 4, 5},
      {dir::dn, 10, 20, 14, 26, 7, 5},    {dir::dn, 10, 20, 14, 26, big, 5},
      {dir::dn, 10, 20, 14, 26, 0, 5},    {dir::dn, 10, 20, 14, 26, small, 5},
      {dir::dn, 0, 470, 5, 500, 3, 5},    {dir::dn, 20, 404, 51, 436, 4, 0},
      {dir::lt, 10, 20, 14, 26, 1, 11},   {dir::lt, 10, 20, 14, 26, 2, 11},
      {dir::lt, 10, 20, 14, 26, 4, 11},   {dir::lt, 10, 20, 14, 26, 5, 11},
      {dir::lt, 10, 20, 14, 26, 0, 11},   {dir::lt, 14, 20, 10, 26, 1, 11},
      {dir::lt, 20, 404, 532, 436, 4, 0}, {dir::lt, -20, 0, 5, 3, 2, 11},
      {dir::rt, 10, 20, 14, 26, 1, 13},   {dir::rt, 10, 20, 14, 26, 3, 13},
      {dir::rt, 10, 20, 14, 26, 5, 13},   {dir::rt, 10, 20, 14, 26, -1, 13},
      {dir::rt, 635, 0, 900, 2, 2, 13},   {dir::rt, small, small, big, big, 1, 13},
      {dir::rt, -30, -30, -1, -1, 1, 13}, {dir::up, small, small, big, big, 479, 2},
      {dir::lt, 700, 10, 800, 20, 1, 13},
  };
  // Indexed by the enum's value, so the names must stay in the order of dir.
  const char* names[] = {"up", "dn", "lt", "rt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "scroll" << names[int(c.d)] << " (" << c.x1 << "," << c.y1 << ")-(" << c.x2
                 << "," << c.y2 << ") by " << c.count << " colour " << c.colour);
    kit_env env;
    fill_pattern();
    switch (c.d) {
      case dir::up:
        gfx::scrollup(c.x1, c.y1, c.x2, c.y2, c.count, c.colour);
        break;
      case dir::dn:
        gfx::scrolldn(c.x1, c.y1, c.x2, c.y2, c.count, c.colour);
        break;
      case dir::lt:
        gfx::scrolllt(c.x1, c.y1, c.x2, c.y2, c.count, c.colour);
        break;
      case dir::rt:
        gfx::scrollrt(c.x1, c.y1, c.x2, c.y2, c.count, c.colour);
        break;
    }
    // The rectangle on the frame; each of its pixels shows the one count
    // pixels away against the direction, or the colour where that lies
    // outside the rectangle.
    const int64_t rx1 = std::max(c.x1, 0), ry1 = std::max(c.y1, 0);
    const int64_t rx2 = std::min(c.x2, screen_w - 1), ry2 = std::min(c.y2, screen_h - 1);
    EXPECT_EQ(diff([&](int x, int y) {
                if (c.count < 1 || !within(x, rx1, rx2) || !within(y, ry1, ry2))
                  return int{pattern(x, y)};
                // Finds the source of each pixel. Scrolling rows 20..26 up by 3 makes row 20 show
                // old row 23, while rows 24..26 would need 27..29 and take the colour. The sum is
                // 64-bit because the count may be INT_MAX.
                int64_t sx = x, sy = y;
                switch (c.d) {
                  case dir::up:
                    sy += c.count;
                    break;
                  case dir::dn:
                    sy -= c.count;
                    break;
                  case dir::lt:
                    sx += c.count;
                    break;
                  case dir::rt:
                    sx -= c.count;
                    break;
                }
                if (!within(sx, rx1, rx2) || !within(sy, ry1, ry2)) return c.colour;
                return int{pattern(int(sx), int(sy))};
              }),
              "");
  }
}

// --- PCX pictures ----------------------------------------------------------

// Every index value, long runs, lone bytes of 0xC0 and above, an odd width.
void draw_picture_test_area() {
  // Row 2 is one colour across 151 pixels and row 3 has stretches of 70, 70 and 11. A PCX run
  // holds at most 63, so both force long runs to be split.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 151; ++x)
      screen.px[(40 + y) * screen_w + 30 + x] = y == 2   ? 0xC7
                                                : y == 3 ? static_cast<uint8_t>(x / 70)
                                                         : static_cast<uint8_t>(x * 9 + y * 5);
  // Each index appears once, with no equal neighbour. Values of 0xC0 and above look like a run
  // count in PCX, so even a lone one has to be written as a run of length one.
  for (int i = 0; i < 256; ++i) screen.px[45 * screen_w + 200 + i] = static_cast<uint8_t>(i);
}

TEST(gfx, pcx_round_trip_restores_every_pixel) {
  struct case_ {
    int x1, y1, x2, y2, to_x, to_y;
  } cases[] = {
      {30, 40, 180, 48, 300, 300},   // odd width: a padding byte in every scanline
      {30, 40, 179, 48, 300, 300},   // even width
      {200, 45, 455, 45, 100, 400},  // all 256 indexes in one line
      {0, 0, 639, 479, 0, 0},        // the whole screen
      {25, 38, 25, 38, 5, 5},        // one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2
                                      << ") to (" << c.to_x << "," << c.to_y << ")");
    kit_env env;
    fill_pattern();
    draw_picture_test_area();
    gfx::Palette pal{};
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i % 64), uint8_t(63 - i % 64), uint8_t(i / 4)};
    gfx::palset(pal.data(), 0, 255);
    // The expected picture is copied now, because the reset further down clears the screen.
    const auto before = screen.px;
    const std::string path = temp_path("round.pcx");
    ASSERT_EQ(gfx::pcxmake(c.x1, c.y1, c.x2, c.y2, path), gfx::pcx_result::ok);

    // The file: an 8-bit single-plane header, then the palette as 8-bit levels.
    const auto bytes = read_file(path);
    const int w = c.x2 - c.x1 + 1, h = c.y2 - c.y1 + 1;
    // The smallest possible file is the 128-byte header plus the palette trailer of one marker
    // byte and 256 * 3 levels.
    ASSERT_GE(bytes.size(), 128u + 769u);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 5);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 8);
    // The header holds the last column and row, not the size, and counts from 0 wherever the
    // rectangle was on the screen.
    EXPECT_EQ(bytes[8] | bytes[9] << 8, w - 1);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, h - 1);
    EXPECT_EQ(bytes[65], 1);
    // Scanlines are padded to an even length: a width of 151 gives 152 and a width of 150 stays
    // 150.
    EXPECT_EQ(bytes[66] | bytes[67] << 8, (w + 1) / 2 * 2);
    const size_t t = bytes.size() - 769;
    EXPECT_EQ(bytes[t], 0x0C);
    for (int i = 0; i < 256; ++i) {
      SCOPED_TRACE(i);
      // Levels are stored with 8 bits, and shifting right by two recovers the 6-bit value the
      // palette had.
      EXPECT_EQ(bytes[t + 1 + 3 * i] >> 2, pal[i].r);
      EXPECT_EQ(bytes[t + 2 + 3 * i] >> 2, pal[i].g);
      EXPECT_EQ(bytes[t + 3 + 3 * i] >> 2, pal[i].b);
    }
    // Entry 63 has red 63. A plain shift left would give 252, so this demands that the low bits
    // are filled as well.
    EXPECT_EQ(bytes[t + 1 + 3 * 63], 255);  // 63 is full brightness

    gfx::reset();
    gfx::drwfillbox(gfx::mode::set, 0x44, 0, 0, 639, 479);
    ASSERT_EQ(gfx::pcxput(gfx::mode::set, c.to_x, c.to_y, path), gfx::pcx_result::ok);
    EXPECT_EQ(screen.pal, gfx::vga_palette());  // showing a picture keeps the palette
    EXPECT_EQ(diff([&](int x, int y) {
                // Maps a screen position back to where its pixel was taken from; anything outside
                // the saved rectangle must still be the 0x44 background.
                const int sx = x - c.to_x + c.x1, sy = y - c.to_y + c.y1;
                if (!within(sx, c.x1, c.x2) || !within(sy, c.y1, c.y2)) return 0x44;
                return int{before[sy * screen_w + sx]};
              }),
              "");
    std::remove(path.c_str());
  }
}

TEST(gfx, pcx_of_a_rectangle_off_the_frame_holds_zeros_and_puts_back) {
  kit_env env;
  fill_pattern();
  const std::string path = temp_path("edge.pcx");
  ASSERT_EQ(gfx::pcxmake(-3, 470, 4, 483, path), gfx::pcx_result::ok);
  gfx::reset();
  ASSERT_EQ(gfx::pcxput(gfx::mode::set, 10, 10, path), gfx::pcx_result::ok);
  EXPECT_EQ(diff([](int x, int y) {
              // The saved rectangle is 8 x 14 and lands on (10,10)-(17,23). Its first three
              // columns came from x = -3..-1 and its last four rows from y = 480..483, so those
              // must be zeros.
              const int sx = x - 10 - 3, sy = y - 10 + 470;
              if (x < 10 || x > 17 || y < 10 || y > 23) return 0;
              return sx >= 0 && sy < screen_h ? int{pattern(sx, sy)} : 0;
            }),
            "");
  // Put back where it came from, it restores the screen there and clips the rest.
  gfx::reset();
  fill_pattern();
  // At the original position the zeros fall off the frame again and are clipped, so the pattern
  // comes through unchanged.
  ASSERT_EQ(gfx::pcxput(gfx::mode::set, -3, 470, path), gfx::pcx_result::ok);
  EXPECT_EQ(diff([](int x, int y) { return pattern(x, y); }), "");
  std::remove(path.c_str());
}

TEST(gfx, pcxmake_reports_what_it_cannot_do) {
  kit_env env;
  const std::string missing_dir = temp_path("no/such/dir/x.pcx");
  EXPECT_EQ(gfx::pcxmake(0, 0, 9, 9, missing_dir), gfx::pcx_result::cannot_open);
  // On Linux this device can be opened but fails writes as if the disk were full, which separates
  // write_failed from cannot_open. Where it is absent the check is left out.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(gfx::pcxmake(0, 0, 9, 9, "/dev/full"), gfx::pcx_result::write_failed);
  }
  const std::string path = temp_path("empty.pcx");
  // A rectangle that is empty or too wide for the 16-bit header fields is refused before the file
  // is created, as the check on the empty path confirms.
  EXPECT_EQ(gfx::pcxmake(10, 10, 9, 20, path), gfx::pcx_result::bad_format);
  EXPECT_EQ(gfx::pcxmake(small, 0, big, 0, path), gfx::pcx_result::bad_format);
  EXPECT_TRUE(read_file(path).empty()) << "no file for a rectangle it cannot hold";
}

// A picture ImageMagick wrote (convert src.ppm -type Palette PCX:...), 17 x 13:
// row 6 is one colour, every other pixel its own, so there are runs and
// indexes of 0xC0 and above. Its palette order is ImageMagick's own, so each
// pixel is checked through the file's trailer.
gfx::RGB magick_rgb(int x, int y) {  // 8-bit levels
  if (y == 6) return {200, 100, 50};
  return {uint8_t(x * 13 + 7), uint8_t(y * 19 + 5), uint8_t((x * 7 + y * 3) % 256)};
}

TEST(gfx, pcx_written_by_another_program_reads_correctly) {
  const std::string path = TABLO_SOURCE_DIR "/tests/data/magick_17x13.pcx";
  const auto bytes = read_file(path);
  ASSERT_GE(bytes.size(), 128u + 769u);
  ASSERT_EQ(bytes[bytes.size() - 769], 0x0C);
  // Points just past the 0x0C marker, at the red level of entry 0.
  const uint8_t* trailer = bytes.data() + bytes.size() - 768;
  // Besides whole placements there are two clipped ones and (623,467), where 623 + 17 = 640 and
  // 467 + 13 = 480 touch the frame's corner exactly.
  struct case_ {
    int x, y;
  } cases[] = {{3, 4}, {0, 0}, {-5, -3}, {630, 475}, {623, 467}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at (" << c.x << "," << c.y << ")");
    kit_env env;
    fill_pattern();
    ASSERT_EQ(gfx::pcxput(gfx::mode::set, c.x, c.y, path), gfx::pcx_result::ok);
    EXPECT_EQ(screen.pal, gfx::vga_palette());
    int bad = 0;
    for (int y = 0; y < screen_h; ++y) {
      for (int x = 0; x < screen_w; ++x) {
        const int px = x - c.x, py = y - c.y;
        const uint8_t got = screen.at(x, y);
        if (px < 0 || px >= 17 || py < 0 || py >= 13) {
          // bad rises only on a mismatch, and the first four are reported one by one. The check
          // after the loops fails the case however many there were.
          if (got != pattern(x, y) && ++bad < 5)
            ADD_FAILURE() << "changed (" << x << "," << y << ")";
          continue;
        }
        const gfx::RGB want = magick_rgb(px, py);
        // Looks the drawn index up in the file's own palette, so any index with the right colour
        // is accepted.
        const gfx::RGB is{trailer[3 * got], trailer[3 * got + 1], trailer[3 * got + 2]};
        if (!(is == want) && ++bad < 5)
          ADD_FAILURE() << "picture pixel (" << px << "," << py << ") has index " << int{got};
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// A 3 x 2 picture with 4 bytes to a scanline: the run of five crosses from
// row 0's padding byte into row 1; 0xC8 must come as a run of one.
std::vector<uint8_t> small_pcx(std::vector<uint8_t> data) {
  // Bytes left at zero put the minimum x and y at 0, so maxima of 2 and 1 mean 3 x 2 pixels.
  std::vector<uint8_t> f(128, 0);
  f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
  f[8] = 2;   // xmax
  f[10] = 1;  // ymax
  f[65] = 1;
  f[66] = 4;  // bytes per scanline
  for (uint8_t b : data) f.push_back(b);
  return f;
}

TEST(gfx, pcx_runs_cross_scanlines_and_padding_is_skipped) {
  kit_env env;
  fill_pattern();
  const std::string path = temp_path("small.pcx");
  // The five sevens fill row 0, its padding byte and the first pixel of row 1. Then come 1, a run
  // of one 0xC8, and 9 as row 1's padding, which must not be drawn.
  auto f = small_pcx({0xC5, 0x07, 0x01, 0xC1, 0xC8, 0x09});
  // A marker and a flat grey palette. The screen's palette must still be the default afterwards.
  std::vector<uint8_t> trailer(769, 0x3F);
  trailer[0] = 0x0C;
  f.insert(f.end(), trailer.begin(), trailer.end());
  write_file(path, f);
  ASSERT_EQ(gfx::pcxput(gfx::mode::set, 20, 30, path), gfx::pcx_result::ok);
  const int want[2][3] = {{7, 7, 7}, {7, 1, 0xC8}};
  EXPECT_EQ(diff([&](int x, int y) {
              if (within(x, 20, 22) && within(y, 30, 31)) return want[y - 30][x - 20];
              return int{pattern(x, y)};
            }),
            "");
  EXPECT_EQ(screen.pal, gfx::vga_palette());
  std::remove(path.c_str());
}

TEST(gfx, malformed_pcx_files_report_bad_format) {
  const auto good = small_pcx({0xC5, 0x07, 0x01, 0xC1, 0xC8, 0x09});
  // Each call damages one byte in a copy, so the good file stays intact for the next case.
  auto with = [&](size_t at, uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  struct case_ {
    const char* name;
    std::vector<uint8_t> file;
    // Decoding goes straight to the screen, so pixels before the break remain. {0xC4, 0x07} gives
    // three pixels and the padding, hence 3; with 0x01 and a count lacking its value behind it,
    // one more pixel appears, hence 4.
    int drawn;  // pixels of row-major order drawn before the data ran out
  } cases[] = {
      {"empty", {}, 0},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 127), 0},
      {"not ZSoft", with(0, 11), 0},
      {"not run-length", with(2, 0), 0},
      {"4 bits per pixel", with(3, 4), 0},
      {"three planes", with(65, 3), 0},
      {"xmax below xmin", with(4, 5), 0},
      {"ymax below ymin", with(6, 3), 0},
      {"scanline shorter than the width", with(66, 2), 0},
      {"no data", std::vector<uint8_t>(good.begin(), good.begin() + 128), 0},
      {"first row only", small_pcx({0xC4, 0x07}), 3},
      {"count byte at the end", small_pcx({0xC4, 0x07, 0x01, 0xC1}), 4},
      {"half a row", small_pcx({0x07, 0x08}), 2},
  };
  const int picture[2][3] = {{7, 7, 7}, {1, 0xC8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_env env;
    fill_pattern();
    const std::string path = temp_path("bad.pcx");
    write_file(path, c.file);
    EXPECT_EQ(gfx::pcxput(gfx::mode::set, 20, 30, path), gfx::pcx_result::bad_format);
    const bool half = std::string(c.name) == "half a row";
    EXPECT_EQ(diff([&](int x, int y) {
                // Numbers the picture's pixels row by row, so those below drawn must be painted
                // and the others untouched. The half-row case holds 7 and 8 instead of the shared
                // picture's values.
                if (within(x, 20, 22) && within(y, 30, 31) && (y - 30) * 3 + (x - 20) < c.drawn)
                  return half ? 7 + (x - 20) : picture[y - 30][x - 20];
                return int{pattern(x, y)};
              }),
              "");
    std::remove(path.c_str());
  }
  kit_env env;
  EXPECT_EQ(gfx::pcxput(gfx::mode::set, 0, 0, temp_path("does_not_exist.pcx")),
            gfx::pcx_result::cannot_open);
}

// --- PNG captures ----------------------------------------------------------

struct png_read {
  // Stays false unless the whole picture has been decoded, so a broken file and one of an
  // unexpected size look the same to the test.
  bool ok = false;
  uint32_t w = 0, h = 0;
  int depth = 0, colour_type = 0;
  std::vector<png_color> plte;
  std::vector<uint8_t> px;
};

// libpng's errors jump back to the setjmp; nothing with a destructor is made
// after it.
// Hands libpng the bytes of the file in turn.
struct png_source {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};
void png_take(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<png_source*>(png_get_io_ptr(png));
  // png_error does not return: it jumps back to the setjmp in read_png_from, so the copy below
  // never runs past the end of the bytes.
  if (s->at + n > s->bytes->size()) png_error(png, "end of file");
  std::copy_n(s->bytes->data() + s->at, n, out);
  s->at += n;
}

png_read read_png_from(png_source* source) {
  png_read out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first and nonzero when libpng reports an error. The second return frees
  // libpng's structures and gives an empty result with ok false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return png_read{};
  }
  png_set_read_fn(png, source, png_take);
  png_read_info(png, info);
  out.w = png_get_image_width(png, info);
  out.h = png_get_image_height(png, info);
  out.depth = png_get_bit_depth(png, info);
  out.colour_type = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int n = 0;
  if (png_get_PLTE(png, info, &plte, &n)) out.plte.assign(plte, plte + n);
  // The rows are read only for the expected size and depth, because the buffer offsets assume 640
  // bytes to a row. Otherwise the header values are returned and ok stays false.
  if (out.w == 640 && out.h == 480 && out.depth == 8) {
    out.px.resize(size_t{640} * 480);
    for (uint32_t y = 0; y < out.h; ++y) png_read_row(png, out.px.data() + y * 640, nullptr);
    png_read_end(png, nullptr);
    out.ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

png_read read_png(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  if (bytes.empty()) return {};
  png_source source{&bytes};
  // source lives in this function and libpng holds just a pointer to it, which is enough since all
  // reading is over when the call returns.
  return read_png_from(&source);
}

TEST(gfx, png_capture_is_a_640x480_palette_picture) {
  kit_env env;
  fill_pattern();
  gfx::Palette pal{};
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i / 4), uint8_t(i % 64), uint8_t(63 - i / 4)};
  gfx::palset(pal.data(), 0, 255);
  const std::string path = temp_path("cap.png");
  ASSERT_TRUE(gfx::write_png(screen, path));
  const png_read r = read_png(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.w, 640u);
  EXPECT_EQ(r.h, 480u);
  EXPECT_EQ(r.depth, 8);
  EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(r.plte.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // PNG palettes have 8-bit levels, so the comparison shifts them back to six bits. The green
    // checks after the loop fix the ends of the scale: 0 stays 0 and 63 becomes 255.
    EXPECT_EQ(r.plte[i].red >> 2, pal[i].r);
    EXPECT_EQ(r.plte[i].green >> 2, pal[i].g);
    EXPECT_EQ(r.plte[i].blue >> 2, pal[i].b);
  }
  EXPECT_EQ(r.plte[0].green, 0);
  EXPECT_EQ(r.plte[63].green, 255);
  // The stored pixels are the palette indexes themselves, so the capture must not renumber colours
  // even where two entries look alike.
  EXPECT_TRUE(std::equal(r.px.begin(), r.px.end(), screen.px.begin()));
  std::remove(path.c_str());

  // Both a path that cannot be opened and, where /dev/full exists, a write that fails must come
  // back as false.
  EXPECT_FALSE(gfx::write_png(screen, temp_path("no/such/dir/cap.png")));
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(gfx::write_png(screen, "/dev/full"));
  }
}

}  // namespace
