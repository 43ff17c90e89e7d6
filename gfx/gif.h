// A recorder of what the screen shows, for looking at the preview away from
// the board: a rectangle of every presented frame, written as it goes into
// an animated GIF in the VGA palette whose frames stand exactly as long as
// they stood.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gif_encode.h"
#include "gfx/kit.h"
#include "gfx/view.h"
#include "host/file_io.h"

namespace gfx {

class gif_recorder {
 public:
  // How long the picture the recording ends on stands after the end.
  static constexpr int64_t final_ms = 1000;
  // The threads that encode pictures beside the caller when it does not
  // say how many: for pictures of 16384 pixels or more (an encoder is
  // quicker than a thread's wake-up on smaller ones), one for each processor
  // the process may run on beyond the caller's, up to this; and only once the
  // recording has proved long, when the caller has encoded workers_after
  // such pictures itself. (The sample program has 329 of them at scale 4,
  // 12 ms of encoding: workers from its first picture cost 15 ms more
  // processor time in all for a gain in wall time within the noise of a
  // busy machine; the longest program has 47,000, where they take the
  // recording from 2.5 s to 0.8 s, and the first 512 alone cost it 2 %.)
  // Where the caller would wait for the workers, it encodes the next
  // picture none of them has taken itself.
  static constexpr int most_workers = 4;
  static constexpr int workers_after = 512;

  // Writes the GIF into out (see host::output_file: a file is replaced only
  // once the recording is whole, a FIFO or a device is a stream), the header
  // first; result() tells whether its opening went well. Pictures that differ
  // in 16384 pixels or more from the one before are encoded by `workers`
  // threads from the start (-1: as said above; 0: none, the caller encodes
  // them all); the file is the same whoever encodes them.
  explicit gif_recorder(host::output_file out, const gif_view& view = {}, int workers = -1);
  // The same into the output path, with no inputs to keep.
  explicit gif_recorder(const std::string& path, const gif_view& view = {}, int workers = -1);
  // The same into fd, an open descriptor it takes and closes at the end: a
  // file, a pipe, standard output; the recorder writes it in order and never
  // seeks. No descriptor is a failure to open (EBADF).
  explicit gif_recorder(host::unique_fd fd, const gif_view& view = {}, int workers = -1);
  ~gif_recorder();
  gif_recorder(const gif_recorder&) = delete;
  gif_recorder& operator=(const gif_recorder&) = delete;

  // Called at every present: the frame shows from t_ms on (t_ms not before
  // the time of the call before). Each picture is encoded and written once
  // the one after it has stood 2 cs.
  void add(const Frame& frame, int64_t t_ms);

  // Ends the recording at end_ms: the last picture stands until then and
  // final_ms more, and the file is closed and takes its name. True when a
  // picture was recorded and every byte of the file written; nothing is
  // recorded afterwards. Otherwise no file is made (an old one stands).
  //
  // Delays are centiseconds counted from the first picture: a picture stands
  // from floor(start / 10 ms) to floor(next start / 10 ms), so the remainders
  // carry and the delays add up to the whole time, exact to 10 ms.
  // Consecutive identical pictures are one. No delay is below 2 cs (players
  // stretch shorter ones): a picture that would stand shorter gives its time
  // to the next one.
  [[nodiscard]] bool finish(int64_t end_ms);

  // The first failure of the file: its opening, a write, its close or its
  // taking the name.
  host::file_result result() const { return result_; }
  // The output being written (its temporary file, while there is one).
  const host::output_file& output() const { return out_file_; }

  int width() const { return w_; }
  int height() const { return h_; }

 private:
  using pixels = std::shared_ptr<const uint8_t[]>;  // w_ x h_ palette indexes, row by row
  struct picture {
    pixels px;
    int64_t start_cs;  // from the first picture
  };
  struct crew;

  void start_workers(int n);
  int64_t cs(int64_t t_ms) const { return (t_ms - t0_) / 10; }
  bool same(const pixels& a, const uint8_t* b) const;
  void encode(const picture& p, int64_t delay_cs);
  void collect(bool all);
  void flush();

  view_picture picture_;  // what each frame added is made into
  int w_, h_;             // its size
  gif_colours colours_;
  host::output_file out_file_;
  host::file_result result_;
  int later_workers_ = 0;  // workers to start once the recording has proved long
  int big_pictures_ = 0;   // pictures for workers the caller has encoded till then
  bool started_ = false, finished_ = false;
  int64_t t0_ = 0;
  // Picture buffers no picture holds, to use again; before the pictures, so
  // that it outlives them.
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  std::shared_ptr<uint8_t[]> taken_;  // the picture of the last frame added
  std::deque<picture> held_;          // pictures not yet encoded: the last two
  pixels shown_;                      // the picture the frames so far leave; none at first
  std::vector<uint8_t> out_;          // bytes not yet written to the file
  gif_encoder encoder_;               // the caller's, for the pictures the workers do not take
  std::unique_ptr<crew> crew_;        // the workers and the pictures they encode
};

}  // namespace gfx
