// Whole-program key sequences: the program run on the headless host in a
// scratch directory holding a few program files, against a board on a
// scripted line, by keys the input picks from a table (at most 300 of them).
// At every present the program and the editor's position keep their
// invariants; every program the board receives is the program of the moment;
// after the run the program holds at most 5900 bytes and its terminating
// zero, and the directory holds only program files of at most 5900 bytes
// without a zero byte (but for the empty program's one zero byte).
//
// The input: one byte for the board's behaviour and the file opened at
// start, then one byte per key.
#include "host/keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options.h"
#include "board/program.h"
#include "common.h"
#include "editor/edit_state.h"
#include "editor/view.h"
#include "files/core/program_io.h"
#include "host/cp866.h"
#include "host/file_io.h"
#include "link/scripted_line.h"
#include "link/wire.h"
#include "shell/shell.h"

namespace {

using fuzz::check;

constexpr size_t max_keys = 300;

// Entries of the key table that are no single key.
constexpr int access_code = -1;   // the four digits of the access code
constexpr int wait_short = -2;    // the next key comes 100 ms later
constexpr int wait_long = -3;     // 1500 ms later
constexpr int wait_play = -4;     // 20 s later: long into the preview
constexpr int clip_plain = -5;    // plain text on the clipboard, for a paste
constexpr int clip_program = -6;  // a program text on the clipboard

constexpr int key_table[] = {
    key::f1, key::f2, key::f3, key::f4, key::f5, key::f6, key::f7, key::f8, key::f9, key::f10,
    // moving and deleting
    key::up, key::down, key::left, key::right, key::home, key::end, key::pgup, key::pgdn,
    key::enter, key::esc, key::ins, key::del, key::backspace, key::tab,
    // blocks, leaving, the window's close request
    key::ctrl_f7, key::ctrl_f8, key::ctrl_f9, key::ctrl_d, key::alt_x, key::close,
    // undo, redo, the clipboard, the key help
    key::ctrl_z, key::ctrl_y, key::ctrl_z, key::ctrl_c, key::ctrl_v, key::shift_ins, key::f12,
    clip_plain, clip_program,
    // characters: Latin, a path separator, Cyrillic а and я, the no-break
    // space, a command code
    'a', 'Z', ' ', '{', '/', 0xA0, 0xEF, 0xFF, 0x02,
    // digits, the access code among them
    '0', '1', '3', '4', '8', '9', access_code, access_code, wait_short, wait_long, wait_play,
    // the keys that answer most questions, once more
    key::enter, key::esc, key::right, key::down};

// The board on the other end of the line: it answers each request after
// 20 ms, as its behaviour says, takes the programs written to it and answers
// reads with the one taken last.
enum class behaviour { board, silent, wrong_first, stops, late, hangs_up, count };

class board_line final : public lnk::Line {
 public:
  explicit board_line(behaviour b) : b_(b) {
    if (b == behaviour::hangs_up) wire_.lost_at = 4000;
  }

  // Every exchange opens the device afresh: whatever the one before left
  // unfinished is forgotten.
  bool open(const std::string& device) override {
    syncs_ = 0;
    writing_ = false;
    return wire_.open(device);
  }
  void close() override { wire_.close(); }
  lnk::io put(uint8_t b, int64_t deadline_ms) override {
    const lnk::io r = wire_.put(b, deadline_ms);
    if (r == lnk::io::ok) take(b);
    return r;
  }
  lnk::rx get(int64_t deadline_ms) override { return wire_.get(deadline_ms); }
  void wait_until(int64_t t_ms) override { wire_.wait_until(t_ms); }
  lnk::io drain(int64_t deadline_ms) override { return wire_.drain(deadline_ms); }
  const std::string& error() const override { return wire_.error(); }
  int error_number() const override { return wire_.error_number(); }

 private:
  void reply(int delay_ms, std::vector<uint8_t> bytes) {
    wire_.arrive(host::current().now_ms() + delay_ms, bytes);
  }

  void take(uint8_t b) {
    namespace w = lnk::wire;
    if (writing_) {
      if (b != w::end) {
        program_.push_back(b);
        return;
      }
      writing_ = false;
      // A write goes out from the main screen, the program outside the
      // editor: what arrives is the program as it stands.
      const std::string now = fuzz::program_text();
      check(std::string(program_.begin(), program_.end()) == now,
            "the board received another program than the one written");
      check(program_.size() <= static_cast<size_t>(board::capacity),
            "the board received more than 5900 bytes");
      stored_ = program_;
      return;
    }
    if (b == w::sync) {
      syncs_ = std::min(syncs_ + 1, 2);
      return;
    }
    const bool request = syncs_ == 2 && (b == w::cmd_write || b == w::cmd_read);
    syncs_ = 0;
    if (!request) return;
    switch (b_) {
      case behaviour::silent:
        return;
      case behaviour::wrong_first:
        return reply(20, {w::ready});
      case behaviour::stops:
        return reply(20, {w::sync});
      default:
        break;
    }
    const int delay = b_ == behaviour::late ? 2900 : 20;
    if (b == w::cmd_write) {
      writing_ = true;
      program_.clear();
      return reply(delay, {w::sync, w::sync, w::ready});
    }
    std::vector<uint8_t> answer = {w::sync, w::sync, w::ready};
    answer.insert(answer.end(), stored_.begin(), stored_.end());
    answer.push_back(w::end);
    reply(delay, answer);
  }

