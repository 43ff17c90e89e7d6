#include "gfx/gif_encode.h"

#include <algorithm>
#include <bit>

namespace gfx {

namespace {

constexpr uint32_t max_codes = 4096;  // the dictionary of 12-bit codes
// The dictionary starts over once it holds 4095 codes, as giflib's encoder
// does: every decoder knows that point.
constexpr uint32_t last_code = max_codes - 1;
constexpr uint16_t no_code = 0xFFFF;
// A match takes symbols of 4 bits in all at a time: 4 of 1 bit, 2 of 2.
constexpr int deep_bits = 4;

// An entry of deep_: the longest string c that a string and the next jump
// symbols make, t symbols longer; its low bits are 0 when it took all jump
// symbols (the entry is then where c's own row starts), else t + 1.
constexpr uint16_t deep_entry(uint32_t c, int t, int jump) {
  return static_cast<uint16_t>(c << deep_bits | (t == jump ? 0 : t + 1));
}

void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The bytes an image of n pixels can take: each pixel ends at most one
// 12-bit code, a clear code comes every 4088 codes or more, and 8 bytes are
// kept for the stores past the last byte.
size_t data_bound(size_t n) { return (n + n / 4000 + 4) * 12 / 8 + 16; }

// The code stream of LZW as GIF has it: codes of min_bits + 1 bits at first,
// one bit wider each time the next code to be made no longer fits, a clear
// code first and whenever the dictionary is full, the end code last; the
// bits packed from the lowest up.
struct code_writer {
  uint8_t* out;
  const int min_bits;
  const uint32_t clear = 1u << min_bits, end = clear + 1, first = clear + 2;
  uint32_t acc = 0;  // bits not yet stored, the first from bit 0 up
  int bits = 0;
  int width = 0;
  uint32_t limit = 0;  // the first code that does not fit width bits
  uint32_t next_code = 0;

  code_writer(uint8_t* o, int mb) : out(o), min_bits(mb) {
    start();
    put(clear);
  }
  // The dictionary is empty again.
  void start() {
    width = min_bits + 1;
    limit = 1u << width;
    next_code = first;
  }
  // Without a branch: the whole bytes (up to 2 with up to 7 bits left
  // before) are stored, and a third byte that may be incomplete.
  void put(uint32_t code) {
    acc |= code << bits;
    bits += width;
    out[0] = static_cast<uint8_t>(acc);
    out[1] = static_cast<uint8_t>(acc >> 8);
    out[2] = static_cast<uint8_t>(acc >> 16);
    const int bytes = bits >> 3;
    out += bytes;
    acc >>= 8 * bytes;
    bits &= 7;
  }
  // A code of the image, and the width of the codes after it.
  void emit(uint32_t code) {
    put(code);
    if (next_code >= limit) {
      ++width;
      limit <<= 1;
    }
  }
  // The end code and the last bits; the end of the stream.
  uint8_t* close() {
    put(end);
    if (bits > 0) *out++ = static_cast<uint8_t>(acc);
    return out;
  }
};

// words[i]: symbols i .. i + jump - 1 of k bits as one number, the first
// the highest; with the shifts known the compiler makes vector code of it.
template <int k, int jump>
void make_words(const uint8_t* __restrict s, uint8_t* __restrict words, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = 0;
    for (int j = 0; j < jump; ++j) v = static_cast<uint8_t>(v << k | s[i + j]);
    words[i] = v;
  }
}

}  // namespace

gif_encoder::gif_encoder()
    : step_(max_codes << 2),
      deep_(max_codes << deep_bits),
      up_(max_codes),
      tail_(max_codes),
      slot_(max_codes) {}

