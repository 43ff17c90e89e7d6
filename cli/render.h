// tablo render: the preview of a program as an animated GIF, from its first
// item to its end, with no start-up frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/status.h"
#include "gfx/kit.h"

namespace cli {

enum class render_look {
  pixels = 0,  // the board window as the screen shows it
  leds,        // the board's dots as round LEDs
};

// The scales a look takes, and the one it has unless told.
struct scale_range {
  int least, most, fallback;
};
scale_range scales(render_look look);

// Plays program from its first item to its end as the preview plays it, on a
// headless host of its own, the main screen and the editor around the board
// window as they stand when F5 starts the preview; on_present sees every
// frame from the first step on with its time. end_ms is the time the
// preview ends. False, with error, when the fonts cannot be read.
bool play_program(const std::vector<uint8_t>& program,
                  const std::function<void(const gfx::Frame&, int64_t)>& on_present,
                  int64_t& end_ms, std::string& error);

struct render_result {
  status s = status::done;
  std::string error;  // one line, when s is not done
};

// Writes the GIF of the preview of program to out_fd when it is 0 or more,
// else to the output out (see host::output_file: a file replaced only once
// the GIF is whole, a FIFO or a device written as a stream). program was
// read from in_fd when it is 0 or more, else from the file in (none when
// empty): that file, and the fonts, are refused as the output, by any name.
render_result render_gif(const std::vector<uint8_t>& program, render_look look, int scale,
                         int out_fd, const std::string& out, const std::string& in = "",
                         int in_fd = -1);

}  // namespace cli