  behaviour b_;
  lnk::ScriptedLine wire_;
  int syncs_ = 0;
  bool writing_ = false;
  std::vector<uint8_t> program_;  // a write's bytes so far
  std::vector<uint8_t> stored_ = {'B', 'O', 'A', 'R', 'D', ' ', 0x02, 'o', 'p'};
};

// The program and the editor's position as they must stand at every present.
void check_state() {
  const auto& p = board::prog;
  auto check = [](bool ok, const char* what) {
    if (!ok)
      fuzz::fail(std::string(what) + " (adr_text " + std::to_string(p.adr_text) + ", xvost " +
                 std::to_string(p.xvost) + ", golova " + std::to_string(p.golova) + ", cursor " +
                 std::to_string(p.curx) + "," + std::to_string(p.cury) +
                 (editor::ed.open ? ", in the editor)" : ")"));
  };
  const int len = board::length();
  if (editor::ed.open) {
    // The end cell stands behind the program, which may then be full.
    check(p.xvost >= 0 && p.xvost <= board::capacity, "xvost out of the editor's range");
    for (int i = 1; i <= board::end_zeros; ++i)
      check(p.text_buf[p.xvost + i] == 0, "a byte behind the editor's end cell is not zero");
    check(p.golova <= p.adr_text && p.adr_text < p.golova + editor::cells,
          "the position is outside the editor window");
    check(p.curx == editor::grid_x + editor::cell_w * ((p.adr_text - p.golova) % editor::cols) &&
              p.cury == editor::grid_y + editor::cell_h * ((p.adr_text - p.golova) / editor::cols),
          "the cursor cell is not on the position");
  } else {
    check(len >= 0 && len <= board::capacity, "the program holds more than 5900 bytes");
    check(p.text_buf[len] == 0, "the program has no terminating zero");
  }
  // Once the editor has closed, the position may still stand where its end
  // cell stood, one past the last byte; the editor puts the end cell back
  // there when it opens again.
  check(0 <= p.adr_text && p.adr_text <= (editor::ed.open ? p.xvost : len),
        "the position is outside the program");
  check(p.golova >= 0 && p.golova % editor::cols == 0, "golova is not a multiple of 50");
}

// The program files the directory starts with.
void make_files(const fuzz::scratch_dir& dir) {
  static const std::string demo = [] {
    std::vector<uint8_t> bytes;
    if (!host::read_file(TABLO_SOURCE_DIR "/data/demo.$$$", bytes)) fuzz::fail("no data/demo.$$$");
    return std::string(bytes.begin(), bytes.end());
  }();
  // Four bytes short of a full board: fonts, text and operands.
  const std::string piece = std::string(1, '\x11') + "Full board \x02";
  std::string full;
  while (full.size() < static_cast<size_t>(board::capacity) - 4) full += piece;
  full.resize(board::capacity - 4);
  const std::pair<const char*, std::string> files[] = {
      {"A.$$$", demo}, {"B.$$$", "\x8f\xe0\xa8\xa2\xa5\xe2 \x1e\x02 operand"}, {"FULL.$$$", full}};
  for (const auto& [name, bytes] : files)
    check(static_cast<bool>(host::write_file(
              dir / name, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))),
          "cannot write a program file into the scratch directory");
}

// Every file the run leaves is a program file of at most 5900 bytes, none
// of them zero.
void check_files(const fuzz::scratch_dir& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
    const std::string name = e.path().filename().string();
    if (std::getenv("TABLO_FUZZ_SHOW"))
      std::fprintf(stderr, "left: %s, %ju bytes\n", name.c_str(),
                   static_cast<uintmax_t>(e.file_size(ec)));
    if (!name.ends_with(".$$$")) fuzz::fail("the run left a file that is no program file: " + name);
    check(e.is_regular_file(), "the run left a program file that is no regular file");
    std::vector<uint8_t> bytes;
    check(static_cast<bool>(host::read_file(e.path().string(), bytes)),
          "a program file the run left cannot be read");
    check(bytes.size() <= static_cast<size_t>(board::capacity),
          "a program file the run left holds more than 5900 bytes");
    // The saver writes the empty program of start-up as its one zero byte,
    // which loads back as the empty program (files/program_file.cpp).
    const bool empty_program = bytes.size() == 1 && bytes[0] == 0;
    check(empty_program || std::find(bytes.begin(), bytes.end(), 0) == bytes.end(),
          "a program file the run left holds a zero byte");
  }
}

