#include "host/shown.h"

namespace host {

namespace {

constexpr size_t head_bytes = 160;  // of a long name: its start, where its directories are
constexpr size_t tail_bytes = 60;   // and its end, where its own name and extension are

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void put(std::string& out, std::string_view part) {
  for (char c : part) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F ? '?' : c;
  }
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  if (name.size() <= shown_whole) {
    put(out, name);
    return out;
  }
  // The cuts move onto the first byte of a character, so that no character
  // is shown in part.
  size_t head = head_bytes;
  while (head > 0 && continues(name[head])) --head;
  size_t tail = name.size() - tail_bytes;
  while (tail < name.size() && continues(name[tail])) ++tail;
  put(out, name.substr(0, head));
  out += "...";
  put(out, name.substr(tail));
  out += " (" + std::to_string(name.size()) + " bytes)";
  return out;
}

}  // namespace host
