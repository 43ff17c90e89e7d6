#include "files/insert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/layout.h"
#include "app/popup.h"
#include "app/screen.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
#include "files/directory.h"
#include "files/file_state.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "files/texts.h"

namespace files {

namespace vga = app::vga;

namespace {

using board::prog;

using namespace texts;
constexpr int preview_bytes = 600;

using file_ptr = std::unique_ptr<FILE, int (*)(FILE*)>;

file_ptr open_regular(const std::string& path, long& size) {
  file_ptr f(std::fopen(path.c_str(), "rb"), std::fclose);
  struct stat st {};
  if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return file_ptr(nullptr, std::fclose);
  size = static_cast<long>(st.st_size);
  return f;
}

bool too_big(long size) { return prog.xvost + size >= board::capacity; }

// Shows the first bytes of the file, or why it cannot be inserted; true when
// it can.
bool preview(const std::string& path, bool first) {
  long size = 0;
  file_ptr f = open_regular(path, size);
  if (!f) return false;
  if (too_big(size)) {
    gfx::drwstring(gfx::mode::set, vga::red, vga::light_grey, first ? t_too_big_first : t_too_big_later, 298, 340);
    gfx::drwstring(gfx::mode::set, vga::red, vga::light_grey, t_too_big_2, 298, 350);
    return false;
  }
  int x = 250, y = 250;
  for (int n = 0, c; n < preview_bytes && (c = std::fgetc(f.get())) != EOF; ++n) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b != 0) gfx::drwstring(gfx::mode::set, b >= 32 ? vga::blue : vga::black, vga::light_grey, std::string_view(reinterpret_cast<char*>(&b), 1), x, y);
    if (x < 482) {
      x += 8;
    } else {
      x = 250;
      y += 10;
    }
    if (board::is_font_code(b)) {
      board::set_font(b - board::CMD_FONT0);
    }
  }
  board::set_font(0);
  return true;
}

}  // namespace

bool insert_file(const std::string& path) {
  long size = 0;
  file_ptr f = open_regular(path, size);
  if (!f || too_big(size)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fgetc(f.get()) != EOF)
    return false;  // changed while we read it: take nothing rather than part
  board::insert_bytes(std::clamp<int>(prog.adr_text, 0, board::length()), bytes);
  fst.yes_edit = 1;
  return true;
}

void add_file() {
  std::vector<std::string> names = find_programs();
  if (names.empty()) {
    no_files_box();
    return;
  }
  board::font_scope f0(0);
  app::Popup list_box(500, 120, 112, 310, vga::yellow, vga::black);
  name_list list(names, 500, 120);
  list.draw_all();
  // The area under the preview is kept in memory, not in a file of the
  // operator's directory.
  app::Popup preview_area(245, 245, 250, 210);
  gfx::drwfillbox(gfx::mode::set, vga::light_grey, 247, 247, 493, 453);
  gfx::drwbox(gfx::mode::set, vga::black, 247, 247, 493, 453);
  gfx::drwbox(gfx::mode::set, vga::black, 246, 246, 494, 454);
  gfx::drwbox(gfx::mode::set, vga::black, 245, 245, 495, 455);
  list.draw_highlight();
  bool er = !preview(fs_name(names[0]), true);
  for (;;) {
    int k = app::wait_key();
    if (k == key::esc) return;
    if (k == key::enter) {
      if (!er && insert_file(fs_name(names[list.index()]))) return;
      continue;
    }
    if (k != key::up && k != key::down) continue;
    if ((k == key::up && list.index() == 0) || (k == key::down && list.index() + 1 >= names.size()))
      continue;
    gfx::drwfillbox(gfx::mode::set, vga::light_grey, 250, 250, 490, 450);
    if (k == key::up)
      list.up();
    else
      list.down();
    er = !preview(fs_name(names[list.index()]), false);
  }
}

}  // namespace files
