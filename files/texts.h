// The Russian texts of the program files, in CP866, converted once.
#pragma once

#include <array>
#include <string>

#include "host/cp866.h"
#include "ui/texts.h"

namespace files::texts {

// The leading spaces are part of the text. CP866 has one byte per character, so size() is 15 here,
// where the UTF-8 literal takes 24 bytes.
inline const std::string t_no_files = cp866::from_utf8("     Нет файлов");
// A reference, so this stays the same string object as the shared text and holds no copy of its
// own.
inline const std::string& t_press_left = app::texts::press_any_key;
inline const std::string t_too_big_first = cp866::from_utf8("Извините,  но файл");
inline const std::string t_too_big_later = cp866::from_utf8("Извените,  но файл");
inline const std::string t_too_big_2 = cp866::from_utf8(" слишком большой!");
// Built during initialization from esc_leave, which must already hold its text by then.
inline const std::string t_esc = app::texts::indented(2, app::texts::esc_leave);
inline const std::string t_enter = app::texts::indented(2, app::texts::enter_take);
inline const std::string t_changed = cp866::from_utf8("Текущий файл был изменен !");
inline const std::string t_save = cp866::from_utf8("      Сохранить ?");
inline const std::string t_yes = cp866::from_utf8("Да");
inline const std::string t_no = cp866::from_utf8("Нет");
// The one-line wording, 34 bytes; t_too_big_first and t_too_big_2 split the message in two.
inline const std::string t_too_big = cp866::from_utf8("Извините, но файл слишком большой!");
inline const std::string& t_press = app::texts::t_press6;
inline const std::string t_name = cp866::from_utf8("Имя файла: ");
// The label up to the dot is 11 characters, as long as t_name with its trailing space.
inline const std::string t_type = cp866::from_utf8("Тип файла: .$$$");
inline const std::string t_not_saved = cp866::from_utf8("   Файл не записан на диск!");
// The file menu's entries, top to bottom.
inline const std::array<std::string, 6> menu_rows = {
    cp866::from_utf8("Новый"),
    cp866::from_utf8("Открыть файл"),
    cp866::from_utf8("Вставка из файла"),
    cp866::from_utf8("Сохранить файл"),
    cp866::from_utf8("Сохранить как ..."),
    cp866::from_utf8("Читать из табло"),
};

}  // namespace files::texts
