/*
 * Keeps the four-digit access code and asks for it on the screen. parol passes each key to
 * field_key until four digits stand, has the code count the places that differ, and wipes the
 * typed digits before it acts on that count. The code lies in the shared acc, so whatever was last
 * set there is what the prompt compares with.
 */
#include "link/access.h"

#include <string>

#include "board/fonts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/texts.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace lnk {

namespace vga = app::vga;

access_state acc;

namespace {

// Clears digits so that no copy of a code outlives its use; volatile, so the
// compiler keeps the stores.
void wipe(std::array<char, 4>& a) {
  volatile char* p = a.data();
  for (size_t i = 0; i < a.size(); ++i) p[i] = 0;
}

using namespace texts;

constexpr int box_x = 200, box_y = 150, box_dx = 144, box_dy = 52;
constexpr int field_x = 254, field_y = 187;

}  // namespace

access_code::~access_code() { wipe(paar_); }

bool access_code::set(std::string_view text) {
  if (text.size() != paar_.size()) return false;
  // Every character is checked before the first is stored, so a text such as "12a4" leaves the old
  // code whole.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  for (size_t i = 0; i < paar_.size(); ++i) paar_[i] = text[i];
  return true;
}

int access_code::differences(const std::array<char, 4>& typed) const {
  int errors = 0;
  for (size_t i = 0; i < paar_.size(); ++i) errors += (paar_[i] ^ typed[i]) != 0;
  return errors;
}

bool field_key(code_field& f, int key) {
  if (key == key::backspace) {
    // With two digits the field reads "**_"; Backspace blanks the mark at 2 and puts it at 1,
    // which gives "*_".
    if (f.mk == 0) return false;
    f.tek_p[f.mk] = ' ';
    f.tek_p[f.mk - 1] = '_';
    f.tek_par[--f.mk] = 0;
    return true;
  }
  if (key >= '0' && key <= '9' && f.mk < 4) {
    f.tek_p[f.mk] = '*';
    // The fourth digit puts the mark at index 4; index 5 stays 0 and still ends the drawn string.
    f.tek_p[f.mk + 1] = '_';
    f.tek_par[f.mk++] = static_cast<char>(key);
    return true;
  }
  return false;
}

uint8_t parol(int rez) {
  board::font_scope f0(0);
  app::Popup bim(box_x, box_y, box_dx, box_dy, vga::red, vga::white);
  bim.line(0, rez == 0 ? t_saving : t_loading, vga::white, vga::red);
  bim.line(1, t_code, vga::white, vga::red);
  code_field f;
  gfx::drwstring(gfx::mode::set, vga::black, vga::red, f.tek_p.data(), field_x, field_y);
  while (f.mk < 4)
    if (field_key(f, app::wait_answer()))
      gfx::drwstring(gfx::mode::set, vga::black, vga::red, f.tek_p.data(), field_x, field_y);

  const int errors = acc.parol_dostupa.differences(f.tek_par);
  wipe(f.tek_par);
  if (errors == 0) return 0;

  // The fill clears the prompt and its stars before the refusal is drawn in the same box.
  gfx::drwfillbox(gfx::mode::set, vga::red, box_x, box_y, box_x + box_dx, box_y + box_dy);
  bim.border(vga::white, 2);
  bim.line(1, t_well, vga::yellow, vga::red);
  bim.line(2, t_wrong, vga::yellow, vga::red);
  app::wait_press();
  return 1;
}

}  // namespace lnk