void gif_encoder::image(std::vector<uint8_t>& out, const uint8_t* px, ptrdiff_t stride, int left,
                        int top, int w, int h, const gif_colours& colours) {
  const int count = find_colours(px, stride, w, h);
  const int k = std::bit_width(static_cast<unsigned>(count - 1));  // bits of a symbol
  const int table_bits = std::max(1, k);
  const int min_bits = std::max(2, table_bits);  // GIF's least LZW code size is 2

  out.push_back(0x2C);
  put16(out, left);
  put16(out, top);
  put16(out, w);
  put16(out, h);
  out.push_back(static_cast<uint8_t>(0x80 | (table_bits - 1)));  // a local table of 2^table_bits
  const size_t table = out.size();
  out.resize(table + (size_t{3} << table_bits), 0);
  for (int s = 0; s < count; ++s)
    std::copy_n(colours.begin() + 3 * colour_[s], 3, out.begin() + table + 3 * s);

  const size_t n = static_cast<size_t>(w) * h;
  to_symbols(px, stride, w, h, count);
  if (data_.size() < data_bound(n)) data_.resize(data_bound(n));
  if (k <= 2) {
    // One colour as two: its symbols are all 0 of 1 bit.
    if (k <= 1) compress_jumps<1, deep_bits>(n, min_bits);
    if (k == 2) compress_jumps<2, deep_bits / 2>(n, min_bits);
  } else {
    compress(n, k, min_bits);
  }

  // The code stream in sub-blocks of up to 255 bytes, then an empty one.
  out.push_back(static_cast<uint8_t>(min_bits));
  for (size_t at = 0; at < data_len_; at += 255) {
    const size_t m = std::min<size_t>(255, data_len_ - at);
    out.push_back(static_cast<uint8_t>(m));
    out.insert(out.end(), data_.begin() + at, data_.begin() + at + m);
  }
  out.push_back(0);
}

// The colours of the image into colour_, in palette order; their count.
int gif_encoder::find_colours(const uint8_t* px, ptrdiff_t stride, int w, int h) {
  // Mostly they are those of the image before, or some of them: one pass
  // that the compiler turns into vector code tells.
  if (last_count_ > 0 && last_count_ <= 4) {
    uint8_t c[4];
    for (int j = 0; j < 4; ++j) c[j] = colour_[std::min(j, last_count_ - 1)];
    uint8_t in0 = 0, in1 = 0, in2 = 0, in3 = 0, other = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = px + y * stride;
      for (int x = 0; x < w; ++x) {
        const uint8_t v = row[x];
        const uint8_t e0 = v == c[0], e1 = v == c[1], e2 = v == c[2], e3 = v == c[3];
        in0 |= e0, in1 |= e1, in2 |= e2, in3 |= e3;
        other |= static_cast<uint8_t>(!(e0 | e1 | e2 | e3));
      }
    }
    if (!other) {
      const uint8_t in[4] = {in0, in1, in2, in3};
      int count = 0;
      for (int j = 0; j < last_count_; ++j)
        if (in[j]) colour_[count++] = c[j];
      return last_count_ = count;
    }
  }
  std::array<uint8_t, 256> seen{};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = px + y * stride;
    for (int x = 0; x < w; ++x) seen[row[x]] = 1;
  }
  int count = 0;
  for (int c = 0; c < 256; ++c)
    if (seen[c]) colour_[count++] = static_cast<uint8_t>(c);
  return last_count_ = count;
}

// The image's pixels as symbols, row after row into syms_, with max_jump
// zeros after them.
void gif_encoder::to_symbols(const uint8_t* px, ptrdiff_t stride, int w, int h, int count) {
  const size_t n = static_cast<size_t>(w) * h;
  if (syms_.size() < n + max_jump) syms_.resize(n + max_jump);
  uint8_t* s = syms_.data();
  if (count <= 4) {
    // By comparison, which vector code does sixteen or more at a time: the
    // symbol is 1, 2 or 3 where the pixel is colour 1, 2 or 3 of the table;
    // the places of colours the table does not have take one no pixel has.
    uint8_t absent = 0;
    while (std::find(colour_.begin(), colour_.begin() + count, absent) != colour_.begin() + count)
      ++absent;
    uint8_t m[4];
    for (int j = 0; j < 4; ++j) m[j] = j < count ? colour_[j] : absent;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = px + y * stride;
      uint8_t* o = s + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const uint8_t v = row[x];
        o[x] = static_cast<uint8_t>((v == m[1]) + 2 * (v == m[2]) + 3 * (v == m[3]));
      }
    }
  } else {
    for (int j = 0; j < count; ++j) sym_[colour_[j]] = static_cast<uint8_t>(j);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = px + y * stride;
      uint8_t* o = s + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) o[x] = sym_[row[x]];
    }
  }
  std::fill_n(s + n, max_jump, 0);
}

// LZW over the symbols with next_ as the dictionary, one symbol at a time.
void gif_encoder::compress(size_t n, int k, int min_bits) {
  if (next_.size() < max_codes << k) next_.resize(max_codes << k);
  code_writer wr(data_.data(), min_bits);
  uint16_t* next = next_.data();
  auto forget = [&] {
    for (uint32_t c = wr.first; c < wr.next_code; ++c) next[slot_[c]] = 0;
  };
  const uint8_t* s = syms_.data();
  uint32_t cur = s[0];
  for (size_t i = 1; i < n; ++i) {
    const uint32_t at = (cur << k) + s[i];
    if (next[at]) {
      cur = next[at];
      continue;
    }
    wr.emit(cur);
    if (wr.next_code < last_code) {
      next[at] = static_cast<uint16_t>(wr.next_code);
      slot_[wr.next_code++] = at;
    } else {
      wr.put(wr.clear);
      forget();
      wr.start();
    }
    cur = s[i];
  }
  wr.emit(cur);
  forget();
  data_len_ = static_cast<size_t>(wr.close() - data_.data());
}

