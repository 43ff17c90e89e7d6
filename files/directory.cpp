/*
 * Finds a directory's program files and moves a highlight through their names in a window of 30
 * rows. The entries pair a shown name with the file system's own, and shown_names keeps their
 * order, so a list's index also picks the entry to open. In name_list, i_ - verx_ is the entry in
 * the top row, and every move keeps both in step. The list only refers to the names, which must
 * outlive it.
 */
#include "files/directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "board/fonts.h"
#include "files/core/names.h"
#include "files/texts.h"
#include "gfx/kit.h"
#include "host/cp866.h"
#include "ui/layout.h"
#include "ui/popup.h"
#include "ui/ui.h"

namespace files {

namespace vga = app::vga;

namespace fs = std::filesystem;

namespace {
using namespace texts;
}  // namespace

std::vector<program_entry> find_programs(const std::string& dir) {
  std::vector<program_entry> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // An error of its own: an entry that cannot be examined is skipped, while one in ec ends the
    // loop.
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    std::string name = it->path().filename().string();
    if (!name.ends_with(program_ext)) continue;
    found.push_back({shown_name(name, name_max), std::move(name)});
  }
  // Names cut to the same shown form still get a fixed order.
  std::sort(found.begin(), found.end(), [](const program_entry& a, const program_entry& b) {
    return a.shown != b.shown ? a.shown < b.shown : a.fs_name < b.fs_name;
  });
  // Cut only after sorting, so the first 100 in order stay.
  if (found.size() > list_max) found.resize(list_max);
  return found;
}

std::vector<std::string> shown_names(const std::vector<program_entry>& entries) {
  std::vector<std::string> names;
  for (const program_entry& e : entries) names.push_back(e.shown);
  return names;
}

void no_files_box() {
  board::font_scope f0(0);
  app::Popup box(250, 100, 176, 30, vga::red, vga::yellow);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::red, t_no_files, 256, 107);
  gfx::drwstring(gfx::mode::set, vga::yellow, vga::red, t_press_left, 256, 117);
  app::wait_press();
  app::beep();
}

name_list::name_list(const std::vector<std::string>& names, int left, int top)
    : names_(names), left_(left), top_(top) {}

void name_list::draw(size_t entry, int row, bool highlighted) const {
  gfx::drwstring(gfx::mode::set, highlighted ? vga::white : vga::black,
                 highlighted ? vga::cyan : vga::yellow, names_[entry], left_ + 6,
                 top_ + 7 + 10 * row);
}

void name_list::draw_all() const {
  for (size_t k = 0; k < names_.size() && k < static_cast<size_t>(list_rows); ++k)
    draw(k, static_cast<int>(k), false);
}

bool name_list::up() {
  if (i_ == 0) return false;
  // Drawn plain before any scroll, which would carry the highlight along.
  draw(i_, verx_, false);
  if (verx_ == 0)
    gfx::scrolldn(left_ + 4, top_ + 4, left_ + 108, top_ + 306, 10, vga::yellow);
  else
    --verx_;
  --i_;
  draw(i_, verx_, true);
  return true;
}

int name_list::row_at(const host::mouse_event& m) const {
  // Rows below the last name do not count: 12 names with the first on top give 12.
  const size_t shown =
      std::min(names_.size() - (i_ - static_cast<size_t>(verx_)), static_cast<size_t>(list_rows));
  return app::row_at(m, left_ + 2, left_ + 110, top_ + 7, static_cast<int>(shown));
}

bool name_list::to_row(int row) {
  if (row == verx_) return false;
  draw(i_, verx_, false);
  // Needs the old verx_: entry 34 in row 29 has 5 on top, so row 3 is entry 8.
  i_ = i_ - static_cast<size_t>(verx_) + static_cast<size_t>(row);
  verx_ = row;
  draw(i_, verx_, true);
  return true;
}

bool name_list::down() {
  // Adding to i_, not subtracting from size(), keeps an empty list from wrapping round.
  if (i_ + 1 >= names_.size()) return false;
  draw(i_, verx_, false);
  if (verx_ == list_rows - 1)
    gfx::scrollup(left_ + 4, top_ + 4, left_ + 108, top_ + 306, 10, vga::yellow);
  else
    ++verx_;
  ++i_;
  draw(i_, verx_, true);
  return true;
}

}  // namespace files
