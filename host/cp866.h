// Code page 866, the system's text: the one place that knows its table.
// Conversion both ways with UTF-8, the text of the machine around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp866 {

// The Unicode code point of a CP866 byte.
char32_t to_unicode(uint8_t byte);
// The CP866 byte of a code point; 0 when CP866 has no such character (and for
// U+0000 itself).
uint8_t from_unicode(char32_t cp);

// UTF-8 to CP866. Characters CP866 lacks (and malformed UTF-8, a byte at a
// time) are left out, or given as stand_in when it is not 0; ok, when given,
// tells whether every character was converted.
std::string from_utf8(std::string_view utf8, bool* ok = nullptr, char stand_in = 0);
// CP866 to UTF-8.
std::string to_utf8(std::string_view text);

// Appends the UTF-8 form of a code point.
void put_utf8(std::string& out, char32_t cp);

// Decodes one code point from the front of utf8 and drops it; U+FFFD and one
// byte dropped for a malformed sequence.
char32_t next_code_point(std::string_view& utf8);

}  // namespace cp866
