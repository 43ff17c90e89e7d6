#include "link/code_file.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "host/file_io.h"
#include "host/shown.h"
#include "link/access.h"

namespace lnk {

namespace {

bool four_digits(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

void drop_line_end(std::string& s) {
  if (s.ends_with('\n')) s.pop_back();
  if (s.ends_with('\r')) s.pop_back();
}

typed_code::~typed_code() { wipe(text_.data(), text_.size()); }

bool typed_code::matches() const {
  if (text_.size() != 4) return false;
  std::array<char, 4> digits{};
  for (size_t i = 0; i < 4; ++i) {
    if (text_[i] < '0' || text_[i] > '9') return false;
    digits[i] = text_[i];
  }
  const bool same = acc.parol_dostupa.differences(digits) == 0;
  wipe(digits.data(), digits.size());
  return same;
}

bool code_from_file(const std::string& path, typed_code& typed, std::string& error,
                    code_keeper keeper) {
  const std::string name = host::shown_name(path);
  host::unique_fd fd;
  uint64_t size = 0;
  if (const host::file_result r = host::open_regular(path, fd, size); !r) {
    error = "Cannot read the code file " + name + ": " + host::reason(r) + ".";
    return false;
  }
  // As ssh takes a key: the user's own file, which no one else may read or
  // write (a file others may write may hold a code they chose); a
  // credential as systemd hands it.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = "Cannot read the code file " + name + ": " + strerror(errno) + ".";
    return false;
  }
  if (keeper == code_keeper::user && st.st_uid != ::geteuid()) {
    error = "The code file " + name +
            " is not your own; it must be a file of yours that no one else may read or write.";
    return false;
  }
  // A credential's group bits are the mask of its ACL, which lets the
  // service's user read it.
  const mode_t others = keeper == code_keeper::user ? (S_IRWXG | S_IRWXO) : S_IRWXO;
  if ((st.st_mode & others) != 0) {
    error = "The code file " + name +
            " may be read or written by others than you; make it yours alone (chmod 600 " + name +
            ").";
    return false;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(most_typed + 1);
  const host::file_result r = host::read_all(fd.get(), bytes, most_typed);
  std::string& s = typed.text();
  s.reserve(most_typed + 1);
  s.assign(bytes.begin(), bytes.end());
  wipe(bytes.data(), bytes.size());
  if (!r) {
    error = "Cannot read the code file " + name + ": " + host::reason(r) + ".";
    return false;
  }
  drop_line_end(s);
  if (!four_digits(s)) {
    error = "The code file " + name +
            " holds no access code: it must hold four digits and at most a line end.";
    return false;
  }
  return true;
}

}  // namespace lnk
