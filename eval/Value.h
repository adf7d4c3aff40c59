// The dynamically typed value that formulas compute with.
//
// Conversions between kinds follow the rules formula authors know from the host platform of
// the original descriptions: a Boolean counts as -1 (true) or 0 (false) in arithmetic and
// bitwise operations, Empty counts as 0 or as the empty text, Null spreads through arithmetic,
// and a String takes part in arithmetic or comparison with a number as the number it spells.
// A conversion that cannot be made throws TEvaluationError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orlimbex {

enum class TValueKind { Empty, Null, Boolean, Byte, Word, Integer, Double, Date, String };

// A failed evaluation step; the message is code page 1251 text, ready for a terminal.
class TEvaluationError : public std::runtime_error {
 public:
  explicit TEvaluationError(const std::string& message) : std::runtime_error(message) {}
};

class TValue {
 public:
  TValue() = default;  // Empty

  static TValue Null();
  static TValue Boolean(bool value);
  static TValue Byte(uint8_t value);
  static TValue Word(uint16_t value);
  static TValue Integer(int32_t value);
  static TValue Double(double value);
  static TValue Date(double days);
  static TValue String(std::string text);

  TValueKind Kind() const { return kind_; }
  bool IsEmpty() const { return kind_ == TValueKind::Empty; }
  bool IsNull() const { return kind_ == TValueKind::Null; }
  // Empty, Boolean, Byte, Word or Integer: arithmetic on these stays whole.
  bool IsOrdinal() const;

  // Conversions; each throws TEvaluationError when the value has no such reading.
  double AsDouble() const;
  int32_t AsInteger() const;  // a Double is rounded to the nearest integer, ties to even
  uint16_t AsWord() const;    // 0 .. 65535, rounded like AsInteger
  bool AsBoolean() const;
  std::string AsString() const;  // Double in the general format with 15 digits

  // The kind's name as formulas' users read it: "Double", "String", ...
  static const char* KindName(TValueKind kind);
  const char* KindName() const { return KindName(kind_); }

  // Raw access for exact comparisons in tests and callers that switch on the kind.
  bool BooleanValue() const { return boolean_; }
  int64_t OrdinalValue() const { return ordinal_; }
  double RealValue() const { return real_; }
  const std::string& StringValue() const { return text_; }

 private:
  TValue(TValueKind kind, bool boolean, int64_t ordinal, double real, std::string text);
  [[noreturn]] void FailConversion(TValueKind target) const;

  TValueKind kind_ = TValueKind::Empty;
  bool boolean_ = false;
  int64_t ordinal_ = 0;  // Byte, Word, Integer
  double real_ = 0;      // Double, Date
  std::string text_;
};

// Operators of the formula language. Each throws TEvaluationError on a value it cannot take.
namespace value_ops {
TValue Add(const TValue& left, const TValue& right);
TValue Subtract(const TValue& left, const TValue& right);
TValue Multiply(const TValue& left, const TValue& right);
TValue Divide(const TValue& left, const TValue& right);  // caller rejects a zero divisor first
TValue Power(const TValue& base, const TValue& exponent);
TValue Negate(const TValue& value);
TValue Not(const TValue& value);
TValue And(const TValue& left, const TValue& right);
TValue Or(const TValue& left, const TValue& right);

enum class TComparison { Less, Greater, LessOrEqual, GreaterOrEqual, Equal, NotEqual };
bool Compare(const TValue& left, const TValue& right, TComparison comparison);

// A floating-point result that left the finite range raises the platform's fault.
double CheckedResult(double result);
}  // namespace value_ops

}  // namespace orlimbex
