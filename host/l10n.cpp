#include "host/l10n.h"

#include <libintl.h>

#include <clocale>

namespace l10n {

namespace {

constexpr const char* domain = "tablo";

}  // namespace

void start() {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  ::bind_textdomain_codeset(domain, "UTF-8");
}

const char* tr(const char* english) { return ::dgettext(domain, english); }

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    if (c == '{') {
      size_t j = i + 1;
      size_t n = 0;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9')
        n = n * 10 + static_cast<size_t>(pattern[j++] - '0');
      if (j > i + 1 && j < pattern.size() && pattern[j] == '}' && n >= 1 && n <= args.size()) {
        out += *(args.begin() + (n - 1));
        i = j;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace l10n
