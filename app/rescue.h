// The program's unsaved work kept when the program is ended by a signal.
#pragma once

namespace app {

// While it lives, SIGTERM and SIGHUP end the program at any moment (also in
// the window's event wait or a wait on the board) only after the program,
// when it holds unsaved changes, has been written to a new rescued copy;
// one English line on standard error names it.
class rescuer {
 public:
  rescuer();
  ~rescuer();
  rescuer(const rescuer&) = delete;
  rescuer& operator=(const rescuer&) = delete;
};

}  // namespace app
