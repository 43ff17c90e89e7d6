// The Russian texts of the editor, in CP866, converted once.
#pragma once

#include <string>

#include "host/cp866.h"

namespace editor::texts {

inline const std::string t_block_start = cp866::from_utf8("Начало блока");
inline const std::string t_block_marked = cp866::from_utf8("Блок отмечен");
inline const std::string t_too_large = cp866::from_utf8("Извените, но блок слишком большой!");
inline const std::string t_replace = cp866::from_utf8("Замена");
inline const std::string t_insert = cp866::from_utf8("Вставка");
inline const std::string t_char = cp866::from_utf8("Знак");
inline const std::string t_mode = cp866::from_utf8("Режим");
inline const std::string t_rez_esc = cp866::from_utf8("  ESC   - выход");
inline const std::string t_rez_enter = cp866::from_utf8("  ENTER - взять");
inline const std::string t_font_esc = cp866::from_utf8("ESC   - выход");
inline const std::string t_font_enter = cp866::from_utf8("ENTER - взять");
inline const std::string t_memory_full = cp866::from_utf8("    Исчерпан лимит памяти !!!");

}  // namespace editor::texts
