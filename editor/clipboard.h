// The clipboard of the editor: a marked block goes there as readable program
// text, and what comes from it is either such text, which gives back its
// bytes, or plain text, every character as itself.
#pragma once

#include <string>
#include <string_view>

namespace editor {

// The clipboard's text for program bytes: the readable program text under
// its header line, which pastes back as the same bytes here and builds into
// them with tablo build.
std::string clipboard_text(std::string_view bytes);

// The PRIMARY selection's text for program bytes (what a middle click pastes
// elsewhere): the readable program text without the header line, to be read
// where it is pasted.
std::string selection_text(std::string_view bytes);

// The bytes of the marked block that a copy takes: the part of it on the
// program (block_on_program); empty when no block is marked.
std::string marked_bytes();

struct pasted {
  std::string bytes;    // the program bytes to insert (CP866)
  std::string refused;  // why the paste is refused, the message box's line (CP866); empty if not
};

// The bytes a paste of the clipboard's UTF-8 text inserts. A readable
// program text (it begins with the header line) gives the bytes it builds
// into; any other text is plain text: each character as the board's
// character, braces and ';' as they are, a tab as a space, the line ends
// between two characters as one space and those at either end as nothing. A
// character the board cannot show (a control character, one code page 866
// lacks, a malformed byte) refuses the whole paste, named by its code point;
// so does a program text that does not build, named by its line.
pasted paste_of(std::string_view utf8);

}  // namespace editor
