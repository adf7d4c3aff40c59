/*
 * Implements TValue as a kind tag with separate slots for the boolean, the ordinal (Byte, Word,
 * Integer), the real (Double, Date) and the text; each factory fills only its own slot. The As
 * conversions read the slot for the kind and throw TEvaluationError through FailConversion or
 * FailOutOfRange. The value_ops operators first let Null spread, then use whole arithmetic in 64
 * bits when both sides are ordinal and checked double arithmetic otherwise. Compare orders texts,
 * booleans or numbers, depending on the two kinds.
 */
#include "eval/Value.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "base/Cp1251.h"
#include "base/DateTime.h"
#include "base/NumberFormat.h"
#include "base/Text.h"

namespace orlimbex {

namespace {

// The message names the target kind, for example Word when an integer lies outside 0 .. 65535.
[[noreturn]] void FailOutOfRange(TValueKind target) {
  throw TEvaluationError(Cp1251FromUtf8("Значение вне диапазона типа ") + TValue::KindName(target));
}

// A number spelled in a text: blanks around it ignored, comma or point as decimal separator.
bool ReadNumberText(const std::string& text, double& value) {
  // " 3,5 " is trimmed and becomes "3.5"; whether the text is a number is left to ParseDouble.
  std::string number = TrimText(text);
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  return ParseDouble(number, value);
}

// Empty counts as text, so Empty + "ab" concatenates to "ab".
bool IsTextLike(const TValue& value) {
  return value.Kind() == TValueKind::String || value.Kind() == TValueKind::Empty;
}

// Ordinal results are computed in 64 bits, so they cannot overflow; only those that no longer fit
// in 32 bits become Double: 2147483647 + 1 gives Double 2147483648.
TValue WholeOrDouble(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) return TValue::Integer(static_cast<int32_t>(value));
  return TValue::Double(static_cast<double>(value));
}

}  // namespace

// The only constructor with parameters; every factory passes zero or empty for the slots its kind
// does not use.
TValue::TValue(TValueKind kind, bool boolean, int64_t ordinal, double real, std::string text)
    : kind_(kind), boolean_(boolean), ordinal_(ordinal), real_(real), text_(std::move(text)) {}

TValue TValue::Null() {
  return TValue(TValueKind::Null, false, 0, 0, {});
}
TValue TValue::Boolean(bool value) {
  return TValue(TValueKind::Boolean, value, 0, 0, {});
}
TValue TValue::Byte(uint8_t value) {
  return TValue(TValueKind::Byte, false, value, 0, {});
}
TValue TValue::Word(uint16_t value) {
  return TValue(TValueKind::Word, false, value, 0, {});
}
TValue TValue::Integer(int32_t value) {
  return TValue(TValueKind::Integer, false, value, 0, {});
}
TValue TValue::Double(double value) {
  return TValue(TValueKind::Double, false, 0, value, {});
}
TValue TValue::Date(double days) {
  return TValue(TValueKind::Date, false, 0, days, {});
}
TValue TValue::String(std::string text) {
  return TValue(TValueKind::String, false, 0, 0, std::move(text));
}

// Because Empty is ordinal, Empty + Empty falls past the concatenation test and gives Integer 0.
bool TValue::IsOrdinal() const {
  switch (kind_) {
    case TValueKind::Empty:
    case TValueKind::Boolean:
    case TValueKind::Byte:
    case TValueKind::Word:
    case TValueKind::Integer:
      return true;
    default:
      return false;
  }
}

