#include "host/present.h"

#include <array>

namespace host {

namespace {

// Only the low 6 bits count, as on the VGA's colour converter.
uint32_t widen(uint8_t v) {
  v &= 63;
  return static_cast<uint32_t>((v << 2) | (v >> 4));
}

}  // namespace

uint32_t to_argb(gfx::RGB c) {
  return 0xFF000000u | widen(c.r) << 16 | widen(c.g) << 8 | widen(c.b);
}

void to_argb(const gfx::Frame& frame, uint32_t* out) {
  std::array<uint32_t, 256> lut;
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = to_argb(frame.pal[i]);
  for (uint8_t index : frame.px) *out++ = lut[index];
}

}  // namespace host
