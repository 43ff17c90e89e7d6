// The pop-up every dialog is: the screen under its rectangle saved when it
// opens and put back when it closes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "gfx/kit.h"

namespace app {

class Popup {
 public:
  // Saves the screen under (x, y)-(x + dx, y + dy).
  Popup(int x, int y, int dx, int dy);
  // Saves it, fills the rectangle with fill and draws a border in frame
  // colour 2 pixels inside its edge.
  Popup(int x, int y, int dx, int dy, int fill, int frame);
  ~Popup();
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  // A border in colour, inset pixels inside the edge.
  void border(int colour, int inset) const;
  // Text line k of the usual layout: at (x + 6, y + 7 + 10 k).
  void line(int k, std::string_view text, int fg, int bg) const;
  // Puts the saved screen back now; the destructor then does nothing.
  void close();

  int x() const { return x_; }
  int y() const { return y_; }
  int dx() const { return dx_; }
  int dy() const { return dy_; }

 private:
  int x_, y_, dx_, dy_;
  gfx::RasterBlock saved_;
  bool open_ = true;
};

// The editor's message box: message above "Нажмите любую клавишу", white on
// black in the font current at the time, two beeps, one key, one beep.
// after_text runs once the texts stand, before the beeps.
void editor_box(std::string_view message, const std::function<void()>& after_text = {});

// F12: a box listing a screen's keys, one line each, above "Нажмите любую
// клавишу", black on light cyan in the font current at the time (the
// callers make it font 0); one key closes it.
void key_help(std::span<const std::string> lines);

}  // namespace app