const char* TValue::KindName(TValueKind kind) {
  // In the order of TValueKind.
  static const char* const kNames[] = {"Empty",   "Null",   "Boolean", "Byte",  "Word",
                                       "Integer", "Double", "Date",    "String"};
  const auto index = static_cast<std::size_t>(kind);
  // A kind outside the table gives "Unknown" instead of reading past it.
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

void TValue::FailConversion(TValueKind target) const {
  throw TEvaluationError(Cp1251FromUtf8("Невозможно преобразовать значение типа ") + KindName() +
                         Cp1251FromUtf8(" в тип ") + KindName(target));
}

double TValue::AsDouble() const {
  switch (kind_) {
    case TValueKind::Empty:
      return 0;
    case TValueKind::Boolean:
      // A true Boolean counts as -1 in arithmetic.
      return boolean_ ? -1 : 0;
    case TValueKind::Byte:
    case TValueKind::Word:
    case TValueKind::Integer:
      return static_cast<double>(ordinal_);
    case TValueKind::Double:
    case TValueKind::Date:
      return real_;
    case TValueKind::String: {
      double number = 0;
      // A String that spells no number falls through to the conversion error, as does Null.
      if (ReadNumberText(text_, number)) return number;
      break;
    }
    case TValueKind::Null:
      break;
  }
  FailConversion(TValueKind::Double);
}

int32_t TValue::AsInteger() const {
  switch (kind_) {
    case TValueKind::Empty:
      return 0;
    case TValueKind::Boolean:
      return boolean_ ? -1 : 0;
    case TValueKind::Byte:
    case TValueKind::Word:
    case TValueKind::Integer:
      return static_cast<int32_t>(ordinal_);
    case TValueKind::Null:
      // FailConversion never returns, so Null never reaches the rounding below.
      FailConversion(TValueKind::Integer);
    default:
      break;
  }
  // Double, Date and String reach this point; their number is rounded by RoundToInt32, and an
  // empty result means it lies outside the 32-bit range.
  const std::optional<int32_t> rounded = RoundToInt32(AsDouble());
  if (!rounded) FailOutOfRange(TValueKind::Integer);
  return *rounded;
}

uint16_t TValue::AsWord() const {
  // Null is rejected here so that the message names Word rather than Integer.
  if (kind_ == TValueKind::Null) FailConversion(TValueKind::Word);
  const int32_t number = AsInteger();
  // A true Boolean reads as -1 and so fails here, as does 65536.
  if (number < 0 || number > 0xFFFF) FailOutOfRange(TValueKind::Word);
  return static_cast<uint16_t>(number);
}

bool TValue::AsBoolean() const {
  switch (kind_) {
    case TValueKind::Empty:
      return false;
    case TValueKind::Boolean:
      return boolean_;
    case TValueKind::Byte:
    case TValueKind::Word:
    case TValueKind::Integer:
      return ordinal_ != 0;
    case TValueKind::Double:
    case TValueKind::Date:
      return real_ != 0;
    case TValueKind::String: {
      // "true" and " FALSE " match in any letter case once trimmed; otherwise the text must spell
      // a number, so "abc" throws.
      const std::string word = UpperCaseAscii(TrimText(text_));
      if (word == "TRUE") return true;
      if (word == "FALSE") return false;
      double number = 0;
      if (ReadNumberText(text_, number)) return number != 0;
      break;
    }
    case TValueKind::Null:
      break;
  }
  FailConversion(TValueKind::Boolean);
}

std::string TValue::AsString() const {
  switch (kind_) {
    case TValueKind::Empty:
      return "";
    case TValueKind::Boolean:
      return boolean_ ? "True" : "False";
    case TValueKind::Byte:
    case TValueKind::Word:
    case TValueKind::Integer:
      // Byte, Word and Integer print as plain decimal digits through std::to_string.
      return std::to_string(ordinal_);
    case TValueKind::Double:
      return FormatGeneral15(real_);
    case TValueKind::Date:
      return FormatDateTime(real_);
    case TValueKind::String:
      return text_;
    case TValueKind::Null:
      break;
  }
  FailConversion(TValueKind::String);
}

namespace value_ops {

double CheckedResult(double result) {
  if (std::isnan(result)) {
    // NaN gets the invalid-operation message and infinity, below, the overflow message.
    throw TEvaluationError(Cp1251FromUtf8("Недопустимая операция с плавающей точкой"));
  }
  if (std::isinf(result)) {
    throw TEvaluationError(Cp1251FromUtf8("Переполнение при операции с плавающей точкой"));
  }
  return result;
}

TValue Add(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  const bool leftText = IsTextLike(left);
  const bool rightText = IsTextLike(right);
  // Concatenation needs both sides text-like and at least one real String. "12" + 3 is not
  // concatenated: String is not ordinal, so both go through AsDouble and give Double 15.
  if (leftText && rightText && (!left.IsEmpty() || !right.IsEmpty())) {
    return TValue::String(left.AsString() + right.AsString());
  }
  if (left.IsOrdinal() && right.IsOrdinal()) {
    return WholeOrDouble(int64_t{left.AsInteger()} + right.AsInteger());
  }
  const double sum = CheckedResult(left.AsDouble() + right.AsDouble());
  // A date moved by a number of days stays a date.
  const bool leftDate = left.Kind() == TValueKind::Date;
  const bool rightDate = right.Kind() == TValueKind::Date;
  // Exactly one Date operand keeps the sum a Date; Date + Date gives a Double.
  return leftDate != rightDate ? TValue::Date(sum) : TValue::Double(sum);
}

TValue Subtract(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  if (left.IsOrdinal() && right.IsOrdinal()) {
    return WholeOrDouble(int64_t{left.AsInteger()} - right.AsInteger());
  }
  const double difference = CheckedResult(left.AsDouble() - right.AsDouble());
  const bool leftDate = left.Kind() == TValueKind::Date;
  const bool rightDate = right.Kind() == TValueKind::Date;
  // Date - number stays a Date, while Date - Date and number - Date give the Double count of days.
  return leftDate && !rightDate ? TValue::Date(difference) : TValue::Double(difference);
}

TValue Multiply(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  if (left.IsOrdinal() && right.IsOrdinal()) {
    return WholeOrDouble(int64_t{left.AsInteger()} * right.AsInteger());
  }
  // Unlike Add and Subtract, a Date operand here yields a plain Double.
  return TValue::Double(CheckedResult(left.AsDouble() * right.AsDouble()));
}

TValue Divide(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  // The result is always Double, so 7 / 2 gives 3.5; a zero divisor that reaches here gives
  // infinity or NaN, which CheckedResult turns into an error.
  return TValue::Double(CheckedResult(left.AsDouble() / right.AsDouble()));
}

TValue Power(const TValue& base, const TValue& exponent) {
  // Null is not let through here: AsDouble throws for a Null base or exponent.
  const double b = base.AsDouble();
  const double e = exponent.AsDouble();
  // The power is computed as exp(e * ln b), which has no value for a base of zero or below, so
  // such a base gives 0 directly; 2 ^ 3 comes out as 8 within rounding.
  if (b <= 0) return TValue::Double(0);
  return TValue::Double(CheckedResult(std::exp(e * std::log(b))));
}

TValue Negate(const TValue& value) {
  switch (value.Kind()) {
    case TValueKind::Null:
      return TValue::Null();
    case TValueKind::Double:
      // Double and Date are negated from the raw slot without going through a conversion.
      return TValue::Double(-value.RealValue());
    case TValueKind::Date:
      return TValue::Date(-value.RealValue());
    case TValueKind::String:
      return TValue::Double(-value.AsDouble());
    default:
      // Whole kinds are widened first, so -(-2147483648) becomes Double 2147483648; a true Boolean
      // (-1) gives Integer 1, and Empty gives Integer 0.
      return WholeOrDouble(-int64_t{value.AsInteger()});
  }
}

TValue Not(const TValue& value) {
  if (value.IsNull()) return TValue::Null();
  if (value.Kind() == TValueKind::Boolean) return TValue::Boolean(!value.BooleanValue());
  // On anything but a Boolean this is a bitwise complement of the integer reading: Not 0 gives -1
  // and Not 5 gives -6.
  return TValue::Integer(~value.AsInteger());
}

TValue And(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  if (left.Kind() == TValueKind::Boolean && right.Kind() == TValueKind::Boolean) {
    return TValue::Boolean(left.BooleanValue() && right.BooleanValue());
  }
  // Mixed operands work bitwise on their integer readings: True & 6 is -1 & 6, giving 6.
  return TValue::Integer(left.AsInteger() & right.AsInteger());
}

TValue Or(const TValue& left, const TValue& right) {
  if (left.IsNull() || right.IsNull()) return TValue::Null();
  if (left.Kind() == TValueKind::Boolean && right.Kind() == TValueKind::Boolean) {
    return TValue::Boolean(left.BooleanValue() || right.BooleanValue());
  }
  // Bitwise on integer readings, as in And: True | 0 gives -1.
  return TValue::Integer(left.AsInteger() | right.AsInteger());
}

bool Compare(const TValue& left, const TValue& right, TComparison comparison) {
  if (left.IsNull() || right.IsNull()) {
    // Null equals only Null and has no order.
    const bool bothNull = left.IsNull() && right.IsNull();
    if (comparison == TComparison::Equal) return bothNull;
    if (comparison == TComparison::NotEqual) return !bothNull;
    return false;
  }
  int order = 0;
  if (IsTextLike(left) && IsTextLike(right)) {
    // Byte-wise and case-sensitive comparison of the texts; Empty equals "".
    order = left.AsString().compare(right.AsString());
  } else if (left.Kind() == TValueKind::Boolean && right.Kind() == TValueKind::Boolean) {
    // Between themselves, false orders before true.
    order = int{left.BooleanValue()} - int{right.BooleanValue()};
  } else {
    const double a = left.AsDouble();
    const double b = right.AsDouble();
    // Any other pair compares as numbers: "10" > 9 holds, and True (-1) < 0 holds.
    order = a < b ? -1 : (a > b ? 1 : 0);
  }
  switch (comparison) {
    case TComparison::Less:
      return order < 0;
    case TComparison::Greater:
      return order > 0;
    case TComparison::LessOrEqual:
      return order <= 0;
    case TComparison::GreaterOrEqual:
      return order >= 0;
    case TComparison::Equal:
      return order == 0;
    case TComparison::NotEqual:
      return order != 0;
  }
  // Reached only by a value outside the six listed comparisons.
  return false;
}

}  // namespace value_ops

}  // namespace orlimbex
