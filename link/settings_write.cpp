#include "link/settings_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"

namespace lnk {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t most_bytes = 1 << 20;  // a settings file larger than this is not read

bool at(std::string_view t, size_t i, std::string_view s) { return t.substr(i, s.size()) == s; }

// Past the line end at or after i; the end of the text when there is none.
size_t next_line(std::string_view t, size_t i) {
  const size_t nl = t.find('\n', i);
  return nl == npos ? t.size() : nl + 1;
}

// Where the line of i ends: at its '\n' (or the end of the text).
size_t line_end(std::string_view t, size_t i) {
  const size_t nl = t.find('\n', i);
  return nl == npos ? t.size() : nl;
}

size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}

// Past the string whose opening quote is at i. A string that is not closed
// ends at its line end, so that a broken line never takes the lines after
// it; false in closed then.
size_t string_end(std::string_view t, size_t i, bool* closed = nullptr) {
  const char q = t[i];
  const bool basic = q == '"';
  const std::string_view three = basic ? "\"\"\"" : "'''";
  if (closed) *closed = true;
  if (at(t, i, three)) {
    for (size_t j = i + 3; j < t.size(); ++j) {
      if (basic && t[j] == '\\') {
        ++j;
        continue;
      }
      if (at(t, j, three)) {
        j += 3;
        // Up to two quotes more are the string's own: """a""""" holds a"".
        for (int k = 0; k < 2 && j < t.size() && t[j] == q; ++k) ++j;
        return j;
      }
    }
  } else {
    for (size_t j = i + 1; j < t.size() && t[j] != '\n'; ++j) {
      if (basic && t[j] == '\\' && j + 1 < t.size() && t[j + 1] != '\n') {
        ++j;
        continue;
      }
      if (t[j] == q) return j + 1;
    }
  }
  if (closed) *closed = false;
  return line_end(t, i);
}

// Past the value that begins at i: a string, an array or inline table
// (over lines, with the strings and comments in it), or a scalar up to a
// comment or the line end. One that is not closed ends at its line end.
size_t value_end(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  const char c = t[i];
  if (c == '"' || c == '\'') return string_end(t, i);
  if (c == '[' || c == '{') {
    int depth = 0;
    for (size_t j = i; j < t.size();) {
      const char d = t[j];
      if (d == '"' || d == '\'') {
        j = string_end(t, j);
      } else if (d == '#') {
        j = line_end(t, j);
      } else {
        if (d == '[' || d == '{') ++depth;
        if ((d == ']' || d == '}') && --depth == 0) return j + 1;
        ++j;
      }
    }
    return line_end(t, i);
  }
  size_t j = i;
  while (j < t.size() && t[j] != '#' && t[j] != '\n') ++j;
  while (j > i && (t[j - 1] == ' ' || t[j - 1] == '\t' || t[j - 1] == '\r')) --j;
  return j;
}

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The top level of a settings text, as the rewrite needs it.
struct top_level {
  size_t value_begin = npos, value_end = npos;  // the key's value, when it is there
  size_t last_end = npos;                       // past the last key's statement
  size_t header = npos;                         // the first table's header line
};

// Reads the statements of the top level, up to the first table header.
top_level scan(std::string_view t, size_t from, std::string_view key) {
  top_level top;
  for (size_t i = from; i < t.size();) {
    const size_t start = i;
    i = skip_blanks(t, i);
    if (i >= t.size()) break;
    if (t[i] == '\n' || at(t, i, "\r\n") || t[i] == '#') {
      i = next_line(t, i);
      continue;
    }
    if (t[i] == '[') {
      top.header = start;
      break;
    }
    // key = value, the key of one or more parts, bare or quoted, dotted.
    std::vector<std::string_view> parts;
    bool ok = true;
    for (;;) {
      i = skip_blanks(t, i);
      if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
        bool closed = false;
        const size_t e = string_end(t, i, &closed);
        ok = closed && !at(t, i, "\"\"\"") && !at(t, i, "'''");
        if (!ok) break;
        parts.push_back(t.substr(i + 1, e - i - 2));
        i = e;
      } else {
        size_t j = i;
        while (j < t.size() && bare_key_char(t[j])) ++j;
        ok = j > i;
        if (!ok) break;
        parts.push_back(t.substr(i, j - i));
        i = j;
      }
      i = skip_blanks(t, i);
      if (i < t.size() && t[i] == '.') {
        ++i;
        continue;
      }
      break;
    }
    if (!ok || i >= t.size() || t[i] != '=') {
      // No statement this text knows: the line as it is.
      i = next_line(t, start);
      continue;
    }
    const size_t vb = skip_blanks(t, i + 1);
    const size_t ve = value_end(t, vb);
    if (parts.size() == 1 && parts[0] == key) {
      top.value_begin = vb;
      top.value_end = ve;
      return top;
    }
    i = next_line(t, ve);
    top.last_end = i;
  }
  return top;
}

