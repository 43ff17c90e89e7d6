#include "ui/added_keys.h"

#include <algorithm>

#include "host/cp866.h"

namespace app {

namespace {

// A function key's number, 1 to 12; the other keys come after them.
int rank(int code) {
  if (code >= key::f1 && code <= key::f10) return code - key::f1 + 1;
  if (code == key::f11) return 11;
  if (code == key::f12) return 12;
  return 100;
}

}  // namespace

std::vector<std::string> key_list(std::span<const key_line> own, key_place place,
                                  size_t name_width) {
  std::vector<key_line> lines(own.begin(), own.end());
  for (const added_key& k : added_keys)
    if (!k.does.empty() && added_key_on(place, k.code) == &k)
      lines.push_back({k.code, k.name, k.does});
  std::stable_sort(lines.begin(), lines.end(), [](const key_line& a, const key_line& b) {
    return rank(a.code) < rank(b.code);
  });
  std::vector<std::string> out;
  for (const key_line& l : lines) {
    // Padded in characters, not in the bytes of UTF-8 ("Мышь" is 8 of them).
    std::string name = cp866::from_utf8(l.name);
    name.resize(std::max(name_width, name.size() + 1), ' ');
    out.push_back(name + cp866::from_utf8(l.does));
  }
  return out;
}

}  // namespace app
