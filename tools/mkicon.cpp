// Draws the program's icon from a board font in every size of the desktop's
// icon theme: DIR/NxN/apps/tablo.png for N = 16, 32, 48, 64, 128 and 256.
//   mkicon FON.fon DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "board/icon.h"
#include "gfx/kit.h"
#include "host/file_io.h"

// Exits with 2 on a wrong argument count, 1 when the font cannot be used or an icon cannot be
// written, and 0 once all sizes are done.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkicon FON.fon DIR\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  icon::font_bytes font{};
  if (const host::file_result r = host::read_file(argv[1], bytes); !r) {
    std::fprintf(stderr, "mkicon: cannot read %s: %s\n", argv[1], host::reason(r).c_str());
    return 1;
  }
  // The copy below fills a fixed array, so a longer file would run past its end and a shorter one
  // would leave blank glyphs.
  if (bytes.size() != font.size()) {
    std::fprintf(stderr, "mkicon: %s is not a font file of %zu bytes\n", argv[1], font.size());
    return 1;
  }
  std::copy(bytes.begin(), bytes.end(), font.begin());
  for (const int size : icon::sizes) {
    const std::string n = std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / (n + "x" + n) / "apps";
    std::error_code ec;
    // Directories that already exist are no error, so the tool can run again over the same DIR.
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / "tablo.png").string();
    // The first failure ends the run; sizes written before it stay on disk.
    if (ec || !gfx::write_png_rgba(size, size, icon::draw(font, size), path)) {
      std::fprintf(stderr, "mkicon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
