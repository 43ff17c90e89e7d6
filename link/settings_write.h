// A choice kept in the settings file: one key of its top level rewritten,
// every other byte of the file as it was, the file replaced whole.
#pragma once

#include <string>
#include <string_view>

namespace lnk {

// value as a TOML basic string: in quotes, with '"', '\' and the control
// characters escaped. value is UTF-8.
std::string toml_string(std::string_view value);

// The settings text with the top-level key (a bare key: com1, com2) set to
// value. Where the top level has the key, only its value is replaced (a
// value over several lines, a multi-line string or array, too), the rest of
// its line (the spaces, a comment) and every other byte kept. Where it has
// none, the line `key = "value"` is added at the top level, in the file's
// own line ends: after the top level's last key, else before the first
// table (and the comment lines right above its header), else at the end. A
// commented-out key is a comment and stays one; a key of a table is not the
// top level's.
std::string with_setting(std::string_view text, std::string_view key, std::string_view value);

// Keeps key = value in the settings file at path, rewritten by
// with_setting: a new file beside it, brought to the disk and put in its
// place, so that the file is either the old one or the new one, never torn.
// The file keeps its mode (a new one is made as the umask says) and, through
// a symbolic link, the file the link ends at is the one replaced; a missing
// directory is made (0700, as the XDG directories are). False, with one
// English line in error, when the file cannot be read or written; it then
// stands as it was.
bool keep_setting(const std::string& path, std::string_view key, std::string_view value,
                  std::string& error);

}  // namespace lnk
