// File names between the file system and the screen: the file system's own
// names are kept as they are (whatever bytes they hold); the screen shows
// them in CP866 in a given width, marked where they could not be shown
// exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace files {

// Stands where a name too long for its place is cut: '~', as DOS marks its
// shortened names; a byte of the letters (0xAF is CP866 'п') would read as
// part of a real name.
constexpr char cut_mark = '~';
// Stands for a character CP866 cannot show, and for a byte that is no UTF-8.
constexpr char unshown = '?';

// A file system name as the screen shows it, in at most width characters
// (width of 6 or more): CP866 with unshown for what CP866 cannot show; a
// longer name is cut, cut_mark standing where it is cut and its ".$$$" kept.
std::string shown_name(std::string_view fs_name, size_t width);

// Whether the screen's form of a name gives the name back exactly.
bool shown_exactly(std::string_view fs_name);

// The last part of a path: what follows its last '/'.
std::string_view last_part(std::string_view path);

// The path of name in directory dir; "." gives the name alone.
std::string in_dir(const std::string& dir, std::string_view name);

// The extension of program files.
constexpr std::string_view program_ext = ".$$$";

}  // namespace files
