// Builds a board program file from its readable source (the format is told
// in effects/program_source.h), as data/demo.$$$ is built from data/demo.txt.
//   mkdemo SOURCE.txt OUT.$$$
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "effects/program_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkdemo SOURCE.txt OUT.$$$\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkdemo: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const effects::source_build b = effects::build_program(text.str());
  if (b.line != 0) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[1], b.line, b.error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(b.bytes.data(), static_cast<std::streamsize>(b.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkdemo: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[2], b.bytes.size());
  return 0;
}
