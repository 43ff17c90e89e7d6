// The readable program text: a board program as UTF-8 text that a person can
// read and edit, and the build of such text back into program bytes. The
// sample data/demo.txt is kept in it (tools/mkdemo builds it), and the board
// simulator prints the programs it receives in it. The one place that turns
// programs into text and back.
//
// The text is UTF-8, read line by line; a line ending "\r\n" counts as "\n".
//   - A line starting with ';' is a comment; an empty line is skipped.
//   - Every other line is program text, character by character in CP866. The
//     line end adds nothing, so long running text may be split over lines;
//     spaces between words go at the start of a line, where they show.
//   - {name} is a command: its name as the effect picker shows it ({Шторка}),
//     or its identifier with or without the prefix ({CMD_CURTAIN}, {CURTAIN});
//     the font commands are {FONT0} .. {FONT3} (CMD_FONT0 .. CMD_FONT3, which
//     the font indicator shows as 1 to 4). Names are matched exactly.
//   - {XX}, exactly two hex digits of either case, is the byte 0xXX, any value
//     00 .. FF: byte 4, the command codes inside an operand, and whatever text
//     cannot show. It is only the byte: a command code written so takes no
//     rest of its line and gets no padding. "{{" is the character '{'; '}'
//     alone is just a character.
//   - A command that takes an operand takes the rest of its line: at most 16
//     bytes once the escapes are read (spaces at the line's end do not count),
//     padded with spaces on the right to one board line of 16. Only
//     characters, {XX} and {{ stand in an operand.
//   - {END} at the end of an operand ends the program right there: the operand
//     is cut short, not padded, and the spaces before {END} count. Nothing but
//     spaces, comments and blank lines may follow it, on its line or below.
//   - A text line that begins with ';' is written with {3B}.
// Errors: malformed UTF-8, a character CP866 lacks, a control character
// (U+0000 .. U+001F and U+007F; such a byte is written {XX}), an unknown name
// in braces, a '{' without its '}', a name other than {END} inside an
// operand, an operand longer than 16, {END} anywhere but at the end of an
// operand, anything after {END}, and a program longer than max_bytes; the
// last is told where the program grows past the limit, with the length of
// the whole program. An error is told at the line and the column (counted in
// characters) where its piece starts: the character, the brace of the name,
// the start of an operand too long, the text after {END}.
//
// The printer writes every command on a line of its own, by its picker name in
// braces or, for the font commands, as {FONT0} .. {FONT3}. An operand follows
// its command on the same line without the spaces at its end (they are the
// padding); an operand cut short by the end of the program is written whole,
// its spaces included, and followed by {END}. The bytes between commands are
// text on lines of their own, at most 64 program bytes a line: a line is
// broken before the spaces that start a word which would not fit, so the
// spaces start the next line, and a word longer than a line is broken where
// the line is full. A byte that shows nothing is written {XX} in upper case:
// the codes below 32 that are no command (0 and 4) and every code below 32
// inside an operand, 127, and 255 (the no-break space). A text line never
// begins with ';' (written {3B}) nor ends with a space (its last space is
// written {20}), so an editor that strips the spaces at line ends cannot
// change the program. Every line ends with "\n"; the empty program is the
// empty text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace files {

struct text_build {
  std::string bytes;  // the program in CP866, without a terminating zero; empty on an error
  int line = 0;       // the text's line in error (from 1); 0 when built
  int column = 0;     // the character of that line where the piece in error starts (from 1)
  std::string error;  // what is wrong there, in English
};

// The program's bytes as readable text.
std::string to_text(std::string_view program);

// The first line of a readable text made to be kept or passed on: the
// command line's text and the editor's copy begin with it, and a paste
// knows a program text by it. It is a comment, so the text builds as it is.
inline constexpr std::string_view text_header = "; tablo program text";
// The header line, then the readable text.
std::string to_text_with_header(std::string_view program);
// Whether utf8 begins with the header line.
bool has_text_header(std::string_view utf8);
// Builds readable text into program bytes, at most max_bytes of them.
text_build from_text(std::string_view utf8, size_t max_bytes);

}  // namespace files
