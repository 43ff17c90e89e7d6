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
//     characters, {XX}, {{ and fields stand in an operand.
//   - {END} at the end of an operand ends the program right there: the operand
//     is cut short, not padded, and the spaces before {END} count. Nothing but
//     spaces, comments and blank lines may follow it, on its line or below.
//   - A text line that begins with ';' is written with {3B}.
//   - {=KIND ARGUMENT} is a field: a value filled in where a program is made
//     from its text to be sent, rendered or built (fields/fields.h fills
//     it). '=' cannot begin a command's name, a byte or "{{", so no text of
//     before reads otherwise. The field ends at its first '}': a '}' cannot
//     stand inside one. The kind is followed by one space and the argument,
//     as it stands (its spaces count):
//       {=date PATTERN}      the local date and time by a strftime-like
//                            pattern of the board's own (below)
//       {=countdown YYYY-MM-DD HH:MM PATTERN}  the time left until that local
//                            date and time: %d whole days (of 24 hours), %H
//                            hours 00..23 and %M minutes 00..59 beyond them,
//                            %%; all zero once it is past
//       {=env NAME}          an environment variable; one that is unset is
//                            an error
//       {=line FILE}         the first line of a file
//       {=text FILE}         all of a file, each run of line ends one space,
//                            none at its start or end
//     A relative FILE is read from the directory the filling is given (the
//     command line gives the text's own, the current one for standard
//     input); a file missing, unreadable, not a regular file, over 64 KiB
//     or empty (for {=line}, its first line empty) is an error, never an
//     empty value.
//     The value is read as UTF-8 and goes in as characters, never as
//     notation (a '{' or ';' in it is that character), in a text line or in
//     an operand, whose 16 bytes it counts towards. Anywhere else (a paste,
//     tools/mkdemo) a field is an error.
//   - A field may end in a width, after its last '|': |<N pads the value
//     with spaces on the right, |>N on the left, |^N on both sides (the odd
//     space goes right), N from 1 to 16; a longer value is cut to its first
//     N characters, or refused with '!' after N ({=env CITY|^16!}).
//   - A date pattern: %Y year, %y its last two digits, %m month, %d day, %e
//     day padded with a space, %j day of the year, %u weekday 1..7 (Monday
//     1), %w 0..6 (Sunday 0), %F = %Y-%m-%d, %H hour 00..23, %I 01..12, %M
//     minute, %R = %H:%M, %% a '%'. '-' after the '%' drops the padding
//     (%-d, %-H). Names: %B the month, which after a day number (only spaces
//     between it and %d, %e or %-d) is the genitive in lower case
//     ("25 декабря"), and alone the nominative with a capital ("Декабрь");
//     %OB the nominative in lower case; %b and %Ob the same three letters
//     ("дек"; May "мая" after a day number, else "май"); %A the weekday
//     ("пятница"), %a its two letters ("пт"). Names are lower case but for
//     %B alone; '^' after the '%' writes one in capitals (%^A "ПЯТНИЦА").
//     Nothing finer than a minute (%S, %T, %c, %s, %r, %X ...) and no %p:
//     both are errors, as is any other conversion.
// Errors: malformed UTF-8, a character CP866 lacks, a control character
// (U+0000 .. U+001F and U+007F; such a byte is written {XX}), an unknown name
// in braces, a '{' without its '}', a name other than {END} inside an
// operand, a field that cannot be filled (told at the field's brace, or at
// the piece of it in error), an operand longer than 16 (its fields filled),
// {END} anywhere but at the end of an operand, anything after {END}, and a
// program longer than max_bytes; the last is told where the program grows
// past the limit, with the length of the whole program. An error is told at
// the line and the column (counted in characters) where its piece starts:
// the character, the brace of the name, the start of an operand too long,
// the text after {END}.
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
#include <functional>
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

// The value of one field, or why there is none.
struct field_value {
  std::string bytes;  // the value in CP866, put in as characters
  std::string error;  // empty when filled; else what is wrong, in English
  size_t at = 0;      // the piece in error: its offset in bytes from the field's '{'
};
// Fills a field: given its text from "{=" to its '}', both included.
using field_filler = std::function<field_value(std::string_view field)>;
// As from_text, filling every field with fill.
text_build from_text(std::string_view utf8, size_t max_bytes, const field_filler& fill);

}  // namespace files
