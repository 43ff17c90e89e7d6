#include "tools/lib/start_state.h"

#include <stdlib.h>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/block_state.h"
#include "editor/edit_state.h"
#include "editor/history.h"
#include "editor/view.h"
#include "effects/effects.h"
#include "files/core/file_state.h"
#include "files/core/program_io.h"
#include "host/datafile.h"
#include "link/access.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "link/transfer.h"
#include "screen/screen.h"
#include "ui/ui.h"

namespace start_state {

void reset_all(const std::string& no_port) {
  gfx::reset();
  app::ui = {};
  app::scr = {};
  board::prog = {};
  board::fonts = {};
  board::brd = {};
  files::fst = {};
  lnk::port = {};
  lnk::acc = {};
  lnk::xfer = {};
  lnk::set_line(nullptr);
  lnk::line().close();
  lnk::port.com1 = lnk::port.com2 = no_port;
  for (const char* v : {"TABLO_COM1", "TABLO_COM2", "TABLO_ACCESS_CODE"}) unsetenv(v);
  // The settings files of the user and of the system are ones that are not
  // there, so that no run reads the machine's own.
  lnk::boards = {};
  lnk::plans = {};
  lnk::serve = {};
  lnk::config_override.clear();
  // Below a file, so that not even root can make them.
  setenv("XDG_CONFIG_HOME", "/dev/null/tablo-test-config", 1);
  setenv("TABLO_SYSTEM_CONFIG", "/dev/null/tablo-test-config/system.toml", 1);
  host::data = {};
  files::write_hooks = {};
  effects::fx = {};
  editor::view = {};
  editor::blk = {};
  editor::ed = {};
  editor::hist = {};
}

void fake_font(gfx::Font& f, int salt) {
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 16; ++r)
      f.data[16 * c + r] =
          r < 8 && c != 0 && c != 32 && c != 255 ? static_cast<uint8_t>(c ^ (r * 37) ^ salt) : 0;
}

void fake_fonts() {
  for (int n = 0; n < 4; ++n) fake_font(board::fonts.font[n], n * 0x11);
  board::load_font();
}

}  // namespace start_state
