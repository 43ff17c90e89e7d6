// Builds a board program file from its readable text (the notation is told
// in files/core/program_text.h), as data/demo.$$$ is built from data/demo.txt.
//   mkdemo SOURCE.txt OUT.$$$
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/program.h"
#include "files/core/program_io.h"
#include "files/core/program_text.h"
#include "host/file_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkdemo SOURCE.txt OUT.$$$\n");
    return 1;
  }
  std::vector<uint8_t> text;
  if (const host::file_result r = host::read_file(argv[1], text); !r) {
    std::fprintf(stderr, "mkdemo: cannot read %s: %s\n", argv[1], host::reason(r).c_str());
    return 1;
  }
  // A program file holds what the board holds (files::load_file).
  const files::text_build b = files::from_text(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), board::capacity);
  if (b.line != 0) {
    std::fprintf(stderr, "%s:%d:%d: %s\n", argv[1], b.line, b.column, b.error.c_str());
    return 1;
  }
  const std::span<const uint8_t> program(reinterpret_cast<const uint8_t*>(b.bytes.data()),
                                         b.bytes.size());
  if (const host::file_result r = files::write_program(argv[2], program); !r) {
    std::fprintf(stderr, "mkdemo: cannot write %s: %s\n", argv[2], host::reason(r).c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[2], b.bytes.size());
  return 0;
}
