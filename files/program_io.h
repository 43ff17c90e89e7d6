// Program files on disk: a ".$$$" file holds the program's bytes exactly,
// with no header. The one reader and the one writer of them, for the
// program and the board simulator alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/file_io.h"

namespace files {

using host::file_result;

// Every byte of the program file at path, zero bytes included. A file of
// more than max_bytes is too_large, and nothing is read.
file_result read_program_bytes(const std::string& path, std::vector<uint8_t>& bytes,
                               size_t max_bytes = std::numeric_limits<size_t>::max());
// The program a file holds: its bytes without the zero bytes, which would
// end the program.
file_result read_program(const std::string& path, std::vector<uint8_t>& program,
                         size_t max_bytes = std::numeric_limits<size_t>::max());

// Writes bytes as the program file at path safely: into a temporary file
// beside it, every write checked and the bytes synced to the disk, then
// renamed over path. path then holds either its old bytes or all the new
// ones; on failure it is untouched and the temporary file is gone. The old
// file's permission bits stay; a new file gets rw-r--r--.
file_result write_program(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace files
