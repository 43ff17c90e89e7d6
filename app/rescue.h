// The program's unsaved work kept when the program is ended by a signal.
#pragma once

#include <signal.h>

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
// the first of dirs where one can be made; an existing file is never
// touched, and a file that could not be written whole is removed again.
kept keep_copy(const std::vector<uint8_t>& bytes, std::string_view stem,
               const std::vector<std::string>& dirs);

// The unsaved work kept as signal sig ends the program: when the program
// holds unsaved changes, writes it to a new rescued copy beside the current
// file, else in the current directory, else in $HOME. Returns the line for
// standard error (with its newline) naming the copy or saying why there is
// none; empty when there was nothing unsaved.
std::string rescue(int sig);

// While it lives, SIGTERM and SIGHUP end the program at any moment (also in
// the window's event wait or a wait on the board) only after rescue() has
// kept the unsaved work and its line has gone to standard error; the program
// then ends by the same signal with its default action, so its exit status
// is that of the signal (128 + its number in a shell). A signal that the
// program was started with ignored (nohup) stays ignored.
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
