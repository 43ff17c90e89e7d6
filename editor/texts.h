// The Russian texts of the editor, in CP866, converted once.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "host/cp866.h"
#include "ui/texts.h"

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
// A paste refused: the character the board lacks, by its code point; the
// line of a program text that does not build.
inline std::string t_no_char(const std::string& code_point) {
  return cp866::from_utf8("  Знака " + code_point + " нет на табло !");
}
inline std::string t_text_error(int line) {
  return cp866::from_utf8("  Ошибка в тексте, строка " + std::to_string(line));
}

// A block command's line of the F12 list: its own key and the second key we
// added for it (ui/added_keys.h), and what they do.
inline std::string t_block_keys(std::string_view own, app::key_work work) {
  const app::added_key* k = app::added_for(work);
  std::string line = std::string(own) + ", " + std::string(k->name);
  line.resize(std::max<size_t>(20, line.size() + 1), ' ');
  return cp866::from_utf8(line + std::string(k->does));
}

// F12: the editor's keys.
inline const std::string t_keys[] = {
    cp866::from_utf8("Стрелки, Home, End  движение"),
    cp866::from_utf8("PgUp, PgDn          на 31 строку"),
    cp866::from_utf8("Backspace, Del      удалить знак"),
    cp866::from_utf8("Ins                 вставка / замена"),
    cp866::from_utf8("F5                  пуск / стоп"),
    cp866::from_utf8("F6                  шрифт"),
    cp866::from_utf8("F7                  знак"),
    cp866::from_utf8("F8                  режим"),
    t_block_keys("Ctrl-F7", app::key_work::mark_block),
    t_block_keys("Ctrl-D", app::key_work::delete_block),
    t_block_keys("Ctrl-F8", app::key_work::copy_block),
    t_block_keys("Ctrl-F9", app::key_work::unmark_block),
    cp866::from_utf8("Ctrl-C              блок в буфер обмена"),
    cp866::from_utf8("Ctrl-V, Shift-Ins   вставить из буфера"),
    cp866::from_utf8("Ctrl-Z              отменить"),
    cp866::from_utf8("Ctrl-Y              повторить"),
    cp866::from_utf8("F11                 весь экран"),
    cp866::from_utf8("F12                 эта подсказка"),
    cp866::from_utf8("Esc                 закрыть редактор"),
    cp866::from_utf8("Мышь                курсор, кнопки"),
};

}  // namespace editor::texts
