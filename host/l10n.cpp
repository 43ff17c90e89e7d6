#include "host/l10n.h"

#include <libintl.h>
#include <locale.h>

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

// The operator's LC_MESSAGES and LC_CTYPE, which the lookups use on their
// own thread while they look; none before start() (or when the
// environment names a locale this machine does not have): English.
locale_t messages = locale_t{};

// How many in_english live on this thread.
thread_local int english_scopes = 0;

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
  // value reads the same under every language. The messages' locale is
  // taken only for our own lines: the C library's words (strerror) stay
  // English, as they go into the API's answers and the state file too.
  std::setlocale(LC_CTYPE, "");
  const locale_t before = messages;
  messages = locale_t{};
  // Read through setlocale, whose search of LOCPATH leaves nothing behind
  // (newlocale's keeps its copy), then copied and given back to "C".
  if (std::setlocale(LC_MESSAGES, "")) {
    messages = ::duplocale(LC_GLOBAL_LOCALE);
    std::setlocale(LC_MESSAGES, "C");
  }
  if (before) ::freelocale(before);
  const std::string dir = find_dir();
  ::bindtextdomain(domain, dir.c_str());
  ::bind_textdomain_codeset(domain, "UTF-8");
}

in_english::in_english() { ++english_scopes; }

in_english::~in_english() { --english_scopes; }

const char* tr(const char* english) {
  if (!messages || english_scopes > 0) return english;
  const locale_t was = ::uselocale(messages);
  const char* t = ::dgettext(domain, english);
  ::uselocale(was);
  return t;
}

const char* tr_n(const char* one, const char* many, unsigned long n) {
  if (!messages || english_scopes > 0) return n == 1 ? one : many;
  const locale_t was = ::uselocale(messages);
  const char* t = ::dngettext(domain, one, many, n);
  ::uselocale(was);
  return t;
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
