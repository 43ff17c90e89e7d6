// The marked block of the editor: a run of program bytes from the cursor on.
#pragma once

#include <cstdint>

namespace editor {

struct block_state {
  uint8_t MarkBlock = 0;  // 1 while a block is being marked or is marked
  int16_t BegBlock = 0;   // its first byte's index
  int16_t EndBlock = 0;   // its last byte's index, inclusive
};
extern block_state blk;

}  // namespace editor
