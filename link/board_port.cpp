/*
 * Turns the word given for a board into this thread's port choice, and the end of an exchange into
 * words. aim chooses the port and keeps a copy of the port state in a target; on_board later puts
 * that copy in place on the thread that runs the exchange. ending_words reads what the exchange
 * left in port and xfer, so it must be called on that same thread before the next exchange begins.
 */
#include "link/board_port.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "host/l10n.h"
#include "host/shown.h"
#include "link/settings.h"
#include "link/transfer_state.h"

namespace lnk {

using host::shown_name;

std::string com_name(std::string_view word) {
  std::string upper(word);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return upper == "COM1" || upper == "COM2" ? upper : std::string();
}

bool names_port(std::string_view word) {
  return !com_name(word).empty() || word.find('/') != std::string_view::npos ||
         board_port(word) != nullptr;
}

std::string choose_port(std::string_view word) {
  // A board's name stands for its port, which is COM1, COM2, a device or an
  // address, never another name.
  if (const std::string* p = com_name(word).empty() && word.find('/') == std::string_view::npos
                                 ? board_port(word)
                                 : nullptr) {
    // This call is made for its effect on port; the label it returns is dropped, because the
    // board's own name goes in front instead.
    choose_port(*p);
    return std::string(word) + " (" + shown_name(chosen_device(port)) + ")";
  }
  if (const std::string com = com_name(word); !com.empty()) {
    // Only the number is set here: Init232 copies com1 or com2 into port.device when it opens the
    // line.
    port.ComPort = com == "COM1" ? 1 : 2;
    return com + " (" + shown_name(port.ComPort == 1 ? port.com1 : port.com2) + ")";
  }
  // Neither COM1 nor COM2: Init232 keeps the device chosen here.
  port.ComPort = 0;
  port.device = std::string(word);
  return shown_name(port.device);
}

target aim(std::string_view word) {
  target t;
  t.word = std::string(word);
  t.label = choose_port(word);
  // Taken after choose_port, so that the copy holds the choice just made.
  t.port = port;
  return t;
}

on_board::on_board(const target& b) : made_(made_line(b.word)) {
  port = b.port;
  // The destructor puts before_ back under the same condition. The port state is not put back,
  // only the line.
  if (made_) before_ = set_line(made_);
}

on_board::~on_board() {
  if (made_) set_line(before_);
}

const std::string& chosen_device(const port_state& p) {
  return p.ComPort == 1 ? p.com1 : p.ComPort == 2 ? p.com2 : p.device;
}

std::string device_key(const port_state& p) {
  const std::string& d = chosen_device(p);
  struct stat st {};
  // An address, or a path that is not there, fails stat and is told apart by its text.
  if (::stat(d.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    return "device " + std::to_string(st.st_rdev);
  return "name " + d;
}

std::string with_shown(std::string text, std::string_view name) {
  const std::string shown = shown_name(name);
  if (name.empty() || shown == name) return text;
  // The search goes on behind the inserted text, so a shown form that itself contains the name is
  // not replaced again and again.
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + shown.size()))
    text.replace(at, name.size(), shown);
  return text;
}

std::string hex(uint8_t b) {
  constexpr char digits[] = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 15]};
}

namespace {

struct ending_word {
  ending e;
  const char* what;
};
constexpr ending_word ending_words_table[] = {
    {ending::done, l10n::mark("done")},
    {ending::no_answer, l10n::mark("no connection: the board did not answer within 3 seconds")},
    {ending::no_line, l10n::mark("no connection: ")},
    {ending::wrong_first, l10n::mark("data error: the board's reply began with ")},
    {ending::wrong_rest, l10n::mark("data error: the board's reply went on with ")},
    {ending::stopped,
     l10n::mark("data error: the board fell silent in the middle of the exchange")},
    {ending::too_slow,
     l10n::mark("data error: the exchange took longer than its limit of 12 seconds")},
    {ending::too_long, l10n::mark("data error: the board sent more bytes than a program holds")},
};

}  // namespace

std::string ending_words(ending e, bool own_language) {
  // The row found is used without a check, so each ending needs its row in the table above.
  const ending_word& w = *std::find_if(std::begin(ending_words_table), std::end(ending_words_table),
                                       [e](const ending_word& r) { return r.e == e; });
  std::string s = own_language ? l10n::tr(w.what) : w.what;
  if (e == ending::no_line) {
    s += with_shown(line_reason(), port.device);
    if (s.ends_with('.')) s.pop_back();  // the reason's own full stop; the line gets one at its end
  } else if (e == ending::wrong_first) {
    s += hex(xfer.ch_com) + ", not CC";
  } else if (e == ending::wrong_rest) {
    s += hex(xfer.ch_com) + ", not CC 55";
  }
  return s;
}

std::string difference(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& back) {
  // Stops at the end of the shorter one: 01 02 against 01 02 03 has no differing byte, so the two
  // lengths are told.
  const auto [a, b] = std::mismatch(sent.begin(), sent.end(), back.begin(), back.end());
  if (a != sent.end() && b != back.end()) {
    const size_t at = static_cast<size_t>(a - sent.begin());
    return "byte " + std::to_string(at) + " differs (written " + hex(*a) + ", read back " +
           hex(*b) + ")";
  }
  return std::to_string(sent.size()) + " bytes written, " + std::to_string(back.size()) +
         " read back";
}

}  // namespace lnk