bool utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 0;  // the bytes that follow the first
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Makes the directories of dir that are missing, each 0700.
int make_dirs(const std::string& dir) {
  if (dir.empty()) return 0;
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) return 0;
  }
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string toml_string(std::string_view value) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string s = "\"";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          s += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
        else
          s += ch;
    }
  }
  return s + "\"";
}

std::string with_setting(std::string_view text, std::string_view key, std::string_view value) {
  const size_t from = at(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
  const top_level top = scan(text, from, key);
  const std::string quoted = toml_string(value);
  if (top.value_begin != npos)
    return std::string(text.substr(0, top.value_begin)) + quoted +
           std::string(text.substr(top.value_end));

  const size_t first_nl = text.find('\n');
  const std::string nl =
      first_nl != npos && first_nl > 0 && text[first_nl - 1] == '\r' ? "\r\n" : "\n";
  const std::string line = std::string(key) + " = " + quoted;
  auto insert = [&](size_t pos, const std::string& what) {
    return std::string(text.substr(0, pos)) + what + std::string(text.substr(pos));
  };
  // At the end of a text that lacks its last line end, the new line goes on
  // a line of its own and lacks one too.
  auto at_end = [&] {
    if (text.size() > from && text.back() != '\n') return std::string(text) + nl + line;
    return std::string(text) + line + nl;
  };
  if (top.last_end != npos)
    return top.last_end == text.size() ? at_end() : insert(top.last_end, line + nl);
  if (top.header == npos) return at_end();
  // Before the first table, and before the comment lines right above its
  // header, which speak of the table.
  size_t pos = top.header;
  while (pos > from) {
    // The line before pos, which ends with the '\n' at pos - 1.
    const size_t prev = pos >= 2 ? text.rfind('\n', pos - 2) : npos;
    const size_t begin = prev == npos || prev + 1 < from ? from : prev + 1;
    if (text[skip_blanks(text, begin)] != '#') break;
    pos = begin;
  }
  return insert(pos, line + nl + nl);
}

bool keep_setting(const std::string& path, std::string_view key, std::string_view value,
                  std::string& error) {
  const std::string what = std::string(key) + " = " + toml_string(value);
  auto fail = [&](const std::string& why) {
    error = l10n::fill(l10n::tr("Could not keep {1} in the settings file {2}: {3}."),
                       {host::shown_name(what), host::shown_name(path), why});
    return false;
  };
  if (path.empty()) {
    error = l10n::fill(l10n::tr("Could not keep {1}: no settings file (neither XDG_CONFIG_HOME nor "
                                "HOME names a directory)."),
                       {host::shown_name(what)});
    return false;
  }
  if (!utf8(value))
    return fail(l10n::tr("the name is not UTF-8, which a settings file cannot hold"));
  std::vector<uint8_t> old;
  struct stat st {};
  std::string dir = parent_of(path);
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(l10n::tr("it is not a regular file"));
    if (const host::file_result r = host::read_file(path, old, most_bytes); !r)
      return fail(host::reason(r));
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) dir = parent_of(real);
  } else if (errno != ENOENT) {
    return fail(std::strerror(errno));
  } else if (const int err = make_dirs(dir); err != 0) {
    return fail(l10n::fill(l10n::tr("cannot make its directory {1}: {2}"),
                           {host::shown_name(dir), std::strerror(err)}));
  }
  const std::string text = with_setting(
      std::string_view(reinterpret_cast<const char*>(old.data()), old.size()), key, value);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (const host::file_result r = host::write_output(path, bytes); !r) return fail(host::reason(r));
  // The new name on the disk too: the directory brought there as the file was.
  if (const host::unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d)
    (void)::fsync(d.get());
  return true;
}

}  // namespace lnk
