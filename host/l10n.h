// The English lines of the command line, of the window's standard error and
// of the service, in the operator's language: the message catalogue of the
// domain "tablo" (gettext), English as written where it has none. Only the
// locale's messages and character type are taken from the environment;
// numbers, JSON, the C library's words and the board's texts stay as they
// are everywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace l10n {

// Takes LC_MESSAGES and LC_CTYPE from the environment for the lines of the
// catalogue, and finds the catalogue; the entry point calls it once, before
// the first line and before any other thread starts. The
// catalogue is looked for in TABLO_LOCALEDIR when it is set, else in locale/
// beside the executable (a build tree), else in ../share/locale from it
// (where the package puts it), else where the build was told it installs.
void start();

// english itself: marks a line that is kept in a table and translated where
// it is shown (tr(row.help)), so that the catalogue's template finds it.
constexpr const char* mark(const char* english) { return english; }

// english in the operator's language; english itself when the catalogue has
// no line for it (or none was started). The result lives as long as the
// program.
const char* tr(const char* english);

// one or many in the operator's language, in the form of its language for
// the number n ("1 byte", "2 bytes"; Russian has three forms).
const char* tr_n(const char* one, const char* many, unsigned long n);

// While one lives, tr() and tr_n() give the English on this thread: for the
// lines that go into an API's answer, a payload or a file, which read the
// same whatever the operator's language. They nest.
class in_english {
 public:
  in_english();
  ~in_english();
  in_english(const in_english&) = delete;
  in_english& operator=(const in_english&) = delete;
};

// pattern with {1}, {2}, ... replaced by the args in that order; a
// translation may put them in another order. "{{" stands for "{".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace l10n
