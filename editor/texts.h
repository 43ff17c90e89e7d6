// The Russian texts of the editor, in CP866, converted once.
#pragma once

#include <string>

#include "app/texts.h"
#include "host/cp866.h"

namespace editor::texts {

using app::texts::t_char;
using app::texts::t_insert;
using app::texts::t_mode;
using app::texts::t_replace;

inline const std::string t_block_start = cp866::from_utf8("Начало блока");
inline const std::string t_block_marked = cp866::from_utf8("Блок отмечен");
inline const std::string t_too_large = cp866::from_utf8("Извените, но блок слишком большой!");
inline const std::string t_rez_esc = app::texts::indented(2, app::texts::esc_leave);
inline const std::string t_rez_enter = app::texts::indented(2, app::texts::enter_take);
inline const std::string& t_font_esc = app::texts::esc_leave;
inline const std::string& t_font_enter = app::texts::enter_take;
inline const std::string t_memory_full = cp866::from_utf8("    Исчерпан лимит памяти !!!");

}  // namespace editor::texts