// LZW over symbols of k bits (1 or 2), matching jump symbols (4 bits in
// all) at a time: deep_ tells for a string and the next jump symbols the
// longest string of the dictionary they make, and how many of them it takes.
// A match then costs one load per jump symbols, and its end is known without
// stepping through the last few. Every new code makes its own rows, so
// nothing is cleared afterwards; a clear code makes the rows of the single
// symbols again.
template <int k, int jump>
void gif_encoder::compress_jumps(size_t n, int min_bits) {
  static_assert(k * jump == deep_bits);
  constexpr uint32_t low = (1u << deep_bits) - 1;
  // The empty string, a code the dictionary never makes: a match starts
  // there.
  constexpr uint32_t empty = last_code;
  constexpr uint32_t syms = 1u << k;
  const uint8_t* s = syms_.data();
  if (words_.size() < n) words_.resize(n);
  uint8_t* word = words_.data();
  make_words<k, jump>(s, word, n);

  code_writer wr(data_.data(), min_bits);
  uint16_t* step = step_.data();
  uint16_t* deep = deep_.data();
  // A string the dictionary has just made: no longer one of it yet.
  auto new_row = [&](uint32_t c) {
    std::fill_n(deep + (c << deep_bits), 1u << deep_bits, deep_entry(c, 0, jump));
    std::fill_n(step + (c << k), syms, 0);
  };
  // The dictionary of the single symbols, and the empty string before them.
  auto single_symbols = [&] {
    for (uint32_t r = 0; r < syms; ++r) {
      up_[r].fill(no_code);
      up_[r][0] = empty;
      tail_[r] = static_cast<uint8_t>(r);
      new_row(r);
    }
    for (uint32_t w = 0; w < 1u << deep_bits; ++w)
      deep[(empty << deep_bits) + w] = deep_entry(w >> k * (jump - 1), 1, jump);
  };
  // The string of cur followed by sym: the entries of the strings up to
  // jump symbols shorter whose next symbols lead to it.
  auto add = [&](uint32_t cur, uint32_t sym) {
    const uint32_t c = wr.next_code++;
    step[(cur << k) + sym] = static_cast<uint16_t>(c);
    new_row(c);
    up_[c][0] = static_cast<uint16_t>(cur);
    for (int j = 1; j < jump; ++j) up_[c][j] = up_[cur][j - 1];
    const uint32_t tail = (tail_[cur] << k | sym) & ((1u << deep_bits) - 1);
    tail_[c] = static_cast<uint8_t>(tail);
    for (int t = 1; t <= jump; ++t) {
      const uint32_t from = up_[c][t - 1];
      if (from == no_code) break;
      const int free_bits = k * (jump - t);  // the symbols after it, any
      const uint32_t path = tail & ((1u << k * t) - 1);
      std::fill_n(deep + (from << deep_bits) + (path << free_bits), 1u << free_bits,
                  deep_entry(c, t, jump));
    }
  };

  single_symbols();
  uint32_t at = empty << deep_bits;  // the string matched so far, shifted
  uint32_t cur = empty;
  size_t i = 0;
  for (;;) {
    uint32_t found = 0;
    while (i + jump <= n) {
      found = deep[at + word[i]];
      if (found & low) break;
      at = found;
      i += jump;
    }
    if (i + jump <= n) {
      cur = found >> deep_bits;
      i += (found & low) - 1;
    } else {
      // The last few symbols one by one.
      cur = at >> deep_bits;
      if (cur == empty) cur = s[i++];
      while (i < n && step[(cur << k) + s[i]]) cur = step[(cur << k) + s[i++]];
      if (i == n) break;
    }
    wr.emit(cur);
    if (wr.next_code < last_code) {
      add(cur, s[i]);
    } else {
      wr.put(wr.clear);
      wr.start();
      single_symbols();
    }
    at = empty << deep_bits;
  }
  wr.emit(cur);
  data_len_ = static_cast<size_t>(wr.close() - data_.data());
}

}  // namespace gfx
