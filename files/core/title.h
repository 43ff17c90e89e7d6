// The window's title: which program file is current and whether the program
// holds changes not saved, for the desktop's taskbar and window tools.
#pragma once

#include <string>

#include "files/core/file_state.h"

namespace files {

// The title, as UTF-8: "NAME — ТАБЛО", with "* " in front while the program
// holds unsaved changes. NAME is the current file's own name, the last part
// of its path, whole (the title has room for what the current-file line
// cuts to 13 characters), a byte that is no UTF-8 shown as '?';
// "noname.$$$" for a program of no file.
std::string window_title(const file_state& f);

}  // namespace files
