// A box of words for an operator who has no terminal: the line a failure
// writes on standard error, shown in the window too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// text (UTF-8) in CP866, '?' for what CP866 cannot show, wrapped into lines
// of at most width characters at its spaces; a word longer than a line is
// cut where the line ends.
std::vector<std::string> wrapped(std::string_view text, size_t width);

// text wrapped into lines of at most 72 characters, the first 12 of them,
// above "Нажмите любую клавишу", yellow on red as the link's error box, in
// the font current at the time (the callers make it font 0); one key
// closes it.
void note_box(std::string_view text);

}  // namespace app
