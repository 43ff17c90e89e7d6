// The preview of a program as an animated GIF, from its first item to its
// end, with no start-up frames: for tablo render and the service's pictures.
// The board, the screen and the editor it plays on are the process's own,
// so one render runs at a time in a process; others wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/kit.h"

namespace shell {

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

// The two halves of play_program, for a player on a host of its own: the
// state the preview starts from set up (the program loaded, the main screen
// drawn, the editor open on it with the cursor on its first byte; the fonts
// read before), then the program played on the host now current from its
// first item to its end.
void set_up_play(const std::vector<uint8_t>& program);
void play_set_up();

struct render_result {
  enum class fault {
    none = 0,
    fonts,   // the fonts could not be read
    output,  // the output could not be written, or is a file the render reads
  };
  fault f = fault::none;
  std::string error;  // one line, when f is not none
};

// Writes the GIF of the preview of program to out_fd when it is 0 or more,
// else to the output out (see host::output_file: a file replaced only once
// the GIF is whole, a FIFO or a device written as a stream). program was
// read from in_fd when it is 0 or more, else from the file in (none when
// empty): that file, and the fonts, are refused as the output, by any name.
render_result render_gif(const std::vector<uint8_t>& program, render_look look, int scale,
                         int out_fd, const std::string& out, const std::string& in = "",
                         int in_fd = -1);

// The GIF of the preview of program, in memory. False, with error, when the
// fonts cannot be read or the picture cannot be made.
bool render_gif_bytes(const std::vector<uint8_t>& program, render_look look, int scale,
                      std::vector<uint8_t>& gif, std::string& error);

}  // namespace shell
