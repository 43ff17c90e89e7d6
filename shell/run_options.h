// What a run of the program is told by its command line: a window or a
// headless run, its key script and outputs, the program file to open.
#pragma once

#include <string>
#include <vector>

#include "host/headless.h"

namespace app {

struct options {
  bool headless = false;               // run on the headless host
  std::vector<host::script_key> keys;  // the key script of a headless run
  std::string shot;                    // PNG of the whole screen at the end of a headless run
  std::string gif;                     // animated GIF of the board window over a headless run
  int scale = 4;                       // the GIF's size: 4 the window as it is, 1..3 smaller
  std::string file;                    // the program file to open at start
  bool copy = false;                   // open it as a copy, a program of no file
  std::string config;  // --config: the settings file, instead of the user's and the system's
};

}  // namespace app
