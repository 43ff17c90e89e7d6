#include "host/l10n.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef TABLO_LOCALEDIR
#define TABLO_LOCALEDIR "/usr/share/locale"
#endif

namespace l10n {

namespace {

namespace fs = std::filesystem;

constexpr const char* domain = "tablo";

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string find_dir() {
  if (const char* dir = std::getenv("TABLO_LOCALEDIR"); dir && *dir) return dir;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / "locale";
    if (is_dir(beside)) return beside.string();
    const fs::path installed = exe.parent_path().parent_path() / "share" / "locale";
    if (is_dir(installed)) return installed.string();
  }
  return TABLO_LOCALEDIR;
}

}  // namespace

void start() {
  // LC_NUMERIC, LC_TIME and the rest stay "C": a number, a date or a JSON
  // value reads the same under every language.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  const std::string dir = find_dir();
  ::bindtextdomain(domain, dir.c_str());
  ::bind_textdomain_codeset(domain, "UTF-8");
}

const char* tr(const char* english) { return ::dgettext(domain, english); }

const char* tr_n(const char* one, const char* many, unsigned long n) {
  return ::dngettext(domain, one, many, n);
}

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
