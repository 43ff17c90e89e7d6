// The program's own directories: the state directory, $XDG_STATE_HOME/tablo
// (else ~/.local/state/tablo), which holds what must outlast a run, and the
// runtime directory, $XDG_RUNTIME_DIR/tablo, for what lasts only while the
// user is logged in. Each must be a directory of the user's own that nobody
// else may write, for what it holds is trusted.
#pragma once

#include <string>
#include <string_view>

#include "host/file_io.h"

namespace host {

// The state directory's name; empty when neither $XDG_STATE_HOME (an
// absolute name) nor a home directory is known.
std::string state_dir();

// Opens the state directory, made rwx------ with any directory missing on
// the way. path is its name.
file_result open_state_dir(unique_fd& fd, std::string& path);

// Opens the directory name inside the state directory (made rwx------ when
// missing), with the same checks. path is its name.
file_result open_state_subdir(std::string_view name, unique_fd& fd, std::string& path);

// Opens $XDG_RUNTIME_DIR/tablo (made rwx------ when missing); the runtime
// directory itself must be an absolute name, the user's own and written by
// no one else. ENOENT when $XDG_RUNTIME_DIR is not set.
file_result open_runtime_dir(unique_fd& fd, std::string& path);

// Whether a directory open at fd is one of the user's own that no one else
// may write.
bool own_private_dir(int fd);

}  // namespace host
