/*
 * Turns error reports into lines of Terminal. ErrorText looks the code up in a message table,
 * falling back to a general message, converts it to code page 1251 and fills the first "%d" with
 * the parameter; Report takes either an exception's message or that lookup, cuts it to
 * kMaxTextLength bytes and hands it to AddToLog, which prefixes the code. ReportText skips the
 * lookup, and Enabled set to false silences both.
 */
#include "kernel/DriverErrorClass.h"

#include "base/Cp1251.h"

namespace orlimbex {

namespace {

struct MessageEntry {
  int32_t Code;
  const char* Text;  // UTF-8 here, code page 1251 once converted
};

const MessageEntry kMessages[] = {
    {error_code::kNone, "Успешное выполнение операции."},
    {error_code::kDuplicateTagAddress, "Ошибка дублирования физического адреса тега."},
    {error_code::kUnknownPrefix,
     "Устройству приписан пустой префикс или такого префикса нет в базе тегов."},
    {error_code::kReinitialized, "Попытка реинициализации драйвера."},
    {error_code::kNotInitialized, "Драйвер не инициализирован."},
    {error_code::kBadParameters, "Ошибка в параметрах функции."},
    {error_code::kNotSupported, "Функция не поддерживается драйвером."},
    {error_code::kCommandFailed, "Ошибка обработки команды (Адрес=%d)."},
    {error_code::kCrcError, "Ошибка CRC в ответе устройства %d."},
    {error_code::kDeviceAddressError, "Ошибка в поле адреса устройства %d."},
    {error_code::kProtocolError, "Ошибка протокола. Код ошибка %d."},
    {error_code::kDataLengthError, "Ошибка длины блока данных."},
    {error_code::kNoAnswer, "Панель %d не отвечает"},
    {error_code::kPortOpenFailed, "Ошибка открытия порта приема/передачи"},
    {error_code::kPortWriteFailed, "Ошибка записи в физический порт."},
    {error_code::kCommandImpossible, "Не возможно обработать команду."},
    {error_code::kUnknownBlockType, "Не известный тип принятого блока."},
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
  // No break: if a code appeared twice, the last entry would win.
  for (const MessageEntry& entry : kMessages) {
    if (entry.Code == Code) message = entry.Text;
  }
  // "%d" is plain ASCII, the same bytes in UTF-8 and in code page 1251, so it can still be found
  // after conversion.
  Text = Cp1251FromUtf8(message);
  const std::size_t placeholder = Text.find("%d");
  // Only the first "%d" is replaced; for kNoAnswer with Param 7 the panel message gets 7 in its
  // place, and texts without a placeholder ignore Param.
  if (placeholder != std::string::npos) Text.replace(placeholder, 2, std::to_string(Param));
}

void TDriverErrorClass::AddToLog(int32_t Code, const std::string& Text) {
  Terminal.AddLine(std::to_string(Code) + ": " + Text);
}

void TDriverErrorClass::Report(int32_t Code, int32_t Param, const std::exception* Error) {
  // Code 0 means success and is not logged, unless an exception comes with it.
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
