/*
 * Lets the operator pick the serial device or network address of the current COM port from a boxed
 * list, then puts the choice to use and keeps it in the settings file. choose_device runs it all:
 * the chooser finds the devices once, and its key loop changes the highlight, the scroll position
 * and the typed address, redrawing after each change. Enter on a device gives its name; on the
 * network line the text must first pass address_form. The choice is set in memory before the file
 * is written, so a failed write costs only its keeping.
 */
#include "screen/chooser.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "board/fonts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "host/keys.h"
#include "link/devices.h"
#include "link/port_state.h"
#include "link/settings.h"
#include "link/settings_write.h"
#include "screen/screen.h"
#include "ui/layout.h"
#include "ui/note_box.h"
#include "ui/popup.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace app {

namespace {

// The list's box, in the middle of the screen, and its rows: the title and
// the device now; the column heads; eight devices at a time; the network
// line; three lines on the entry highlighted; the environment's notice;
// Esc and Enter.
constexpr int px = 88, py = 60, pdx = 464, pdy = 190;
constexpr int list_rows = 8;
// With eight list rows these come to 11 for the network line, 12 to 14 for the details, 15 for the
// notice and 16 and 17 for the keys. Rows are 10 pixels apart, so a longer list needs a larger pdy
// too.
constexpr int row_title = 0, row_now = 1, row_head = 2, row_first = 3,
              row_net = row_first + list_rows, row_detail = row_net + 1,
              row_notice = row_detail + 3, row_esc = row_notice + 1;
constexpr size_t row_chars = (pdx - 12) / 8;  // 56
constexpr size_t name_chars = 47;             // a device's name in its row
constexpr size_t mark_at = 49;                // where "да" or "нет" stands
constexpr size_t field_most = 100;            // characters of a network address

// CP866 has one byte to a character, so size() of these texts is also their width in columns; fit,
// mark_at and the cuts below count on that.
std::string cp(const char* utf8) { return cp866::from_utf8(utf8); }

const std::string t_title = cp("Устройство для COM");
const std::string t_now = cp("Сейчас: ");
const std::string t_head_name = cp("Устройство");
const std::string t_head_access = cp("Доступ");
const std::string t_none = cp("Последовательных устройств нет");
const std::string t_yes = cp("да");
const std::string t_no = cp("нет");
const std::string t_net = cp("Сеть: ");
const std::string t_net_1 = cp("Адрес платы в сети: tcp://УЗЕЛ:ПОРТ");
const std::string t_net_2 = cp("или rfc2217://УЗЕЛ:ПОРТ (ser2net и другие)");
const std::string t_bad_form = cp("Адрес не того вида");
const std::string t_may = cp("Доступ есть");
const std::string t_console = cp("Доступ есть; на нём консоль системы!");
const std::string t_env_1 = cp(" задан: при запуске он важнее файла");
const std::string t_esc = texts::indented(2, texts::esc_leave);
const std::string t_enter = texts::indented(2, texts::enter_take);

// s padded with spaces, or cut, to n characters.
std::string fit(std::string s, size_t n) {
  // resize does both jobs: it appends spaces to a short text and drops the tail of a long one.
  s.resize(n, ' ');
  return s;
}

// Invariant: at_ stays within 0 to found_.size(), and found_ does not change after construction,
// so an at_ below its size is a valid index and an at_ equal to it means the network line.
class chooser {
 public:
  // The fixed parts (rules, title, present device, heads, key hints) are drawn here once; draw
  // repeats only what the keys can change.
  explicit chooser(int com)
      : com_(com), found_(lnk::find_devices()), box_(px, py, pdx, pdy, vga::green, vga::white) {
    const std::string& now = lnk::device_of_com(com_);
    at_ = found_.empty() ? found_.size() : 0;
    // The setting may hold either the device's name or its path, so both are compared. There is no
    // break: of several matches the last is highlighted.
    for (size_t i = 0; i < found_.size(); ++i)
      if (found_[i].name() == now || found_[i].path == now) at_ = i;
    // A network address is put in the field for editing, and overrides the highlight set above.
    if (now.find("://") != std::string::npos) {
      at_ = found_.size();
      field_ = now;
    }
    // Scrolls just far enough to put the present device in the last row: entry 10 gives top_ = 3,
    // showing entries 3 to 10.
    top_ = at_ < found_.size() && at_ >= list_rows ? at_ - list_rows + 1 : 0;

    for (int k : {row_head, row_detail, row_esc})
      gfx::drwline(gfx::mode::set, vga::white, px + 2, py + 5 + 10 * k, px + pdx - 2,
                   py + 5 + 10 * k);
    box_.line(row_title, t_title + std::to_string(com_), vga::white, vga::green);
    box_.line(row_now, t_now + lnk::shown_device(now, row_chars - t_now.size()), vga::white,
              vga::green);
    box_.line(row_head, fit(t_head_name, mark_at) + t_head_access, vga::black, vga::green);
    // The environment's setting outranks the file at start, so the operator is told that the
    // choice kept here will not decide the next run.
    if (lnk::com_from_environment(com_))
      box_.line(row_notice, "TABLO_COM" + std::to_string(com_) + t_env_1, vga::yellow, vga::green);
    box_.line(row_esc, t_esc, vga::black, vga::green);
    box_.line(row_esc + 1, t_enter, vga::black, vga::green);
    draw();
  }

