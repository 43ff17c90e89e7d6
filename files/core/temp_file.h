// The temporary files of a save: a name of their own, ".tablo-save-" and six
// letters or digits, and a lock (flock) held for as long as the save that
// made one runs, so that a later save can tell a live save's file from one
// that a killed save left behind, and removes only those.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/file_io.h"

namespace files {

// Whether name has the form of a save's temporary file.
bool is_temp_name(std::string_view name);

// Whether two stats are of one file.
bool same_file(const struct stat& a, const struct stat& b);

// A new temporary file in the directory dirfd, locked, removed when it goes
// out of scope unless its name has been taken (renamed). mode is the mode it
// is created with, less the umask.
class temp_file {
 public:
  temp_file(int dirfd, mode_t mode);
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int err() const { return err_; }  // errno of a failed creation
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // The six letters that make the name unique.
  std::string_view tag() const;
  // The name is no longer the file's (renamed): nothing to remove.
  void taken() { name_.clear(); }

 private:
  int dirfd_;
  std::string name_;
  host::unique_fd fd_;  // holds the lock while the file lives
  int err_ = 0;
};

// Removes from the directory dirfd the temporary files that no save holds
// locked any more: regular files of the user's own with one name and the
// form of is_temp_name. Anything else stays, whatever it is called.
void sweep_temp_files(int dirfd);

}  // namespace files
