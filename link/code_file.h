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

// Reads the code from a file: a regular file of the user's own that no one
// else may read or write, holding four digits and at most one line end.
// False, with one English line in error naming the file (never its
// content), for any other file.
bool code_from_file(const std::string& path, typed_code& typed, std::string& error);

}  // namespace lnk
