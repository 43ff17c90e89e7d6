#include "host/script.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "host/cp866.h"
#include "host/frame.h"
#include "host/keys.h"
#include "host/shown.h"

namespace host {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The whole of digits as an int from lo to hi (a sign allowed when lo < 0).
bool number_in(std::string_view digits, int lo, int hi, int& n) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() && n >= lo &&
         n <= hi;
}

// X,Y of a point of the screen.
bool point_of(std::string_view text, int& x, int& y) {
  const size_t comma = text.find(',');
  return comma != text.npos && number_in(text.substr(0, comma), 0, gfx::screen_w - 1, x) &&
         number_in(text.substr(comma + 1), 0, gfx::screen_h - 1, y);
}

}  // namespace

bool parse_script(std::string_view text, std::vector<script_key>& keys, std::string& error) {
  // The waits before one key add up; the clock of a key's wait holds an int.
  int64_t wait = 0;
  size_t i = 0;
  auto add = [&](int code) {
    keys.push_back({code, static_cast<int>(wait)});
    wait = 0;
  };
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    // clip:"TEXT" puts TEXT on the clipboard; it takes no wait of its own.
    const bool clip = text.substr(i).starts_with("clip:\"");
    if (clip) i += 5;
    if (text[i] == '"') {
      std::string utf8;
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          ++j;
          // In clipboard text \n and \t are a line end and a tab.
          if (clip && (text[j] == 'n' || text[j] == 't')) {
            utf8 += text[j] == 'n' ? '\n' : '\t';
            continue;
          }
        }
        utf8 += text[j];
      }
      if (j >= text.size()) {
        error = "unterminated text in key script: " + shown_name(text.substr(i));
        return false;
      }
      if (clip) {
        keys.push_back(script_key::clipboard(utf8));
        i = j + 1;
        continue;
      }
      std::string_view rest = utf8;
      while (!rest.empty()) {
        std::string_view before = rest;
        char32_t cp = cp866::next_code_point(rest);
        uint8_t b = cp866::from_unicode(cp);
        if (b < 32) {
          error = "key script text has a character the board cannot show: " +
                  std::string(before.substr(0, before.size() - rest.size()));
          return false;
        }
        add(b);
      }
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.starts_with("wait:")) {
      std::string_view digits = token.substr(5);
      int ms = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || ms < 0) {
        error = "bad wait in key script: " + shown_name(token);
        return false;
      }
      wait += ms;
      if (wait > std::numeric_limits<int>::max()) {
        error = "waits in key script too long before one key (at most " +
                std::to_string(std::numeric_limits<int>::max()) + " ms): " + std::string(token);
        return false;
      }
      continue;
    }
    // The mouse: click:X,Y and double:X,Y press the left button at a point
    // of the screen (double twice, the second press a double click's);
    // wheel:N turns the wheel N steps, up above 0, down below.
    if (token.starts_with("click:") || token.starts_with("double:")) {
      const bool twice = token.front() == 'd';
      mouse_event m{.button = 1, .clicks = 1};
      if (!point_of(token.substr(twice ? 7 : 6), m.x, m.y)) {
        error = "bad point in key script (X from 0 to 639, Y from 0 to 479): " + shown_name(token);
        return false;
      }
      keys.push_back(script_key::of_mouse(m, static_cast<int>(wait)));
      wait = 0;
      if (twice) {
        m.clicks = 2;
        keys.push_back(script_key::of_mouse(m));
      }
      continue;
    }
    if (token.starts_with("wheel:")) {
      mouse_event m;
      if (!number_in(token.substr(6), -100, 100, m.wheel) || m.wheel == 0) {
        error = "bad wheel steps in key script (1 to 100, or -1 to -100): " + shown_name(token);
        return false;
      }
      keys.push_back(script_key::of_mouse(m, static_cast<int>(wait)));
      wait = 0;
      continue;
    }
    int code = key::by_name(token);
    if (code == 0) {
      error = "unknown key in key script: " + shown_name(token);
      return false;
    }
    add(code);
  }
  if (wait > 0) add(0);
  return true;
}

}  // namespace host