  // The keys until Enter takes an entry (true, the entry in chosen) or Esc
  // takes the list back.
  bool run(std::string& chosen) {
    host::mouse_event m;
    for (;;) {
      int k = wait_input(m);
      // A press on a device or on the network line moves there; a double
      // click takes it, as Enter.
      if (k == key::mouse) {
        const ptrdiff_t at = entry_at(m);
        if (at < 0) continue;
        at_ = static_cast<size_t>(at);
        if (!takes(m)) {
          bad_form_ = false;
          draw();
          continue;
        }
        // The press has already moved at_, so the Enter branch below takes the entry under the
        // mouse.
        k = key::enter;
      }
      if (k == key::esc || k == key::close) {
        beep();
        return false;
      }
      const size_t net = found_.size();
      if (k == key::up && at_ > 0) {
        --at_;
        if (at_ < top_) top_ = at_;
      } else if (k == key::down && at_ < net) {
        ++at_;
        // Stepping from the last device to the network line leaves the list where it is, since
        // that line has a row of its own. Moving from entry 7 to 8 with top_ at 0 makes top_ 1.
        if (at_ < net && at_ >= top_ + list_rows) top_ = at_ - list_rows + 1;
      } else if (k == key::backspace && at_ == net && !field_.empty()) {
        field_.pop_back();
      } else if (k > 32 && k < 127) {
        // An address is typed on the network line, wherever the highlight was.
        at_ = net;
        // At the limit the character is dropped, though the highlight still moves to the network
        // line.
        if (field_.size() < field_most) field_ += static_cast<char>(k);
      } else if (k == key::enter) {
        if (at_ < net) {
          chosen = found_[at_].name();
          return true;
        }
        if (address_form(field_)) {
          chosen = field_;
          return true;
        }
        // Skips the reset at the loop's end, so the message stays until a key or press that
        // changes something; ignored keys leave it standing.
        bad_form_ = true;
        draw();
        beep();
        continue;
      } else {
        continue;
      }
      bad_form_ = false;
      draw();
    }
  }

  void close() { box_.close(); }

 private:
  // The entry in the row under a press: a device, or found_.size() for the
  // network line; -1 for none.
  ptrdiff_t entry_at(const host::mouse_event& m) const {
    const int r = row_at(m, px + 3, px + pdx - 3, py + 7, row_net + 1);
    if (r == row_net) return static_cast<ptrdiff_t>(found_.size());
    if (r < row_first) return -1;
    // With top_ at 3, a press in row 5 means entry 3 + (5 - 3) = 5. Rows past the last device give
    // -1.
    const size_t i = top_ + static_cast<size_t>(r - row_first);
    return i < found_.size() ? static_cast<ptrdiff_t>(i) : -1;
  }

  // Padding to the full width lets the new text cover all of the old and gives the highlight an
  // even bar.
  void row(int k, const std::string& text, bool highlighted) const {
    box_.line(k, fit(text, row_chars), vga::white, highlighted ? vga::magenta : vga::green);
  }

  void draw() const {
    for (int r = 0; r < list_rows; ++r) {
      const size_t i = top_ + static_cast<size_t>(r);
      if (i < found_.size()) {
        const lnk::serial_device& d = found_[i];
        row(row_first + r,
            fit(lnk::shown_device(d.name(), name_chars), mark_at) + (d.access.may ? t_yes : t_no),
            i == at_);
      } else if (found_.empty() && r == 0) {
        box_.line(row_first, fit(t_none, row_chars), vga::black, vga::green);
      } else {
        // An unused row is written blank.
        row(row_first + r, "", false);
      }
    }
    const bool on_net = at_ == found_.size();
    // The underscore serves as the cursor and counts towards the room.
    std::string typed = field_ + (on_net ? "_" : "");
    const size_t room = row_chars - t_net.size();
    // Keeps the tail, where typing happens. The label takes 6 of 56 columns, so of 60 characters
    // the last 49 follow the cut mark.
    if (typed.size() > room) typed = lnk::device_cut_mark + typed.substr(typed.size() - room + 1);
    row(row_net, t_net + typed, on_net);

    std::string lines[3];
    int colours[3] = {vga::black, vga::black, vga::black};
    if (on_net) {
      lines[0] = t_net_1;
      lines[1] = t_net_2;
      if (bad_form_) lines[2] = t_bad_form, colours[2] = vga::yellow;
    } else {
      const lnk::serial_device& d = found_[at_];
      const std::array<std::string, 3> about = device_lines(d);
      std::copy(about.begin(), about.end(), lines);
      if (!d.access.may) colours[1] = vga::yellow;
    }
    // All three lines are written even when empty, to wipe the details of the entry highlighted
    // before.
    for (int n = 0; n < 3; ++n)
      box_.line(row_detail + n, fit(lines[n], row_chars), colours[n], vga::green);
  }

