/*
 * Draws dialogs straight onto the screen over a saved copy of what they cover. The constructor
 * takes that copy before anything is painted, and close puts it back. editor_box and key_help keep
 * their Popup as a local, so the box disappears when they return after the key press.
 */
#include "ui/popup.h"

#include <algorithm>
#include <string>

#include "host/cp866.h"
#include "ui/layout.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace app {

namespace {
using namespace texts;
}

Popup::Popup(int x, int y, int dx, int dy) : x_(x), y_(y), dx_(dx), dy_(dy) {
  gfx::blkget(x, y, x + dx, y + dy, saved_);
}

Popup::Popup(int x, int y, int dx, int dy, int fill, int frame) : Popup(x, y, dx, dy) {
  gfx::drwfillbox(gfx::mode::set, fill, x, y, x + dx, y + dy);
  border(frame, 2);
}

Popup::~Popup() { close(); }

void Popup::border(int colour, int inset) const {
  gfx::drwbox(gfx::mode::set, colour, x_ + inset, y_ + inset, x_ + dx_ - inset, y_ + dy_ - inset);
}

void Popup::line(int k, std::string_view text, int fg, int bg) const {
  gfx::drwstring(gfx::mode::set, fg, bg, text, x_ + 6, y_ + 7 + 10 * k);
}

void Popup::close() {
  // Restores once only: a second blkput would paint the old copy over whatever was drawn since the
  // first.
  if (!open_) return;
  gfx::blkput(gfx::mode::set, x_, y_, saved_);
  open_ = false;
}

void editor_box(std::string_view message, const std::function<void()>& after_text) {
  Popup box(120, 150, 280, 30, vga::black, vga::white);
  box.border(vga::white, 3);
  box.line(0, message, vga::white, vga::black);
  box.line(1, t_press6, vga::white, vga::black);
  if (after_text) after_text();
  beep();
  beep();
  wait_press();
  beep();
}

void key_help(std::span<const std::string> lines) {
  // Starting from the prompt's width keeps it inside the box when every line is shorter, or there
  // are none.
  size_t widest = t_press6.size();
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const int dx = static_cast<int>(widest) * 8 + 12;
  // The list takes rows 0 to n - 1, row n stays blank and the prompt is row n + 1: 10 keys make 12
  // rows, 132 pixels.
  const int dy = static_cast<int>(lines.size() + 2) * 10 + 12;
  const int x = (gfx::screen_w - dx) / 2, y = (gfx::screen_h - dy) / 2;
  Popup box(x, y, dx, dy, vga::light_cyan, vga::black);
  for (size_t k = 0; k < lines.size(); ++k)
    box.line(static_cast<int>(k), lines[k], vga::black, vga::light_cyan);
  box.line(static_cast<int>(lines.size()) + 1, t_press6, vga::blue, vga::light_cyan);
  wait_press();
}

}  // namespace app
