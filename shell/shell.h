// The program's entry: start-up checks, the splash, the main key loop and the
// exit path.
#pragma once

#include <ostream>

#include "gfx/gif.h"
#include "host/headless.h"
#include "host/host.h"
#include "shell/run_options.h"

namespace app {

// Runs the system on host h; every failure it tells of is one English line on
// err. Returns the exit status: 1 when a start-up check fails or the program
// file named cannot be opened or loaded, else 0.
int tablo_main(const options& o, host::Host& h, std::ostream& err);

// Runs the system on the headless host hh with the script of o; the run ends
// at Alt-X or at the first key wait after the script is used up. Writes the
// screen to o.shot when it is set. Returns the exit status (1 also when the
// shot or the GIF cannot be written).
int run_headless(const options& o, host::Headless& hh, std::ostream& err);

// What a GIF of the board window takes from the screen: with the look
// pixels, the window pixel for pixel at scale 4, and below 4 its 128 x 16
// cells of 4 x 4 pixels, each sampled at its centre and drawn as scale x
// scale; with the look leds each cell an LED of scale x scale.
gfx::gif_view board_window_view(int scale, gfx::gif_look look = gfx::gif_look::pixels);

}  // namespace app
