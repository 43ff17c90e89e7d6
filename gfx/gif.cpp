#include "gfx/gif.h"

#include <gif_lib.h>

#include <algorithm>

#include "host/file_io.h"

namespace gfx {

namespace {

constexpr int64_t min_delay_cs = 2;
constexpr int64_t max_delay_cs = 65535;  // a GIF delay is 16 bits
constexpr int64_t long_part_cs = 60000;  // the pieces a longer stand is cut into

int append(GifFileType* g, const GifByteType* bytes, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// A GIF stream into memory with the screen descriptor and the VGA palette
// written; closing it frees it.
struct stream {
  std::vector<uint8_t> bytes;
  GifFileType* gif = nullptr;
  size_t header = 0;  // bytes of the header, screen descriptor and palette

  stream(int w, int h) {
    int err = 0;
    gif = EGifOpen(&bytes, append, &err);
    if (!gif) return;
    EGifSetGifVersion(gif, true);
    GifColorType colours[256];
    const Palette& pal = vga_palette();
    for (int i = 0; i < 256; ++i) {
      // 6-bit channels to 8 bits: 0 stays 0, 63 becomes 255.
      colours[i] = {static_cast<GifByteType>(pal[i].r << 2 | pal[i].r >> 4),
                    static_cast<GifByteType>(pal[i].g << 2 | pal[i].g >> 4),
                    static_cast<GifByteType>(pal[i].b << 2 | pal[i].b >> 4)};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    const bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok) close();
    header = bytes.size();
  }
  ~stream() { close(); }
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  // Ends the stream; true when every byte of it was written.
  bool close() {
    if (!gif) return false;
    int err = 0;
    const bool ok = EGifCloseFile(gif, &err) == GIF_OK;
    gif = nullptr;
    return ok;
  }
};

}  // namespace

gif_recorder::gif_recorder(int x1, int y1, int x2, int y2) {
  x_ = std::clamp(x1, 0, screen_w - 1);
  y_ = std::clamp(y1, 0, screen_h - 1);
  w_ = std::max(1, std::clamp(x2, 0, screen_w - 1) - x_ + 1);
  h_ = std::max(1, std::clamp(y2, 0, screen_h - 1) - y_ + 1);
}

void gif_recorder::add(const Frame& frame, int64_t t_ms) {
  std::vector<uint8_t> px(static_cast<size_t>(w_) * h_);
  for (int y = 0; y < h_; ++y)
    std::copy_n(frame.px.begin() + (y_ + y) * screen_w + x_, w_, px.begin() + y * w_);
  if (held_.empty() && done_.bytes.empty()) {
    t0_ = t_ms;
    held_.push_back({std::move(px), 0});
    return;
  }
  if (px == held_.back().px) return;
  int64_t start = std::max(cs(t_ms), held_.back().start_cs);
  if (start - held_.back().start_cs < min_delay_cs) {
    // Too short: the last picture's time goes to this one.
    start = held_.back().start_cs;
    held_.pop_back();
    if (!held_.empty() && held_.back().px == px) return;
  }
  held_.push_back({std::move(px), start});
  while (held_.size() > 2) {
    encode(done_, held_[0], held_[1].start_cs - held_[0].start_cs);
    held_.pop_front();
  }
}

// One picture as one or more frames: the rectangle where it differs from the
// picture shown before, left in place for the next frame to draw over.
void gif_recorder::encode(encoder_state& e, const picture& p, int64_t delay_cs) const {
  while (delay_cs > 0) {
    const int64_t d = delay_cs > max_delay_cs ? long_part_cs : delay_cs;
    delay_cs -= d;
    int left = 0, top = 0, right = w_ - 1, bottom = h_ - 1;
    if (!e.shown.empty()) {
      left = w_, top = h_, right = -1, bottom = -1;
      for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x)
          if (p.px[y * w_ + x] != e.shown[y * w_ + x]) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
      if (right < 0) left = top = right = bottom = 0;  // the same again: one pixel
    }
    stream s(w_, h_);
    GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, static_cast<int>(d), NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    const int rw = right - left + 1;
    bool ok = s.gif && EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
              EGifPutImageDesc(s.gif, left, top, rw, bottom - top + 1, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(rw);
    for (int y = top; ok && y <= bottom; ++y) {
      std::copy_n(p.px.begin() + y * w_ + left, rw, line.begin());
      ok = EGifPutLine(s.gif, line.data(), rw) == GIF_OK;
    }
    const size_t header = s.header;
    if (!s.close() || !ok) {
      e.ok = false;
      return;
    }
    // The stream's frame without its header and its closing ';'.
    e.bytes.insert(e.bytes.end(), s.bytes.begin() + header, s.bytes.end() - 1);
    e.shown = p.px;
  }
}

bool gif_recorder::write(const std::string& path, int64_t end_ms) const {
  if (held_.empty()) return false;
  std::deque<picture> tail = held_;
  const int64_t end = std::max(cs(end_ms), tail.back().start_cs);
  if (tail.size() == 2 && end - tail[1].start_cs < min_delay_cs) {
    // The final picture takes its 2 cs from the one before, all of it when
    // that one would stand too short then.
    if (end - min_delay_cs - tail[0].start_cs >= min_delay_cs) {
      tail[1].start_cs = end - min_delay_cs;
    } else {
      tail[1].start_cs = tail[0].start_cs;
      tail.pop_front();
    }
  }
  encoder_state e = done_;
  for (size_t i = 0; i < tail.size(); ++i) {
    const int64_t until = i + 1 < tail.size() ? tail[i + 1].start_cs : end;
    encode(e, tail[i], std::max(until - tail[i].start_cs, min_delay_cs));
  }
  if (!e.ok) return false;

  // The header, the palette and the loop for ever (NETSCAPE2.0, count 0).
  stream s(w_, h_);
  if (!s.gif) return false;
  const GifByteType loop[3] = {1, 0, 0};
  bool ok = EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
            EGifPutExtensionBlock(s.gif, 11, "NETSCAPE2.0") == GIF_OK &&
            EGifPutExtensionBlock(s.gif, 3, loop) == GIF_OK &&
            EGifPutExtensionTrailer(s.gif) == GIF_OK;
  if (!s.close() || !ok) return false;
  s.bytes.pop_back();  // the closing ';', written again after the frames
  s.bytes.insert(s.bytes.end(), e.bytes.begin(), e.bytes.end());
  s.bytes.push_back(';');

  return static_cast<bool>(host::write_file(path, s.bytes));
}

}  // namespace gfx
