// The GIF image encoder of the recorder: one rectangle of palette indexes as
// an image descriptor, a local colour table of just the colours it holds, and
// its LZW data. A recorded board frame holds two or three colours, so its
// codes start at 3 bits, and the dictionary is an array indexed by code and
// symbol rather than a hash table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {

// The 256 colours of a GIF colour table: red, green, blue, 8 bits each.
using gif_colours = std::array<uint8_t, 3 * 256>;

class gif_encoder {
 public:
  gif_encoder();

  // Appends to out the image of w x h pixels placed at (left, top) of the
  // logical screen; row y of its palette indexes starts at px + y * stride.
  // w and h are 1 .. 65535.
  void image(std::vector<uint8_t>& out, const uint8_t* px, ptrdiff_t stride, int left, int top,
             int w, int h, const gif_colours& colours);

 private:
  static constexpr int max_jump = 4;  // the most symbols one step of a match takes

  int find_colours(const uint8_t* px, ptrdiff_t stride, int w, int h);
  void to_symbols(const uint8_t* px, ptrdiff_t stride, int w, int h, int count);
  void compress(size_t n, int k, int min_bits);
  template <int k, int jump>
  void compress_jumps(size_t n, int min_bits);

  std::array<uint8_t, 256> colour_{};  // the local table: colour_[symbol] is a palette index
  int last_count_ = 0;                 // the colours of the image before
  std::array<uint8_t, 256> sym_{};     // palette index -> symbol
  std::vector<uint8_t> syms_;          // the image's symbols, row after row
  std::vector<uint8_t> words_;         // words_[i]: symbols i .. i + jump - 1 as one number

  // The dictionary of up to 4 symbols (2 bits): step_[(code << k) + symbol]
  // is the code of the string followed by the symbol, 0 when there is none;
  // deep_[(code << 4) + word] the longest string the next jump symbols make.
  std::vector<uint16_t> step_;
  std::vector<uint16_t> deep_;
  std::vector<std::array<uint16_t, max_jump>> up_;  // up_[code][j]: its string less j + 1 symbols
  std::vector<uint8_t> tail_;                       // the code's last jump symbols as one number

  // The dictionary of more symbols: next_[(code << k) + symbol] as step_,
  // as large as the symbols of the images so far need; slot_ says where
  // each code stands in it, to clear it again.
  std::vector<uint16_t> next_;
  std::vector<uint32_t> slot_;

  std::vector<uint8_t> data_;  // the LZW code stream of the image, before its blocks
  size_t data_len_ = 0;        // its bytes
};

}  // namespace gfx
