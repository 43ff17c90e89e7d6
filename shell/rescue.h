// The program's unsaved work kept when the program is ended by a signal.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/file_io.h"

namespace app {

// The bytes a rescued copy holds: the program as it stands, without the
// editor's end cell while the editor is open.
std::vector<uint8_t> rescue_bytes();

// The file name of the n-th (1, 2, …) rescued copy of a program whose file
// name has the stem: "demo-rescued.$$$", "demo-rescued-2.$$$", …
std::string rescue_name(std::string_view stem, int n);

// The stem of a file system name: its last part without the extension (from
// the last '.'); "noname" for none.
std::string rescue_stem(std::string_view path);

// Where a rescued copy went.
struct kept {
  std::string path;  // the file written, as dir/name ("name" alone for "."); empty for none
  std::string why;   // when none: why not, place by place
};

// Writes bytes, synced to the disk, to a new file named by rescue_name in
// the first of dirs where one can be made, with the permission bits mode less
// the umask; an existing file is never touched, and a file that could not be
// written whole is removed again.
kept keep_copy(const std::vector<uint8_t>& bytes, std::string_view stem,
               const std::vector<std::string>& dirs, mode_t mode = 0666);

// The permission bits of a rescued copy of the program (before the umask):
// those of the current file, 0666 for a program of no file (or a file gone).
mode_t rescue_mode();

// The unsaved work kept as the program ends for the reason given ("ended by
// SIGTERM"): when the program holds unsaved changes, writes it to a new
// rescued copy beside the current file, else in the current directory, else
// in $HOME, with the current file's permission bits less the umask. Returns
// the line for standard error (with its newline) naming the copy or saying
// why there is none; empty when there was nothing unsaved.
std::string rescue(std::string_view why_ended);
// The same as signal sig ends the program.
std::string rescue(int sig);

// Ends the program as its display is lost (the X server gone, the window
// destroyed), what saying how: the unsaved work kept by rescue() as a
// signal's end keeps it, its line on standard error (or, with nothing
// unsaved, a line saying why the program ended), then status 1.
[[noreturn]] void end_by_lost_display(const std::string& what);

// A write past the file-size limit (ulimit -f) fails with EFBIG, which a save
// reports as any failed write, instead of ending the program by SIGXFSZ with
// its work lost: the signal is ignored by the whole process. Made at start.
void ignore_file_size_signal();

// While it lives, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\ on a terminal) end the
// program at any moment (also in the window's event wait or a wait on the
// board) only after rescue() has kept the unsaved work and its line has gone
// to standard error; the program then ends by the same signal with its
// default action, so its exit status is that of the signal (128 + its number
// in a shell; SIGQUIT leaves a core file where the limits allow one). A
// signal that the program was started with ignored (nohup) stays ignored.
// One end at a time: a signal that comes while the program is already being
// ended by another (or by the display's loss) waits for that end.
//
// The signals are blocked in the constructing thread and taken by a thread
// of the rescuer's own, so make it before any other thread exists: threads
// made later inherit the block. The program is read as it stands at the
// moment of the signal, while the main thread goes on (it is not stopped): a
// change being made at that very instant may be caught half done.
//
// The destructor stops and joins the thread and unblocks the signals again.
class rescuer {
 public:
  rescuer();
  ~rescuer();
  rescuer(const rescuer&) = delete;
  rescuer& operator=(const rescuer&) = delete;

 private:
  void watch();

  sigset_t taken_{};      // the signals the rescuer takes
  sigset_t unblock_{};    // those of them blocked by the rescuer, unblocked again at the end
  host::unique_fd sigs_;  // signalfd of taken_
  host::unique_fd stop_;  // eventfd: the destructor's word to the thread
  std::thread watcher_;
};

}  // namespace app
