// The program files of a directory, and the lists that show them.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace files {

constexpr size_t list_max = 100;  // names a list holds
constexpr size_t name_max = 12;   // characters a listed name has at most
constexpr int list_rows = 30;     // rows a list window shows

// One program file of a list.
struct program_entry {
  std::string shown;    // as the list shows it: at most 12 characters of CP866 (files/core/names.h)
  std::string fs_name;  // the name in its directory, as the file system has it
};

// The regular files of directory dir whose names end in ".$$$", every one of
// them however its name reads, sorted by their shown names (then by their own),
// at most 100.
std::vector<program_entry> find_programs(const std::string& dir = ".");
// The shown names of a list's entries.
std::vector<std::string> shown_names(const std::vector<program_entry>& entries);

// The no-files box: its message, one key, a beep.
void no_files_box();

// A scrolling list of names in a box whose upper edge is top and left edge
// left: row k at (left + 6, top + 7 + 10 k); the highlighted entry 15 on 3.
class name_list {
 public:
  name_list(const std::vector<std::string>& names, int left, int top);
  // Draws the first 30 names (or all) in 0 on 14.
  void draw_all() const;
  void draw_highlight() const { draw(i_, verx_, true); }
  // Moves the highlight one entry; false at the first / last entry.
  bool up();
  bool down();
  // The window row of the entry under a mouse press; -1 for none.
  int row_at(const host::mouse_event& m) const;
  // Moves the highlight to the entry shown in window row; false when it is
  // there already.
  bool to_row(int row);
  size_t index() const { return i_; }
  int row() const { return verx_; }

 private:
  void draw(size_t entry, int row, bool highlighted) const;
  const std::vector<std::string>& names_;
  int left_, top_;
  size_t i_ = 0;  // the highlighted entry
  int verx_ = 0;  // its window row
};

}  // namespace files
