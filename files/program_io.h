// Program files on disk: a ".$$$" file holds the program's bytes exactly,
// with no header. The one reader and the one writer of them, for the
// program and the board simulator alike.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/file_io.h"

namespace files {

using host::file_result;

// The program a file holds: its bytes without the zero bytes, which would
// end the program.
file_result read_program(const std::string& path, std::vector<uint8_t>& program,
                         size_t max_bytes = std::numeric_limits<size_t>::max());

// Writes bytes as the program file at path. A symbolic link is followed to
// the file it ends at, and stays a link. The new bytes go first into a
// temporary file in that file's directory, every write checked and synced to
// the disk; then
//  - a file of one name that belongs to the user is replaced by it, renamed
//    over the file with the file's permission bits and group;
//  - any other file (more names, another owner, a group the user may not
//    give) is overwritten in place and cut to the new length, so that its
//    names, owner, group and permission bits stay;
//  - a new file is the temporary file renamed, rw-r--r--.
// A file the user may not write, a link to no file, a device and a FIFO are
// refused. path then holds either its old bytes or all the new ones, and on
// failure it is untouched and no temporary file is left, with one exception:
// an overwrite in place that fails part way keeps the temporary file, which
// holds all the new bytes, and gives its name in *kept (else left empty).
file_result write_program(const std::string& path, std::span<const uint8_t> bytes,
                          std::string* kept = nullptr);

// Writes bytes as a new program file at path, never over a file or any
// other name there (exists): the bytes go first into a temporary file in the
// directory, every write checked and synced to the disk, which then takes
// the name only while nothing has it, rw-r--r--. On failure nothing is left.
file_result create_program(const std::string& path, std::span<const uint8_t> bytes);

// The system calls of write_program that a test replaces, to count them or
// make one fail.
struct write_calls {
  int (*sync)(int fd) = ::fsync;  // brings a file's bytes to the disk
};
extern write_calls write_hooks;

}  // namespace files
