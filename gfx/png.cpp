// Frames as PNG pictures (screen captures of the tools and tests), and
// true-colour pictures with transparency (the tools' icons).
#include <png.h>

#include <vector>

#include "gfx/kit.h"
#include "host/file_io.h"

namespace gfx {

namespace {

// A failure is reported by the result alone: no message on the terminal.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep bytes, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + n);
}
void flush(png_structp) {}

// What a picture is to libpng: its size, its colour type, the palette of a
// palette picture (else nullptr) and its rows of row_bytes bytes one after
// the other.
struct png_picture {
  int w = 0, h = 0;
  int colour_type = PNG_COLOR_TYPE_PALETTE;
  const png_color* plte = nullptr;
  const uint8_t* rows = nullptr;
  size_t row_bytes = 0;
};

// libpng reports its errors by longjmp back to the setjmp below; nothing with
// a destructor may live in this function, or it would be skipped.
bool encode_png(std::vector<uint8_t>* out, const png_picture* pic) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append, flush);
  png_set_IHDR(png, info, pic->w, pic->h, 8, pic->colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (pic->plte) png_set_PLTE(png, info, pic->plte, 256);
  png_write_info(png, info);
  for (int y = 0; y < pic->h; ++y) {
    // libpng's row type is not const, but writing only reads it.
    png_write_row(png, const_cast<png_bytep>(pic->rows + y * pic->row_bytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool png_of(const Frame& frame, std::vector<uint8_t>& bytes) {
  png_color plte[256];
  for (int i = 0; i < 256; ++i) {
    // 6-bit levels to 8-bit, 63 to 255.
    const RGB c = frame.pal[i];
    plte[i] = {png_byte(c.r << 2 | c.r >> 4), png_byte(c.g << 2 | c.g >> 4),
               png_byte(c.b << 2 | c.b >> 4)};
  }
  const png_picture pic{screen_w, screen_h,        PNG_COLOR_TYPE_PALETTE,
                        plte,     frame.px.data(), screen_w};
  bytes.clear();
  return encode_png(&bytes, &pic);
}

bool write_png(const Frame& frame, const std::string& path) {
  std::vector<uint8_t> bytes;
  return png_of(frame, bytes) && host::write_output(path, bytes);
}

bool write_png_rgba(int w, int h, std::span<const uint8_t> rgba, const std::string& path) {
  if (w < 1 || h < 1 || rgba.size() != static_cast<size_t>(w) * h * 4) return false;
  const png_picture pic{w, h, PNG_COLOR_TYPE_RGB_ALPHA, nullptr, rgba.data(), size_t(w) * 4};
  std::vector<uint8_t> bytes;
  return encode_png(&bytes, &pic) && host::write_output(path, bytes);
}

}  // namespace gfx
