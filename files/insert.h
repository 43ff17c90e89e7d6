// Insertion of a whole program file at the current position, with a preview
// of the highlighted file.
#pragma once

#include <string>

namespace files {

// The insertion dialog: a list of the program files, a preview of the
// highlighted one, Enter inserts it at adr_text, Esc leaves.
void add_file();

// Inserts every byte of the file at path, zero bytes included, at adr_text.
// False, and the program unchanged, when it cannot be read whole or would
// not fit.
bool insert_file(const std::string& path);

}  // namespace files
