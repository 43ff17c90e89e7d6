// Builds a board program file from its readable text (the notation is told
// in files/program_text.h), as data/demo.$$$ is built from data/demo.txt.
//   mkdemo SOURCE.txt OUT.$$$
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "board/program.h"
#include "files/program_text.h"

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
  // A program file holds one byte less than the board (files::load_file).
  const files::text_build b = files::from_text(text.str(), board::capacity - 1);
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
