// The program files of the current directory, and the lists that show them.
#pragma once

#include <string>
#include <vector>

namespace files {

constexpr size_t list_max = 100;  // names a list holds
constexpr size_t name_max = 12;   // characters a listed name has at most
constexpr int list_rows = 30;     // rows a list window shows

// The names of the regular files of the current directory that match
// "*.$$$", in CP866, sorted, at most 100. A name CP866 cannot show or longer
// than 12 characters is left out: it could not be shown or opened by it.
std::vector<std::string> find_programs();

// The file system's name of a listed name.
std::string fs_name(const std::string& cp866_name);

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
