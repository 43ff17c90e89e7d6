#include "files/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/layout.h"
#include "app/popup.h"
#include "app/screen.h"
#include "app/ui.h"
#include "board/fonts.h"
#include "board/program.h"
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
const std::string ext = ".$$$";
constexpr size_t field_max = 8;

// A message box in the loader's colours: yellow on red.
void red_box(std::string_view message) {
  board::font_scope f0(0);
  app::Popup box(160, 100, 280, 30, vga::red, vga::yellow);
  box.line(0, message, vga::yellow, vga::red);
  box.line(1, t_press, vga::yellow, vga::red);
  app::wait_press();
  app::beep();
}

size_t last_part(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

int load_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return 1;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  if (st.st_size >= board::capacity) {
    red_box(t_too_big);
    return 1;
  }
  int k = 0;
  for (int c; k < board::capacity - 1 && (c = std::fgetc(f.get())) != EOF;) {
    prog.text_buf[k] = static_cast<uint8_t>(c);
    prog.text_buf[k + 1] = 0;
    if (c != 0) ++k;
  }
  prog.text_buf[k] = 0;
  fst.yes_edit = 0;
  board::set_position(0, 0);
  prog.xvost = static_cast<int16_t>(k - 1);
  return 0;
}

std::string display_name(std::string_view fs_name) {
  std::string name = cp866::from_utf8(fs_name);
  if (name.size() <= tek_file_max) return name;
  name.erase(0, last_part(name));
  return name.substr(0, tek_file_max);
}

std::string field_start(std::string_view tek_file) {
  std::string_view part = tek_file.substr(last_part(tek_file));
  return std::string(part.substr(0, std::min(part.find('.'), field_max)));
}

// A key is taken by its low 8 bits when they are above 32, like the Left
// arrow (331) giving 'K'; the path separators never, so a name cannot leave
// the current directory.
bool takes_name_key(int key, size_t n) {
  int b = key & 0xFF;
  return n < field_max && b > 32 && b != '/' && b != '\\';
}

bool write_program(const std::string& path) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  struct stat old {};
  mode_t mode = 0644;
  if (stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  bool ok = fchmod(fd, mode) == 0;
  const uint8_t* p = prog.text_buf.data();
  size_t left = static_cast<size_t>(prog.xvost + 1);
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool save_file() {
  std::string field = field_start(fst.tek_file);
  {
    board::font_scope f0(0);
    app::Popup dialog(200, 150, 168, 42, vga::light_green, vga::light_blue);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, t_name, 206, 157);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, t_type, 206, 175);
    gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, field + "_", 294, 157);
    for (int k; (k = app::wait_key()) != key::enter;) {
      if (k == key::backspace) {
        if (field.empty()) continue;
        field.pop_back();
        gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, "         ", 294, 157);
      } else if (takes_name_key(k, field.size())) {
        field += static_cast<char>(k & 0xFF);
      } else {
        continue;
      }
      gfx::drwstring(gfx::mode::set, vga::black, vga::light_green, field + "_", 294, 157);
    }
  }
  std::string name = field + ext;
  if (!write_program(cp866::to_utf8(name))) {
    red_box(t_not_saved);
    return false;
  }
  fst.tek_file = name;
  app::put_tek_file(fst.tek_file);
  fst.yes_edit = 0;
  board::set_position(0, 0);
  return true;
}

}  // namespace files
