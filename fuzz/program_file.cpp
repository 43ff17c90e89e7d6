// The program-file loader on a file that holds the input: a file of at most
// 5900 bytes loads as exactly its non-zero bytes; a larger one is refused
// with its box and leaves the program and the screen as they were. The safe
// writer then writes the loaded program and the raw input, and the reader
// gives their bytes back.
#include "files/program_file.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/program.h"
#include "common.h"
#include "files/core/file_state.h"
#include "files/core/program_io.h"
#include "host/file_io.h"
#include "host/keys.h"

namespace {

using fuzz::check;

std::vector<uint8_t> without_zeros(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  for (uint8_t b : bytes)
    if (b != 0) out.push_back(b);
  return out;
}

// Writes bytes with the program writer and reads them back with the program
// reader: the file holds exactly the bytes, and the program is their
// non-zero bytes.
void write_and_read_back(const std::string& path, std::span<const uint8_t> bytes) {
  files::write_note note;
  check(static_cast<bool>(files::write_program(path, bytes, &note)),
        "write_program failed in the scratch directory");
  check(note.kept.empty(), "write_program kept a copy after a write that went well");
  std::vector<uint8_t> raw;
  check(static_cast<bool>(host::read_file(path, raw)), "the file just written cannot be read");
  check(std::equal(raw.begin(), raw.end(), bytes.begin(), bytes.end()),
        "the file written does not hold exactly the bytes");
  std::vector<uint8_t> program;
  check(static_cast<bool>(files::read_program(path, program)),
        "read_program failed on the file just written");
  check(program == without_zeros(bytes), "read_program does not give the non-zero bytes back");
}

int no_sync(int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_all();
  // A scratch directory does not need its files on the disk.
  files::write_hooks.sync = no_sync;
  fuzz::headless_scope host;
  fuzz::fake_fonts();
  fuzz::scratch_dir dir;
  const std::span<const uint8_t> input(data, size);

  const std::string path = dir / "P.$$$";
  check(static_cast<bool>(host::write_file(path, input)), "cannot write the input file");

  // A program of its own before the load, with a position in it.
  const std::string old = "old program \x02 with a command";
  fuzz::set_program(old);
  board::set_position(5, 0);
  files::fst.yes_edit = 1;
  const auto before = board::prog;
  const auto screen_before = gfx::screen.px;
  host.hh.script({{key::enter, 0}});  // closes the refusal box, should there be one

  host::file_result r;
  const int refused = files::load_file(path, &r);
  const auto& prog = board::prog;
  if (size <= static_cast<size_t>(board::capacity)) {
    check(refused == 0, "a file of at most 5900 bytes was refused");
    check(static_cast<bool>(r), "a load that went well tells of a failure");
    const std::vector<uint8_t> want = without_zeros(input);
    const std::string got = fuzz::program_text();
    check(std::vector<uint8_t>(got.begin(), got.end()) == want,
          "the program loaded is not the file's non-zero bytes");
    check(prog.text_buf[want.size()] == 0, "the program loaded has no terminating zero");
    check(prog.xvost == static_cast<int>(want.size()) - 1,
          "xvost is not the index of the last byte loaded (-1 for none)");
    check(prog.adr_text == 0 && prog.golova == 0, "a load leaves the position off the start");
    check(files::fst.yes_edit == 0, "a program just loaded counts as changed");
    check(host.hh.script_left() == 1, "a load that went well waited for a key");
  } else {
    check(refused == 1, "a file of more than 5900 bytes was loaded");
    check(r.failed == host::file_step::too_large, "a file too large is refused for another reason");
    check(prog.text_buf == before.text_buf && prog.xvost == before.xvost &&
              prog.adr_text == before.adr_text && prog.golova == before.golova,
          "a refused load changed the program");
    check(files::fst.yes_edit == 1, "a refused load changed the program's state");
    check(host.hh.script_left() == 0, "the refusal box took no key");
    check(gfx::screen.px == screen_before, "the refusal box left something on the screen");
  }
  check(board::length() <= board::capacity, "the program holds more than 5900 bytes");

  // The loaded program over the file it came from, then the raw input as a
  // new file.
  const std::string loaded = fuzz::program_text();
  write_and_read_back(path,
                      std::span(reinterpret_cast<const uint8_t*>(loaded.data()), loaded.size()));
  write_and_read_back(dir / "NEW.$$$", input);
  return 0;
}
