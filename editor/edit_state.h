// The editor's typing mode, shared by the key loop and the pickers, and
// whether the program stands in its editor form.
#pragma once

#include <cstdint>

namespace editor {

struct edit_state {
  uint8_t vstavka = 0;  // typing mode: 1 insert, 0 replace
  bool open = false;    // the end cell stands behind the program (open_program .. close_program)
};
extern edit_state ed;

}  // namespace editor
