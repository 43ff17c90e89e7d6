// The access code and its prompt: writing to the board and saving a file ask
// for the four digits first.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace lnk {

// The access code setting parol_dostupa: four decimal digits. It is a
// secret: it leaves this class only as a count of differing places, and
// printing it gives stars.
class access_code {
 public:
  access_code() = default;  // the factory code
  access_code(const access_code&) = default;
  access_code& operator=(const access_code&) = default;
  ~access_code();

  // Takes the code from a setting's text; false, the code unchanged, unless
  // the text is exactly four digits '0'..'9'.
  bool set(std::string_view text);
  // The number of the four places in which typed (four characters) differs
  // from the code, counted over all four places whatever they hold.
  int differences(const std::array<char, 4>& typed) const;

  friend std::ostream& operator<<(std::ostream& os, const access_code&) { return os << "****"; }

 private:
  std::array<char, 4> paar_{'3', '0', '4', '8'};
};

struct access_state {
  access_code parol_dostupa;  // the code the prompt compares with
};
extern access_state acc;

// The prompt's field as the operator types.
struct code_field {
  std::array<char, 6> tek_p{'_', ' ', ' ',
                            ' ', 0,   0};  // as drawn: '*' per digit, the mark '_', spaces
  std::array<char, 4> tek_par{};           // the digits typed
  int mk = 0;                              // how many, 0..4
};
// One key on the field: Backspace drops the last digit, '0'..'9' add one
// while fewer than four stand; anything else is ignored. True when the
// field changed and is to be drawn again.
bool field_key(code_field& f, int key);

// Asks for the access code in a box titled for saving a file (rez 0) or for
// loading the board (any other rez). 0 when the four digits typed match the
// code; 1, after the refusal box, when they do not.
uint8_t parol(int rez);

}  // namespace lnk
