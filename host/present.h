// The frame as the window shows it: 8-bit palette indexes with a palette of
// 6-bit channels become 32-bit ARGB pixels.
#pragma once

#include <cstdint>

#include "gfx/frame.h"

namespace host {

// One palette entry as an opaque ARGB pixel; each 6-bit channel v becomes
// (v << 2) | (v >> 4), so 0 stays 0 and 63 becomes 255.
uint32_t to_argb(gfx::RGB colour);

// Writes the frame's screen_w * screen_h pixels, row by row, into out.
void to_argb(const gfx::Frame& frame, uint32_t* out);

}  // namespace host
