// Insertion of a whole program file at the current position, with a preview
// of the highlighted file.
#pragma once

#include <string>

namespace files {

// The insertion dialog: a list of the program files, a preview of the
// highlighted one, Enter inserts it at adr_text, Esc leaves.
void add_file();

// Inserts the file at path at adr_text, every byte but its zero bytes.
// False, and the program unchanged, when it cannot be read whole or would
// not fit (by its size, zero bytes counted).
bool insert_file(const std::string& path);

}  // namespace files
