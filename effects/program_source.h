// The readable source of a board program, as the sample data/demo.txt is
// kept, and its build into program bytes (tools/mkdemo writes them out).
//
// The source is UTF-8, read line by line:
//   - a line starting with ';' is a comment, and an empty line is skipped;
//   - any other line is program text, character by character in CP866; the
//     line end adds nothing, so spaces between words of running text that is
//     split over lines go at the start of a line, where they show;
//   - {name} is a command: its name as the effect list shows it ({Шторка}),
//     its identifier with or without the prefix ({CMD_CURTAIN}, {CURTAIN}),
//     or a font command {FONT0} .. {FONT3} (fonts "1" to "4" on the screen);
//   - a command that takes an operand takes the rest of its line: at most 16
//     characters (spaces at the line's end do not count), padded with spaces
//     on the right to one board line of 16;
//   - "{{" is a brace itself.
// Characters CP866 lacks and control characters are errors, and so is a
// program longer than the 5899 bytes a program file may hold.
#pragma once

#include <string>
#include <string_view>

namespace effects {

struct source_build {
  std::string bytes;  // the program in CP866, without a terminating zero
  int line = 0;       // the source line in error (from 1); 0 when built
  std::string error;  // what is wrong there
};

source_build build_program(std::string_view utf8);

}  // namespace effects
