// The editor's typing mode, shared by the key loop and the pickers.
#pragma once

#include <cstdint>

namespace editor {

struct edit_state {
  uint8_t vstavka = 0;  // typing mode: 1 insert, 0 replace
};
extern edit_state ed;

}  // namespace editor
