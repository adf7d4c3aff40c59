/*
 * Maps function names, matched without regard to ASCII case, to bodies of fixed arity that take
 * already computed TValue arguments. Find scans kFunctions and Invoke checks the argument count
 * before calling the body; every failure is a TEvaluationError with a code page 1251 message. Real
 * functions pass through Checked, and the bit functions read integers as unsigned 32-bit patterns.
 */
#include "eval/FunctionTable.h"

#include <cmath>

#include "base/Cp1251.h"
#include "base/Text.h"

namespace orlimbex {

namespace {

using Arguments = TFunctionTable::Arguments;

[[noreturn]] void FailZeroDivide() {
  throw TEvaluationError(Cp1251FromUtf8("Деление на ноль в операции с плавающей точкой"));
}

// Arccos(2) gives NaN and Exp(1000) gives infinity, and CheckedResult rejects both; when the
// argument is already infinite, its result passes through unchecked.
double Checked(double argument, double result) {
  // A fault only when a finite argument gave a non-finite result.
  if (!std::isfinite(argument)) return result;
  return value_ops::CheckedResult(result);
}

template <double (*Function)(double)>
TValue RealFunction(const Arguments& a) {
  const double x = a[0].AsDouble();
  return TValue::Double(Checked(x, Function(x)));
}

template <double (*Function)(double)>
TValue Logarithm(const Arguments& a) {
  const double x = a[0].AsDouble();
  // Zero gets its own division-by-zero message; a negative argument yields NaN, which Checked
  // rejects instead.
  if (x == 0) FailZeroDivide();
  return TValue::Double(Checked(x, Function(x)));
}

double Exp(double x) {
  return std::exp(x);
}
double Ln(double x) {
  return std::log(x);
}
double Abs(double x) {
  return std::fabs(x);
}
double Int(double x) {
  return std::trunc(x);
}
double Cos(double x) {
  return std::cos(x);
}
double Sin(double x) {
  return std::sin(x);
}
double Tan(double x) {
  return std::tan(x);
}
double Cosh(double x) {
  return std::cosh(x);
}
double Sinh(double x) {
  return std::sinh(x);
}
double Tanh(double x) {
  return std::tanh(x);
}
double Arccos(double x) {
  return std::acos(x);
}
double Arcsin(double x) {
  return std::asin(x);
}
double Arctan(double x) {
  return std::atan(x);
}
double Log2(double x) {
  return std::log2(x);
}
double Log10(double x) {
  return std::log10(x);
}

// A negative Integer keeps its two's complement bits, so -1 reads as 0xFFFFFFFF; a Double is first
// rounded by AsInteger.
uint32_t Bits(const TValue& value) {
  return static_cast<uint32_t>(value.AsInteger());
}

TValue Pi(const Arguments&) {
  return TValue::Double(3.141592653589793);
}
TValue True(const Arguments&) {
  return TValue::Boolean(true);
}
TValue False(const Arguments&) {
  return TValue::Boolean(false);
}

// The 16-bit input is shifted in 64 bits, so a count up to 31 cannot overflow, and is then masked
// back to 16 bits: ShiftLeft(0x8001, 1) gives 0x0002. AsWord throws for a negative count.
TValue ShiftLeft(const Arguments& a) {
  const uint64_t data = a[0].AsWord();
  const unsigned count = a[1].AsWord() % 32u;
  return TValue::Word(static_cast<uint16_t>((data << count) & 0xFFFFu));
}

TValue ShiftRight(const Arguments& a) {
  const uint32_t data = a[0].AsWord();
  const unsigned count = a[1].AsWord() % 32u;
  return TValue::Word(static_cast<uint16_t>(data >> count));
}

// The first argument wins only when strictly greater; a tie, or a Null on either side, returns the
// second.
TValue Max(const Arguments& a) {
  return value_ops::Compare(a[0], a[1], value_ops::TComparison::Greater) ? a[0] : a[1];
}

TValue Min(const Arguments& a) {
  return value_ops::Compare(a[0], a[1], value_ops::TComparison::Less) ? a[0] : a[1];
}

// Exchanges the two low bytes and keeps the high half: 0x00011234 becomes 0x00013412.
TValue Swap16(const Arguments& a) {
  const uint32_t v = Bits(a[0]);
  const uint32_t swapped = (v & 0xFFFF0000u) | ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
  return TValue::Integer(static_cast<int32_t>(swapped));
}

TValue Swap32(const Arguments& a) {
  const uint32_t v = Bits(a[0]);
  // Exchanges the 16-bit halves: 0x12345678 becomes 0x56781234.
  return TValue::Integer(static_cast<int32_t>((v << 16) | (v >> 16)));
}

TValue GetByteFromInt32(const Arguments& a) {
  const uint32_t v = Bits(a[0]);
  const uint16_t index = a[1].AsWord();
  // An index above 3 gives Empty rather than an error; a negative index has already failed in
  // AsWord.
  if (index > 3) return TValue();
  return TValue::Byte(static_cast<uint8_t>(v >> (8 * index)));
}

TValue GetWordFromInt32(const Arguments& a) {
  const uint32_t v = Bits(a[0]);
  const uint16_t index = a[1].AsWord();
  if (index > 1) return TValue();
  return TValue::Word(static_cast<uint16_t>(index == 0 ? v : v >> 16));
}

TValue IsBitSet(const Arguments& a) {
  // Only the low 16 bits are tested, so bits 16 to 31 read as 0, and bit numbers wrap modulo 32.
  const uint32_t v = Bits(a[0]) & 0xFFFFu;
  const unsigned bit = a[1].AsWord() % 32u;
  return TValue::Byte(static_cast<uint8_t>((v >> bit) & 1u));
}

TValue Round(const Arguments& a) {
  const double value = a[0].AsDouble();
  const int32_t places = a[1].AsInteger();
  return TValue::Double(TFunctionTable::RoundDecimal(value, places));
}

TValue Iif(const Arguments& a) {
  // Both branches arrive as computed values; the condition only picks one, and AsBoolean throws
  // when it is Null.
  return a[0].AsBoolean() ? a[1] : a[2];
}

TValue EvaluationEntry(const Arguments&) {
  // The evaluator's own entry point shares the name space but needs an out parameter.
  throw TEvaluationError(Cp1251FromUtf8("Функцию Evaluation нельзя вызвать из формулы"));
}

// No two names are equal ignoring ASCII case, so table order never changes which entry Find
// returns; "log10" still matches "Log10".
const TFunctionTable::Entry kFunctions[] = {
    {"PI", 0, Pi},
    {"True", 0, True},
    {"False", 0, False},
    {"Exp", 1, RealFunction<Exp>},
    {"Ln", 1, Logarithm<Ln>},
    {"Abs", 1, RealFunction<Abs>},
    {"Int", 1, RealFunction<Int>},
    {"Cos", 1, RealFunction<Cos>},
    {"Sin", 1, RealFunction<Sin>},
    {"Tan", 1, RealFunction<Tan>},
    {"Cosh", 1, RealFunction<Cosh>},
    {"Sinh", 1, RealFunction<Sinh>},
    {"Tanh", 1, RealFunction<Tanh>},
    {"Arccos", 1, RealFunction<Arccos>},
    {"Arcsin", 1, RealFunction<Arcsin>},
    {"Arctan", 1, RealFunction<Arctan>},
    {"Log2", 1, Logarithm<Log2>},
    {"log10", 1, Logarithm<Log10>},
    {"ShiftLeft", 2, ShiftLeft},
    {"ShiftRight", 2, ShiftRight},
    {"Max", 2, Max},
    {"Min", 2, Min},
    {"Swap16", 1, Swap16},
    {"Swap32", 1, Swap32},
    {"GetByteFromInt32", 2, GetByteFromInt32},
    {"GetWordFromInt32", 2, GetWordFromInt32},
    {"IsBitSet", 2, IsBitSet},
    {"Round", 2, Round},
    {"iif", 3, Iif},
    {"Evaluation", 2, EvaluationEntry},
};

}  // namespace

const TFunctionTable::Entry* TFunctionTable::Find(const std::string& name) {
  for (const Entry& entry : kFunctions) {
    if (SameTextAscii(entry.Name, name)) return &entry;
  }
  return nullptr;
}

TValue TFunctionTable::Invoke(const Entry& entry, const Arguments& arguments) {
  // On a mismatch the body never runs, which lets every body index its arguments without bounds
  // checks.
  if (static_cast<int>(arguments.size()) != entry.ArgumentCount) {
    throw TEvaluationError(Cp1251FromUtf8("Неверное число аргументов функции ") + entry.Name +
                           ": " + std::to_string(arguments.size()) + Cp1251FromUtf8(" вместо ") +
                           std::to_string(entry.ArgumentCount));
  }
  return entry.Call(arguments);
}

double TFunctionTable::RoundDecimal(double value, int32_t places) {
  const bool negative = value < 0;
  long double a = std::fabs(static_cast<long double>(value));
  // Beyond about 4950 places the extended scale is infinite or zero either way; capping the
  // loop keeps a silly N from spinning for billions of steps.
  const int32_t steps = places > 5000 ? 5000 : (places < -5000 ? 5000 : std::abs(places));
  long double scale = 1;
  for (int32_t i = 0; i < steps; ++i) {
    if (places > 0) {
      scale *= 10;
    } else {
      scale /= 10;
    }
  }
  if (scale == 0) return 0;  // rounded to a place far above the value
  a *= scale;
  if (!std::isfinite(a)) return value;  // more places than a double holds
  long double whole = std::trunc(a);
  // The first discarded digit is rounded to the nearest before the test, so a scaled value just
  // below a half still rounds up: 2.345 is stored as 2.34499..., scales to 234.4999..., the digit
  // becomes 5 and the result is 2.35.
  const long double digit = std::nearbyint((a - whole) * 10);
  whole += digit >= 5 ? 1 : 0;
  const double result = static_cast<double>(whole / scale);
  return negative ? -result : result;
}

}  // namespace orlimbex