  int com_;
  std::vector<lnk::serial_device> found_;
  Popup box_;
  size_t at_ = 0;   // the entry highlighted: a device, or found_.size() for the network line
  size_t top_ = 0;  // the first device in the list's rows
  std::string field_;
  bool bad_form_ = false;  // Enter found the address typed not of an address's form
};

// Tests the characters only; whether the name exists is not looked up.
bool host_name(std::string_view h) {
  if (h.empty()) return false;
  for (const char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return false;
  return true;
}

bool ipv6_in_brackets(std::string_view h) {
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  h = h.substr(1, h.size() - 2);
  if (h.find(':') == std::string_view::npos) return false;
  for (const char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
          c == '.'))
      return false;
  return true;
}

}  // namespace

// Gives the path with driver and USB id, the access verdict, and the remedy, which stays empty
// when access is granted.
std::array<std::string, 3> device_lines(const lnk::serial_device& d) {
  std::array<std::string, 3> l;
  const lnk::access_verdict& a = d.access;
  const std::string path = cp866::from_utf8(d.path, nullptr, '?');
  l[0] = path;
  for (const std::string* s : {&d.driver, &d.usb_id})
    if (!s->empty()) l[0] += "  " + *s;
  switch (a.why) {
    case lnk::denial::none:
      l[1] = d.console ? t_console : t_may;
      break;
    case lnk::denial::owner_mode:
      // The owner may change the mode himself, so this command goes without sudo, unlike the
      // group's.
      l[1] = cp("Нет доступа: права ") + a.mode + cp(" (вы владелец)");
      l[2] = "chmod u+rw " + path;
      break;
    case lnk::denial::group_mode:
      l[1] = cp("Нет доступа: группе ") + a.group + cp(" нельзя (") + a.mode + ")";
      l[2] = "sudo chmod g+rw " + path;
      break;
    case lnk::denial::not_in_group:
      l[1] = cp("Нет доступа: вы не в группе ") + a.group;
      l[2] = "sudo usermod -aG " + a.group + cp(" $USER, и войти заново");
      break;
    case lnk::denial::not_in_group_yet:
      l[1] = cp("Нет доступа: войдите заново (группа ") + a.group + ")";
      l[2] = cp("или: newgrp ") + a.group;
      break;
    case lnk::denial::owner_only:
      l[1] = cp("Нет доступа: только для ") + a.owner + " (" + a.mode + ")";
      l[2] = cp("нужно правило udev: группа dialout, права 0660");
      break;
  }
  // A line of 60 characters keeps its first 55 and ends in the cut mark.
  for (std::string& s : l)
    if (s.size() > row_chars) s = s.substr(0, row_chars - 1) + lnk::device_cut_mark;
  return l;
}

bool address_form(std::string_view text) {
  std::string_view rest;
  // Without a known scheme, in lower case, rest stays empty and the text is refused below.
  for (std::string_view scheme : {"tcp://", "rfc2217://"})
    if (text.starts_with(scheme)) rest = text.substr(scheme.size());
  // The last colon parts host and port, so the colons of an IPv6 address stay with the host:
  // "[::1]:2000" gives "[::1]" and "2000".
  const size_t colon = rest.rfind(':');
  if (rest.empty() || colon == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, colon), number = rest.substr(colon + 1);
  if (!host_name(host) && !ipv6_in_brackets(host)) return false;
  // Five digits at most keep n to 99999, far from overflow, leaving the range check to refuse
  // 65536 and above. A leading zero is refused, which rules out port 0.
  if (number.empty() || number.size() > 5 || number.front() == '0') return false;
  long n = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

void choose_device() {
  board::font_scope f0(0);
  // Any port number other than 2 is handled as COM1, here and in the settings key.
  const int com = lnk::port.ComPort == 2 ? 2 : 1;
  std::string chosen;
  {
    chooser c(com);
    if (!c.run(chosen)) return;
    // The list is closed before put_device and before a note box may open; chosen is declared
    // outside the block to outlive it.
    c.close();
  }
  // Taken for the next exchange, whatever becomes of keeping it.
  lnk::device_of_com(com) = chosen;
  put_device();
  beep();
  std::string error;
  if (!lnk::keep_setting(lnk::settings_file(), com == 1 ? "com1" : "com2", chosen, error)) {
    // The choice stays in force for this run; the reason goes both to report and to a box in the
    // window.
    report(error);
    note_box(error);
  }
}

}  // namespace app
