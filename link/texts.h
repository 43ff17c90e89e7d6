// The Russian texts of the board link, in CP866, converted once.
#pragma once

#include <string>

#include "host/cp866.h"
#include "ui/texts.h"

namespace lnk::texts {

inline const std::string t_saving = cp866::from_utf8("Сохранение  файла");
inline const std::string t_loading = cp866::from_utf8(" Загрузка ТАБЛО! ");
inline const std::string t_code = cp866::from_utf8(" Пароль доступа?");
inline const std::string t_well = cp866::from_utf8("    А вот и     ");
inline const std::string t_wrong = cp866::from_utf8("   не верно !   ");
inline const std::string t_wait = cp866::from_utf8("  Ж д и т е ...");
// The leading spaces are layout: err_connect draws this text, t_data_error and t_press from the
// same x of 264, so changing them moves the words inside the box.
inline const std::string t_no_link = cp866::from_utf8(" Нет связи с ТАБЛО!");
inline const std::string t_data_error = cp866::from_utf8("    Ошибка данных");
// A reference: the text is not copied, and is read only when a box draws it.
inline const std::string& t_press = app::texts::press_any_key;
inline const std::string t_read = cp866::from_utf8("Данные прочитаны из ТАБЛО");
inline const std::string t_written = cp866::from_utf8(" Данные записаны в ТАБЛО");
// Built from the text itself during static initialisation, so press_any_key must be constructed
// before this; t_press and t_press6 only bind to theirs.
inline const std::string t_press2 = app::texts::indented(2, app::texts::press_any_key);
inline const std::string t_modem1 = cp866::from_utf8("Извените, но в данной версии программы");
inline const std::string t_modem2 = cp866::from_utf8("      этот режим отсутствует");
inline const std::string& t_press6 = app::texts::t_press6;

}  // namespace lnk::texts
