// The common ground of the fuzz targets: every subsystem back at its start-up
// state before each input, a headless host, a scratch directory made afresh
// for an input, and the one way a target reports a broken invariant.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "board/fonts.h"
#include "board/program.h"
#include "board/simboard.h"
#include "editor/block_state.h"
#include "editor/edit_state.h"
#include "editor/view.h"
#include "effects/effects.h"
#include "files/core/file_state.h"
#include "files/core/program_io.h"
#include "gfx/kit.h"
#include "host/datafile.h"
#include "host/headless.h"
#include "host/host.h"
#include "link/access.h"
#include "link/line.h"
#include "link/port_state.h"
#include "link/transfer.h"
#include "screen/screen.h"
#include "tools/lib/start_state.h"
#include "ui/ui.h"

namespace fuzz {

// Names no device, so that nothing a target does can reach a real serial port.
constexpr const char* no_port = "/nonexistent/tablo-fuzz-port";

// A broken invariant: one line on standard error, then abort, which libFuzzer
// takes for a crash and keeps the input that caused it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\nINVARIANT BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Every subsystem back at its start-up state, as the tests' fixture does it;
// the data files from the source tree.
inline void reset_all() {
  start_state::reset_all(no_port);
  host::data.dirs = {TABLO_SOURCE_DIR "/data"};
}

using start_state::fake_fonts;

// The program outside the editor: these bytes (at most 5900, none of them
// zero), then the terminating zero.
inline void set_program(std::string_view bytes) {
  auto& prog = board::prog;
  std::copy(bytes.begin(), bytes.end(), prog.text_buf.begin());
  prog.text_buf[bytes.size()] = 0;
  prog.xvost = static_cast<int16_t>(bytes.empty() ? 0 : bytes.size() - 1);
}

// The program's bytes outside the editor.
inline std::string program_text() {
  const auto& buf = board::prog.text_buf;
  return std::string(buf.begin(), buf.begin() + board::length());
}

// A headless host, current while it lives.
struct headless_scope {
  host::Headless hh;
  headless_scope() { host::set_current(&hh); }
  ~headless_scope() { host::set_current(nullptr); }
  headless_scope(const headless_scope&) = delete;
  headless_scope& operator=(const headless_scope&) = delete;
};

// A directory of its own for one input, removed with all it holds when it
// goes out of scope. With enter, it is the current directory meanwhile.
class scratch_dir {
 public:
  explicit scratch_dir(bool enter = false) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tablo-fuzz-XXXXXX";
    if (!mkdtemp(name.data())) fail("cannot make a scratch directory in " + name);
    path_ = name;
    if (enter) {
      old_ = std::filesystem::current_path();
      if (::chdir(path_.c_str()) != 0) fail("cannot enter the scratch directory " + path_);
    }
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file in the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  std::filesystem::path old_;
};

// Takes the fuzzer's bytes from the front, 0 once they are used up.
struct reader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  unsigned le16() {
    unsigned lo = byte();
    return lo | unsigned{byte()} << 8;
  }
  std::string_view rest() const { return {reinterpret_cast<const char*>(p), n}; }
};

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
