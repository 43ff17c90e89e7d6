// Program files on disk: a ".$$$" file holds the program's bytes exactly,
// with no header. The one reader and the one writer of them, for the
// program and the board simulator alike.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// What a save tells beside its result.
struct write_note {
  // The copy that holds all the new bytes, left in the state directory with
  // its record when an overwrite in place failed part way (the file may be
  // torn); else empty.
  std::string kept;
  // When the save failed for the state directory and not for the file: what
  // is wrong with it, as a few words that name it.
  std::string state_dir;
};

// Writes bytes as the program file at path. Every symbolic link on the way
// is followed to the file it ends at, and stays a link; a link that another
// user owns in a sticky directory that everybody may write is not followed
// (EACCES), as the kernel's protected_symlinks rule has it. Then
//  - a file of one name that belongs to the user, in a directory the user
//    may write, is replaced by a new file renamed over it, with the file's
//    permission bits and group;
//  - any other file (more names, another owner, a group the user may not
//    give, a directory the user may not write) is overwritten in place and
//    cut to the new length, so that its names, owner, group and permission
//    bits stay;
//  - a new file is a new file renamed to the name, rw-rw-rw- less the umask.
// The new bytes go first into a temporary file (see files/core/temp_file.h),
// every write checked and synced to the disk: beside the file for a rename,
// else in the state directory (see files/core/state_dir.h), where a record
// naming the file stands beside that copy for as long as the file is being
// overwritten. So at every moment, a kill included, the file holds its old
// bytes or all the new ones, or else the new ones are whole in a copy that
// the next start tells of. A file the user may not write, a link to no
// file, a device and a FIFO are refused. On failure the file is untouched
// and nothing is left, with one exception: an overwrite in place that fails
// part way keeps its copy and record, and names the copy in note->kept.
file_result write_program(const std::string& path, std::span<const uint8_t> bytes,
                          write_note* note = nullptr);

// Writes bytes as a new program file at path, never over a file or any
// other name there (exists): the bytes go first into a temporary file in the
// directory, every write checked and synced to the disk, which then takes
// the name only while nothing has it, rw-rw-rw- less the umask. The links on
// the way to the directory are followed as write_program follows them. On
// failure nothing is left.
file_result create_program(const std::string& path, std::span<const uint8_t> bytes);

// The system calls of the writers that a test replaces, to count them, make
// one fail, or end the process at one.
struct write_calls {
  int (*sync)(int fd) = ::fsync;  // brings a file's bytes (or a directory's names) to the disk
  ssize_t (*write)(int fd, const void* buf, size_t n) = ::write;
  int (*truncate)(int fd, off_t length) = ::ftruncate;
  int (*rename)(int from_dir, const char* from, int to_dir, const char* to) = ::renameat;
  int (*unlink)(int dir, const char* name, int flags) = ::unlinkat;
};
extern write_calls write_hooks;

}  // namespace files
