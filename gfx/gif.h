// A recorder of what the screen shows, for looking at the preview away from
// the board: a rectangle of every presented frame, written as an animated GIF
// in the VGA palette whose frames stand exactly as long as they stood.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gfx/kit.h"

namespace gfx {

class gif_recorder {
 public:
  // Records the rectangle (x1, y1)-(x2, y2), inclusive, cut to the screen.
  explicit gif_recorder(int x1 = 0, int y1 = 0, int x2 = screen_w - 1, int y2 = screen_h - 1);

  // Called at every present: the frame shows from t_ms on (t_ms not before
  // the time of the call before).
  void add(const Frame& frame, int64_t t_ms);

  // Writes what was recorded, the last picture standing until end_ms, as a
  // looping GIF; false when nothing was recorded or the file cannot be
  // written. Recording may go on afterwards.
  //
  // Delays are centiseconds counted from the first picture: a picture stands
  // from floor(start / 10 ms) to floor(next start / 10 ms), so the remainders
  // carry and the delays add up to the whole time, exact to 10 ms.
  // Consecutive identical pictures are one. No delay is below 2 cs (players
  // stretch shorter ones): a picture that would stand shorter gives its time
  // to the next one, and a last picture that would stand shorter takes its
  // 2 cs from the one before, so the final picture is always kept.
  bool write(const std::string& path, int64_t end_ms) const;

  int width() const { return w_; }
  int height() const { return h_; }

 private:
  struct picture {
    std::vector<uint8_t> px;  // w_ x h_ palette indexes, row by row
    int64_t start_cs;         // from the first picture
  };
  struct encoder_state {
    std::vector<uint8_t> shown;  // the picture the frames so far leave; empty at first
    std::vector<uint8_t> bytes;  // their graphic control blocks and images
    bool ok = true;              // false once a frame could not be encoded
  };

  int64_t cs(int64_t t_ms) const { return (t_ms - t0_) / 10; }
  void encode(encoder_state& e, const picture& p, int64_t delay_cs) const;

  int x_, y_, w_, h_;
  int64_t t0_ = 0;
  std::deque<picture> held_;  // pictures not yet encoded: the last two
  encoder_state done_;        // the pictures before them
};

}  // namespace gfx
