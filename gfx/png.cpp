// Frames as PNG pictures (screen captures of the tools and tests).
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

// libpng reports its errors by longjmp back to the setjmp below; nothing with
// a destructor may live in this function, or it would be skipped.
bool encode_png(std::vector<uint8_t>* out, const Frame& frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  png_color plte[256];
  for (int i = 0; i < 256; ++i) {
    // 6-bit levels to 8-bit, 63 to 255.
    const RGB c = frame.pal[i];
    plte[i] = {png_byte(c.r << 2 | c.r >> 4), png_byte(c.g << 2 | c.g >> 4),
               png_byte(c.b << 2 | c.b >> 4)};
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append, flush);
  png_set_IHDR(png, info, screen_w, screen_h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, plte, 256);
  png_write_info(png, info);
  for (int y = 0; y < screen_h; ++y) {
    // libpng's row type is not const, but writing only reads it.
    png_write_row(png, const_cast<png_bytep>(frame.px.data() + y * screen_w));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const Frame& frame, const std::string& path) {
  std::vector<uint8_t> bytes;
  return encode_png(&bytes, frame) && host::write_file(path, bytes);
}

}  // namespace gfx
