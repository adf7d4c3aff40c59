#include "kernel/DriverErrorClass.h"

#include "base/Cp1251.h"

namespace orlimbex {

namespace {

struct MessageEntry {
  int32_t Code;
  const char* Text;  // UTF-8 here, code page 1251 once converted
};

const MessageEntry kMessages[] = {
    {0, "Успешное выполнение операции."},
    {-2, "Ошибка дублирования физического адреса тега."},
    {-3, "Устройству приписан пустой префикс или такого префикса нет в базе тегов."},
    {-4, "Попытка реинициализации драйвера."},
    {-5, "Драйвер не инициализирован."},
    {-6, "Ошибка в параметрах функции."},
    {-7, "Функция не поддерживается драйвером."},
    {-8, "Ошибка обработки команды (Адрес=%d)."},
    {-9, "Ошибка CRC в ответе устройства %d."},
    {-10, "Ошибка в поле адреса устройства %d."},
    {-11, "Ошибка протокола. Код ошибка %d."},
    {-12, "Ошибка длины блока данных."},
    {-13, "Панель %d не отвечает"},
    {-14, "Ошибка открытия порта приема/передачи"},
    {-15, "Ошибка записи в физический порт."},
    {-24, "Не возможно обработать команду."},
    {-31, "Не известный тип принятого блока."},
};
const char kGeneralMessage[] = "Общая незарегистрированная ошибка драйвера.";

std::string CutText(const std::string& text) {
  return text.size() > TDriverErrorClass::kMaxTextLength
             ? text.substr(0, TDriverErrorClass::kMaxTextLength)
             : text;
}

}  // namespace

void TDriverErrorClass::ErrorText(int32_t Code, int32_t Param, std::string& Text) {
  const char* message = kGeneralMessage;
  for (const MessageEntry& entry : kMessages) {
    if (entry.Code == Code) message = entry.Text;
  }
  Text = Cp1251FromUtf8(message);
  const std::size_t placeholder = Text.find("%d");
  if (placeholder != std::string::npos) Text.replace(placeholder, 2, std::to_string(Param));
}

void TDriverErrorClass::AddToLog(int32_t Code, const std::string& Text) {
  Terminal.AddLine(std::to_string(Code) + ": " + Text);
}

void TDriverErrorClass::Report(int32_t Code, int32_t Param, const std::exception* Error) {
  if (!Enabled || (Code == 0 && Error == nullptr)) return;
  std::string text;
  if (Error != nullptr) {
    text = Error->what();
  } else {
    ErrorText(Code, Param, text);
  }
  AddToLog(Code, CutText(text));
}

void TDriverErrorClass::ReportText(int32_t Code, const std::string& Text) {
  if (!Enabled) return;
  AddToLog(Code, CutText(Text));
}

}  // namespace orlimbex