int no_sync(int) { return 0; }

// The keys as a script of the scripted run (tablo --headless --keys), and
// the file opened, for replaying an input by hand.
std::string as_script(const app::options& o) {
  static const char* names[] = {"F1",      "F2",      "F3",      "F4",     "F5",        "F6",
                                "F7",      "F8",      "F9",      "F10",    "Up",        "Down",
                                "Left",    "Right",   "Home",    "End",    "PgUp",      "PgDn",
                                "Enter",   "Esc",     "Ins",     "Del",    "Backspace", "Tab",
                                "Ctrl-F7", "Ctrl-F8", "Ctrl-F9", "Ctrl-D", "Alt-X",     "Close",
                                "Ctrl-Z",  "Ctrl-Y",  "Ctrl-C",  "Ctrl-V", "Shift-Ins", "F12"};
  std::string s;
  for (const host::script_key& k : o.keys) {
    if (k.code == host::script_key::clip_code) {
      std::string quoted;
      for (char c : k.clip)
        quoted += c == '\n'   ? std::string("\\n")
                  : c == '\t' ? "\\t"
                  : c == '"'  ? "\\\""
                              : std::string(1, c);
      s += "clip:\"" + quoted + "\" ";
      continue;
    }
    if (k.wait_ms) s += "wait:" + std::to_string(k.wait_ms) + " ";
    std::string name;
    for (const char* n : names)
      if (key::by_name(n) == k.code) name = n;
    if (name.empty() && k.code < 32) name = "<code " + std::to_string(k.code) + ">";
    if (name.empty()) {
      const char c = static_cast<char>(k.code);
      name = "\"" + cp866::to_utf8(std::string_view(&c, 1)) + "\"";
    }
    s += name + " ";
  }
  return s + (o.copy ? "--copy " : "") + o.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_all();
  // A scratch directory does not need its files on the disk.
  files::write_hooks.sync = no_sync;
  fuzz::scratch_dir dir(true);
  make_files(dir);

  fuzz::reader in{data, size};
  const uint8_t how = in.byte();
  board_line line(static_cast<behaviour>(how % static_cast<int>(behaviour::count)));
  lnk::set_line(&line);
  lnk::port.com1 = "scripted-COM1";
  lnk::port.com2 = "scripted-COM2";

  app::options o;
  o.headless = true;
  switch (how / static_cast<int>(behaviour::count) % 4) {
    case 1:
      o.file = "A.$$$";
      break;
    case 2:
      o.file = "B.$$$";
      break;
    case 3:
      o.file = "FULL.$$$", o.copy = true;
      break;
    default:
      break;
  }
  int wait = 0;
  for (size_t n = 0; n < max_keys && !in.empty(); ++n) {
    const int k = key_table[in.byte() % std::size(key_table)];
    if (k == wait_short || k == wait_long || k == wait_play) {
      wait += k == wait_short ? 100 : k == wait_long ? 1500 : 20000;
      continue;
    }
    if (k == clip_plain || k == clip_program) {
      o.keys.push_back(host::script_key::clipboard(
          k == clip_plain ? "Табло {x};\tok\n€?"
                          : "; tablo program text\n{Шторка}ABC\n{FONT2}Текст\n"));
      continue;
    }
    if (k == access_code) {
      for (char c : {'3', '0', '4', '8'}) o.keys.push_back({c, std::exchange(wait, 0)});
      continue;
    }
    o.keys.push_back({k, std::exchange(wait, 0)});
  }

  if (std::getenv("TABLO_FUZZ_SHOW"))
    std::fprintf(stderr, "board %d, keys: %s\n", how % static_cast<int>(behaviour::count),
                 as_script(o).c_str());

  host::Headless hh;
  hh.on_present = [](const gfx::Frame&, int64_t) { check_state(); };
  std::ostringstream err;
  const int status = app::run_headless(o, hh, err);
  host::set_current(nullptr);
  lnk::set_line(nullptr);
  if (status != 0)
    fuzz::fail("the run ended with status " + std::to_string(status) + ": " + err.str());

  if (!editor::ed.open) {
    check(board::length() <= board::capacity, "the program holds more than 5900 bytes");
    check(board::prog.text_buf[board::length()] == 0, "the program has no terminating zero");
  } else {
    check(board::prog.xvost <= board::capacity, "the editor holds more than 5900 bytes");
  }
  check_files(dir);
  return 0;
}
