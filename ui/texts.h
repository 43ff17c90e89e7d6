// The Russian texts of the shell and the main screen, in CP866, converted once.
#pragma once

#include <string>

#include "host/cp866.h"
#include "host/keys.h"
#include "ui/added_keys.h"

namespace app::texts {

// The phrases that several subsystems show, each defined here once; a
// subsystem's texts header sets them in its boxes, behind the spaces that
// place them there.
inline const std::string press_any_key = cp866::from_utf8("Нажмите любую клавишу");
inline const std::string esc_leave = cp866::from_utf8("ESC   - выход");
inline const std::string enter_take = cp866::from_utf8("ENTER - взять");
// The captions of the buttons, which the editor and the preview draw too.
inline const std::string t_font = cp866::from_utf8("Шрифт");
inline const std::string t_start = cp866::from_utf8("Пуск");
inline const std::string t_stop = cp866::from_utf8("Стоп");
inline const std::string t_replace = cp866::from_utf8("Замена");
inline const std::string t_insert = cp866::from_utf8("Вставка");
inline const std::string t_char = cp866::from_utf8("Знак");
inline const std::string t_mode = cp866::from_utf8("Режим");

// A phrase behind n spaces.
inline std::string indented(int n, const std::string& phrase) {
  return std::string(static_cast<size_t>(n), ' ') + phrase;
}

// The message box's second line.
inline const std::string t_press6 = indented(6, press_any_key);
inline const std::string t_current_file = cp866::from_utf8("Текущий файл:               ");
inline const std::string t_free = cp866::from_utf8("Свободно");
inline const std::string t_bytes = cp866::from_utf8("байт");
inline const std::string t_chars = cp866::from_utf8("символов");
// The three credit lines of the main screen.
inline const std::string credits[3] = {
    cp866::from_utf8("Редактор и загрузчик программ бегущей строки"),
    cp866::from_utf8("ТАБЛО: 2 строки по 16 знаков из 8 x 8 точек"),
    cp866::from_utf8("Версия 0.1 для Linux"),
};

// F12: the main screen's own keys; key_list adds the keys we added. The
// mouse, no key (code 0), comes last.
inline constexpr key_line main_keys[] = {
    {key::f1, "F1", "файл"},
    {key::f2, "F2", "редактор"},
    {key::f3, "F3", "запись в ТАБЛО"},
    {key::f4, "F4", "модем"},
    {key::f10, "F10", "COM1 / COM2"},
    {key::alt_x, "Alt-X", "выход"},
    {0, "Мышь", "кнопки, строки меню"},
};

}  // namespace app::texts
