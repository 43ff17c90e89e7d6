/*
 * Shows a message in a pop-up that stays until a key is pressed. The text is wrapped before the
 * box is opened, because the box's width and height come from the finished lines. The pop-up is a
 * local of note_box, so returning from the key wait puts the covered screen back.
 */
#include "ui/note_box.h"

#include <algorithm>

#include "host/cp866.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace app {

namespace {

constexpr size_t box_chars = 72;  // 576 pixels of text: the box stays on the screen
constexpr size_t box_lines = 12;
// Below the link's error box (100 to 150), whose place it would hide.
constexpr int box_y = 160;

}  // namespace

std::vector<std::string> wrapped(std::string_view text, size_t width) {
  // Converted before any measuring: CP866 has one byte per character, so the sizes below count
  // characters.
  const std::string s = cp866::from_utf8(text, nullptr, '?');
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t end = s.find(' ', i);
    if (end == std::string::npos) end = s.size();
    std::string word = s.substr(i, end - i);
    i = end;
    if (word.empty()) break;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) {
      line += " " + word;
      continue;
    }
    // With width 5, a 12-character word gives two full lines and leaves 2 characters for the next
    // word to join. width must be at least 1, or erase removes nothing and the loop never ends.
    for (; word.size() > width; word.erase(0, width)) lines.push_back(word.substr(0, width));
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void note_box(std::string_view text) {
  std::vector<std::string> lines = wrapped(text, box_chars);
  if (lines.size() > box_lines) lines.resize(box_lines);
  size_t widest = texts::press_any_key.size();
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const int dx = static_cast<int>(widest) * 8 + 12;
  // Two extra rows hold a blank line and the prompt: 12 lines make 152 pixels.
  const int dy = static_cast<int>(lines.size() + 2) * 10 + 12;
  Popup box((gfx::screen_w - dx) / 2, box_y, dx, dy, vga::red, vga::yellow);
  for (size_t k = 0; k < lines.size(); ++k)
    box.line(static_cast<int>(k), lines[k], vga::yellow, vga::red);
  box.line(static_cast<int>(lines.size()) + 1, texts::press_any_key, vga::yellow, vga::red);
  wait_press();
}

}  // namespace app
