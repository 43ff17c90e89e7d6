// A window of just the board, as the command line's preview opens it: what
// it shows of each frame presented, and the maker of one, which the entry
// point gives where the program has a window (the SDL one, in
// host/sdl_board_window.h) and a test replaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

namespace host {

// A picture of w x h palette indexes, row by row, that paint makes of each
// frame presented; the window shows it in the frame's palette, each pixel
// as a square of scale x scale window pixels at the start (less where the
// display is too small for that).
struct board_picture {
  int w = 0, h = 0;
  int scale = 1;
  std::function<void(const gfx::Frame&, uint8_t* px)> paint;
  std::string title;  // the window's title, UTF-8
};

// Makes a host whose screen is such a window: its keys are those of the
// window, its clock real time, its waits on real descriptors.
using board_window_maker = std::function<std::unique_ptr<Host>(const board_picture&)>;

}  // namespace host
