// The access code as a program outside the window takes it: from a file of
// the user's that no one else may read or write, kept in memory that is
// wiped when it goes, checked against the setting. Never printed.
#pragma once

#include <string>

namespace lnk {

// What was typed or read, wiped when it goes.
class typed_code {
 public:
  typed_code() = default;
  typed_code(const typed_code&) = delete;
  typed_code& operator=(const typed_code&) = delete;
  ~typed_code();

  std::string& text() { return text_; }
  // True when it is exactly the four digits of the access code setting.
  bool matches() const;

 private:
  std::string text_;
};

// The most bytes a typed or read code is given room for: a line longer than
// this is no code anyway.
constexpr size_t most_typed = 64;

// Wipes n bytes at p where no optimiser leaves them.
void wipe(void* p, size_t n);

// The text without one line end at its end: "\n", "\r\n" or "\r".
void drop_line_end(std::string& s);

// Who may have made a code file readable to this process.
enum class code_keeper {
  user = 0,  // the user: the file must be the user's own, no one else's to read or write
  // systemd, which hands a service its credential as a file in
  // $CREDENTIALS_DIRECTORY that only the service's user may read: root's
  // with an ACL for that user on tmpfs, the user's own on ramfs
  credentials,
};

// Reads the code from a file: a regular file holding four digits and at
// most one line end, and, kept by the user, of the user's own that no one
// else may read or write. False, with one English line in error naming the
// file (never its content), for any other file.
bool code_from_file(const std::string& path, typed_code& typed, std::string& error,
                    code_keeper keeper = code_keeper::user);

}  // namespace lnk
