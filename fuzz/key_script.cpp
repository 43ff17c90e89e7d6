// The key script of a headless run: whatever the text, the parser either
// refuses it with a message or gives keys that are each a known key or a
// character of 32 or more, with no wait below 0, clipboard text only in
// clipboard entries, which take no wait, mouse events only on the screen,
// and code 0 only as the last entry, after a wait. A script read twice in a row gives its keys
// twice.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "host/keys.h"
#include "host/script.h"

namespace {

using fuzz::check;

// Every code a key name of the script stands for.
const std::set<int>& known_keys() {
  static const std::set<int> codes = [] {
    std::set<int> s;
    for (const char* n : {"F1",    "F2",    "F3",        "F4",      "F5",      "F6",       "F7",
                          "F8",    "F9",    "F10",       "F11",     "F12",     "Esc",      "Enter",
                          "Tab",   "Ins",   "Backspace", "Del",     "Home",    "End",      "PgUp",
                          "PgDn",  "Up",    "Down",      "Left",    "Right",   "Alt-X",    "Ctrl-D",
                          "Close", "Alt-Q", "Ctrl-F7",   "Ctrl-F8", "Ctrl-F9", "Shift-Ins"})
      s.insert(key::by_name(n));
    for (int f = 1; f <= 10; ++f) s.insert(key::by_name("Shift-F" + std::to_string(f)));
    for (char c = 'A'; c <= 'Z'; ++c) {
      s.insert(key::by_name(std::string("Ctrl-") + c));
      s.insert(key::by_name(std::string("Alt-") + c));
      s.insert(key::by_name(std::string("Ctrl-") + static_cast<char>(c - 'A' + 'a')));
      s.insert(key::by_name(std::string("Alt-") + static_cast<char>(c - 'A' + 'a')));
    }
    s.erase(0);
    return s;
  }();
  return codes;
}

void check_keys(const std::vector<host::script_key>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const host::script_key& k = keys[i];
    check(k.wait_ms >= 0, "a key of the script waits less than 0 ms");
    if (k.code == host::script_key::clip_code) {
      check(k.wait_ms == 0, "a clipboard entry of the script waits");
      continue;
    }
    check(k.clip.empty(), "a key of the script holds clipboard text");
    if (k.code == key::mouse) {
      const host::mouse_event& m = k.mouse;
      check(m.x >= 0 && m.x < 640 && m.y >= 0 && m.y < 480,
            "a press of the script is off the screen");
      check(
          (m.button == 1 && (m.clicks == 1 || m.clicks == 2) && m.wheel == 0) ||
              (m.button == 0 && m.clicks == 0 && m.wheel != 0 && m.wheel >= -100 && m.wheel <= 100),
          "a mouse event of the script is neither a left click nor a turn of the wheel");
      continue;
    }
    check(k.mouse == host::mouse_event{}, "a key of the script holds a mouse event");
    if (k.code == 0) {
      check(i + 1 == keys.size(), "code 0 stands before the end of the script");
      check(k.wait_ms > 0, "the script's closing entry has no wait");
      continue;
    }
    check((k.code >= 32 && k.code <= 255) || known_keys().contains(k.code),
          "a key of the script is neither a known key nor a character of 32 or more");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<host::script_key> keys;
  std::string error;
  if (!host::parse_script(text, keys, error)) {
    check(!error.empty(), "a script refused without a message");
    return 0;
  }
  check(error.empty(), "a script read left a message");
  check_keys(keys);

  // Read twice, with a space between: the same keys twice, but where a
  // closing wait of the first joins the first key of the second.
  if (!keys.empty() && keys.back().code == 0) return 0;
  std::vector<host::script_key> twice;
  const std::string doubled = std::string(text) + " " + std::string(text);
  check(host::parse_script(doubled, twice, error), "a script read twice over is refused");
  std::vector<host::script_key> want = keys;
  want.insert(want.end(), keys.begin(), keys.end());
  check(twice == want, "a script read twice over does not give its keys twice");
  return 0;
}
