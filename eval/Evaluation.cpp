/*
 * Evaluates formula text to a TValue by recursive descent. Evaluation strips blanks outside
 * quotes, resets the scan state and calls LogicalExpression, which descends through comparison,
 * additive, multiplicative and power levels down to Primary. NextToken is shared by every level:
 * it puts the text before the next operator into Token and that operator's table index into
 * OperatorIndex, so each level loops while OperatorIndex holds one of its own operators and hands
 * any other upward. Bracketed names are answered by GetBracketValue, other names and calls by
 * TFunctionTable. Every failure is thrown as TEvaluationError and turned by Evaluation into a Null
 * result and a message.
 */
#include "eval/Evaluation.h"

#include <algorithm>
#include <new>

#include "base/Cp1251.h"
#include "base/DateTime.h"
#include "base/Text.h"
#include "eval/FunctionTable.h"

namespace orlimbex {

namespace {

// Operator symbols; the parser tests the index. Earlier entries are tried first, and a later,
// longer symbol that also matches wins ("<=" over "<", "!=" before "!").
const char* const kOperatorTable[] = {
    "",                                 // 0: no operator, the text ended
    "&", "|",                           // 1-2
    "<", ">",  "<=", "=<", ">=", "=>",  // 3-8
    "=", "<>", "#",  "!=",              // 9-12
    "+", "-",  "/",  "*",  "^",  "!",   // 13-18
    "(", ")",                           // 19-20
};
// The highest table index; the scans run from 1 to this inclusive, so entry 0 is never matched.
constexpr int32_t kOperatorCount = 20;

// Each value is the position of its symbol in kOperatorTable; changing one without the other makes
// the parser read the wrong operator.
enum : int32_t {
  kAnd = 1,
  kOr = 2,
  kLess = 3,
  kGreater = 4,
  kLessOrEqual = 5,
  kLessOrEqualAlt = 6,
  kGreaterOrEqual = 7,
  kGreaterOrEqualAlt = 8,
  kEqual = 9,
  kNotEqual = 10,
  kNotEqualHash = 11,
  kNotEqualBang = 12,
  kPlus = 13,
  kMinus = 14,
  kDivide = 15,
  kMultiply = 16,
  kPower = 17,
  kNot = 18,
  kOpen = 19,
  kClose = 20,
};

const char kPrefix[] = "TEvaluation:: ";

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Sign characters count so that a token such as "1E-3", which OperatorAt keeps whole, is read as a
// number; a comma is a decimal separator that NumberConstant converts.
bool IsNumberCharacter(char c) {
  return IsDigit(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == 'E' || c == 'e' ||
         c == ' ';
}

// Keeps everything inside quotes; drops blanks and control characters outside them.
std::string StripBlanks(const std::string& expression) {
  std::string stripped;
  stripped.reserve(expression.size());
  bool inQuote = false;
  for (char c : expression) {
    // Either quote character flips the same flag, so a quote is closed by the next quote of either
    // kind.
    if (IsQuote(c)) inQuote = !inQuote;
    if (!inQuote && static_cast<unsigned char>(c) <= 32) continue;
    stripped += c;
  }
  return stripped;
}

// Follows quoted constants and square brackets during a scan: a character that stands outside
// both may start an operator, one inside them is part of the constant.
class ConstantTracker {
 public:
  // Returns true only for a character outside any constant; the quote or bracket that opens or
  // closes a constant also returns false, so the "&" in "[a&b]" is never taken for an operator.
  bool IsPlain(char c) {
    if (inQuote_) {
      if (IsQuote(c)) inQuote_ = false;
      return false;
    }
    if (inBracket_) {
      if (c == ']') inBracket_ = false;
      return false;
    }
    if (IsQuote(c)) {
      inQuote_ = true;
      return false;
    }
    if (c == '[') {
      inBracket_ = true;
      return false;
    }
    return true;
  }
  bool IsOpen() const { return inQuote_ || inBracket_; }

 private:
  bool inQuote_ = false;
  bool inBracket_ = false;
};

// Counts the nesting of one rule invocation and refuses to go deeper than the stack allows.
class NestingGuard {
 public:
  // The count rises on construction and falls on destruction, so it is restored even when Fail
  // throws out of a deeper level.
  explicit NestingGuard(int& nesting) : nesting_(nesting) { ++nesting_; }
  ~NestingGuard() { --nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int& nesting_;
};

}  // namespace

TEvaluation::TEvaluation() : TEvaluation(true, 0) {}

// `nestingUsed` lets an evaluator for a function argument continue its parent's depth, so
// kMaxNesting bounds the whole chain of nested evaluators, not each one alone.
TEvaluation::TEvaluation(bool shortCircuit, int nestingUsed)
    : ShortCircuit(shortCircuit), nestingBase_(nestingUsed) {}

void TEvaluation::GetBracketValue(const std::string& /*Name*/, TValue& Value) {
  // Every [name] that is not a date reads as an empty TValue here.
  Value = TValue();
}

void TEvaluation::Fail(const std::string& utf8Text) {
  throw TEvaluationError(kPrefix + Cp1251FromUtf8(utf8Text));
}

void TEvaluation::FailWithText(const std::string& cp1251Text) {
  throw TEvaluationError(kPrefix + cp1251Text);
}

// All scan state is reset first, so one object can evaluate several formulas in turn; text that is
// empty after stripping gives Null with no message.
TValue TEvaluation::Evaluation(const std::string& Expression, std::string& AErrorMessage) {
  TValue result = TValue::Null();
  AErrorMessage.clear();
  try {
    ExpressionText = StripBlanks(Expression);
    Position = 0;
    OperatorIndex = 0;
    Token.clear();
    nesting_ = nestingBase_;
    parentheses_ = 0;
    if (ExpressionText.empty()) return result;
    result = LogicalExpression();
    // An operator left over at the top level means text the grammar did not consume: "1)" returns
    // with OperatorIndex at ")" and fails here.
    if (OperatorIndex != 0) Fail("Незавершенная формула");
  } catch (const TEvaluationError& error) {
    result = TValue::Null();
    AErrorMessage = error.what();
  } catch (const std::bad_alloc&) {
    result = TValue::Null();
    AErrorMessage = kPrefix + Cp1251FromUtf8("Недостаточно памяти для вычисления формулы");
  } catch (const std::exception& error) {
    result = TValue::Null();
    AErrorMessage = kPrefix + std::string(error.what());
  }
  return result;
}

// Returns the first table entry whose symbol matches at `position`, or 0; NextToken then widens
// the match to longer symbols.
int32_t TEvaluation::OperatorAt(std::size_t position) const {
  const char current = ExpressionText[position];
  for (int32_t index = 1; index <= kOperatorCount; ++index) {
    const std::string_view symbol = kOperatorTable[index];
    if (symbol[0] != current || ExpressionText.compare(position, symbol.size(), symbol) != 0) {
      continue;
    }
    // The sign of an exponent belongs to its number: "1E-3" is one token.
    if (index == kMinus && position > 0 &&
        (ExpressionText[position - 1] == 'E' || ExpressionText[position - 1] == 'e')) {
      continue;
    }
    return index;
  }
  return 0;
}

// token = { character outside quotes and brackets that starts no operator } operator?
void TEvaluation::NextToken() {
  OperatorIndex = 0;
  Token.clear();
  const std::size_t length = ExpressionText.size();
  if (Position >= length) return;

  const std::size_t start = Position;
  ConstantTracker constants;
  int32_t found = 0;
  for (; Position < length; ++Position) {
    if (!constants.IsPlain(ExpressionText[Position])) continue;
    found = OperatorAt(Position);
    if (found != 0) break;
  }
  // Token stays empty when an operator starts the scan, which is how Primary recognises a unary
  // sign or an opening parenthesis.
  if (Position > start) Token = ExpressionText.substr(start, Position - start);
  if (constants.IsOpen()) Fail("Отсутствует завершающий символ в константе.");
  if (found == 0) return;

  // Widens the match: at "<=" OperatorAt finds "<" (3), then "<=" (5) is longer and matches, so
  // OperatorIndex becomes 5 and Position moves on by 2.
  std::size_t best = std::string_view(kOperatorTable[found]).size();
  for (int32_t later = found + 1; later <= kOperatorCount; ++later) {
    const std::string_view symbol = kOperatorTable[later];
    if (symbol.size() > best && ExpressionText.compare(Position, symbol.size(), symbol) == 0) {
      found = later;
      best = symbol.size();
    }
  }
  OperatorIndex = found;
  Position += best;
}

// logical = comparison { ("&" | "|") comparison }
TValue TEvaluation::LogicalExpression() {
  TValue result = ComparisonExpression();
  while (OperatorIndex == kAnd || OperatorIndex == kOr) {
    const int32_t op = OperatorIndex;
    if (ShortCircuit && result.Kind() == TValueKind::Boolean &&
        result.BooleanValue() == (op == kOr)) {
      // The right operand cannot change the outcome: it is passed over unread, so names in
      // it are never looked up ("1=2 & Foo" is false, not an unknown-variable error).
      SkipLogicalOperand();
      continue;
    }
    const TValue right = ComparisonExpression();
    result = op == kAnd ? value_ops::And(result, right) : value_ops::Or(result, right);
  }
  return result;
}

// Passes over one operand of "&" or "|" without evaluating it, up to the next "&" or "|" of the
// same level, the ")" that closes the level, or the end of the text. After a short-circuit at
// the top level a stray ")" ends the formula like the end of the text does.
void TEvaluation::SkipLogicalOperand() {
  const std::size_t length = ExpressionText.size();
  int depth = 0;
  ConstantTracker constants;
  for (; Position < length; ++Position) {
    const char c = ExpressionText[Position];
    if (!constants.IsPlain(c)) continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if ((c == '&' || c == '|') && depth == 0) {
      break;
    }
  }
  Token.clear();
  // Inside parentheses the ")" is returned as kClose so that ParenthesisedExpression can close its
  // level.
  if (Position >= length || (ExpressionText[Position] == ')' && parentheses_ == 0)) {
    Position = length;
    OperatorIndex = 0;
    return;
  }
  OperatorIndex = ExpressionText[Position] == ')'   ? kClose
                  : ExpressionText[Position] == '&' ? kAnd
                                                    : kOr;
  // Every operator this scan stops at is one character long.
  ++Position;
}

// comparison = additive { ("<" | ">" | "<=" | "=<" | ">=" | "=>" | "=" | "<>" | "#" | "!=")
// additive }
TValue TEvaluation::ComparisonExpression() {
  using value_ops::TComparison;
  TValue result = AdditiveExpression();
  // Comparisons chain from the left: in "1<2<3" the Boolean result of "1<2" is compared with 3.
  while (OperatorIndex >= kLess && OperatorIndex <= kNotEqualBang) {
    const int32_t op = OperatorIndex;
    const TValue right = AdditiveExpression();
    TComparison comparison = TComparison::NotEqual;
    switch (op) {
      case kLess:
        comparison = TComparison::Less;
        break;
      case kGreater:
        comparison = TComparison::Greater;
        break;
      case kLessOrEqual:
      case kLessOrEqualAlt:
        comparison = TComparison::LessOrEqual;
        break;
      case kGreaterOrEqual:
      case kGreaterOrEqualAlt:
        comparison = TComparison::GreaterOrEqual;
        break;
      case kEqual:
        comparison = TComparison::Equal;
        break;
      // "<>", "#" and "!=" all land here and keep NotEqual.
      default:
        break;
    }
    result = TValue::Boolean(value_ops::Compare(result, right, comparison));
  }
  return result;
}

// additive = multiplicative { ("+" | "-") multiplicative }
TValue TEvaluation::AdditiveExpression() {
  TValue result = MultiplicativeExpression();
  while (OperatorIndex == kPlus || OperatorIndex == kMinus) {
    const int32_t op = OperatorIndex;
    const TValue right = MultiplicativeExpression();
    result = op == kPlus ? value_ops::Add(result, right) : value_ops::Subtract(result, right);
  }
  return result;
}

// multiplicative = power { ("*" | "/") power }
TValue TEvaluation::MultiplicativeExpression() {
  TValue result = PowerExpression();
  while (OperatorIndex == kMultiply || OperatorIndex == kDivide) {
    const int32_t op = OperatorIndex;
    const TValue right = PowerExpression();
    if (op == kMultiply) {
      result = value_ops::Multiply(result, right);
      continue;
    }
    // A Null divisor skips the zero test and goes straight to Divide.
    if (!right.IsNull() &&
        value_ops::Compare(right, TValue::Integer(0), value_ops::TComparison::Equal)) {
      Fail("Ошибка деления на ноль.");
    }
    result = value_ops::Divide(result, right);
  }
  return result;
}

// power = primary { "^" primary }
TValue TEvaluation::PowerExpression() {
  TValue result = Primary();
  // Powers group from the left: "2^3^2" is (2^3)^2 = 64. A unary minus binds tighter, so "-2^2"
  // negates 2 in Primary and then squares it, giving 4.
  while (OperatorIndex == kPower) {
    const TValue exponent = Primary();
    result = value_ops::Power(result, exponent);
  }
  return result;
}

// primary = ("+" | "-" | "!") primary | "(" logical ")" | 'text' | [date] | number
//         | name "(" arguments ")" | [name] | name
TValue TEvaluation::Primary() {
  NestingGuard guard(nesting_);
  // The guard has already counted this level, so the limit holds even for a chain of unary signs
  // such as "----1".
  if (nesting_ > kMaxNesting) Fail("Слишком глубокая вложенность формулы");
  NextToken();
  if (Token.empty()) {
    switch (OperatorIndex) {
      case kPlus:
        return Primary();
      case kMinus:
        return value_ops::Negate(Primary());
      case kNot:
        return value_ops::Not(Primary());
      case kOpen:
        return ParenthesisedExpression();
      default:
        // Reached by a binary operator in operand position, as in "*2", or by text that ends after
        // an operator, as in "1+".
        Fail("Синтаксическая ошибка.");
    }
  }
  // The first and last characters are dropped as the quotes.
  if (IsQuote(Token[0])) return TValue::String(Token.substr(1, Token.size() - 2));
  if (Token[0] == '[' && IsDateLiteral()) return DateConstant();
  bool number = true;
  for (char c : Token)
    number = number && IsNumberCharacter(c);
  if (number) return NumberConstant();

  // Position already stands after the "(", where SplitArguments starts.
  if (OperatorIndex == kOpen) return FunctionCall(Token);
  if (Token[0] == '[') {
    TValue value;
    GetBracketValue(Token, value);
    return value;
  }
  // A bare name is called as a function with no arguments.
  const TFunctionTable::Entry* function = TFunctionTable::Find(Token);
  if (function == nullptr) FailWithText(Cp1251FromUtf8("Неизвестная переменная ") + Token);
  return TFunctionTable::Invoke(*function, {});
}

TValue TEvaluation::ParenthesisedExpression() {
  // parentheses_ tells SkipLogicalOperand whether a ")" it meets closes an open level or ends the
  // formula.
  ++parentheses_;
  const TValue result = LogicalExpression();
  --parentheses_;
  if (OperatorIndex != kClose) Fail(") отсутствует");
  // Whatever stands between the ")" and the next operator is read and ignored.
  NextToken();
  return result;
}

TValue TEvaluation::FunctionCall(const std::string& callName) {
  // A call to "if" is looked up as "iif".
  const std::string name = SameTextAscii(callName, "if") ? std::string("iif") : callName;
  TFunctionTable::Arguments arguments;
  for (const std::string& text : SplitArguments()) {
    // An empty argument text, as in "f(1,,2)", passes a default TValue.
    if (text.empty()) {
      arguments.emplace_back();
      continue;
    }
    // Each argument is a formula of its own, evaluated in full (no short-circuit).
    TEvaluation argumentEvaluator(false, nesting_);
    std::string error;
    TValue value = argumentEvaluator.Evaluation(text, error);
    if (!error.empty()) FailWithText(error);
    arguments.push_back(std::move(value));
  }
  const TFunctionTable::Entry* function = TFunctionTable::Find(name);
  if (function == nullptr) FailWithText(Cp1251FromUtf8("Неизвестная функция ") + name);
  TValue result = TFunctionTable::Invoke(*function, arguments);
  // SplitArguments left Position after the closing ")"; this reads the operator that follows the
  // call.
  NextToken();
  return result;
}

// arguments = text up to the matching ")", split at the commas of the outer level
std::vector<std::string> TEvaluation::SplitArguments() {
  std::vector<std::string> arguments;
  const std::size_t length = ExpressionText.size();
  // Starts inside the call's "(" at depth 1. "max(1,(2,3))" gives "1" and "(2,3)", and "f()" gives
  // one empty argument.
  int depth = 1;
  std::size_t argumentStart = Position;
  bool inQuote = false;
  while (Position < length && depth >= 1) {
    const char c = ExpressionText[Position];
    if (inQuote) {
      if (IsQuote(c)) inQuote = false;
    } else {
      if (IsQuote(c)) {
        inQuote = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      // The matching ")" brings depth to 0, pushes the last argument and ends the loop with
      // Position past it.
      if ((c == ',' && depth == 1) || depth == 0) {
        arguments.push_back(ExpressionText.substr(argumentStart, Position - argumentStart));
        argumentStart = Position + 1;
      }
    }
    ++Position;
  }
  if (depth >= 1) throw TEvaluationError(Cp1251FromUtf8(") не найдена"));
  return arguments;
}

TValue TEvaluation::NumberConstant() const {
  std::string text = TrimText(Token);
  for (char& c : text) {
    // "1,5" reads as 1.5.
    if (c == ',') c = '.';
  }
  // A token made of number characters that is no well-formed number ("1E", "1.2.3", "e")
  // reads as its longest well-formed beginning, or 0 when it has none.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i]))
    ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i]))
      ++i, ++digits;
  }
  if (digits == 0) return TValue::Double(0);
  // An exponent is taken only when digits follow its optional sign, so "1E" reads as 1 and "2.5E+"
  // as 2.5.
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    std::size_t exponentEnd = i + 1;
    if (exponentEnd < text.size() && (text[exponentEnd] == '+' || text[exponentEnd] == '-')) {
      ++exponentEnd;
    }
    if (exponentEnd < text.size() && IsDigit(text[exponentEnd])) {
      while (exponentEnd < text.size() && IsDigit(text[exponentEnd]))
        ++exponentEnd;
      i = exponentEnd;
    }
  }
  double value = 0;
  if (!ParseDouble(text.substr(0, i), value)) {
    FailWithText("'" + Token + Cp1251FromUtf8("' не является правильным числом"));
  }
  return TValue::Double(value);
}

// date = "[" digits "." digits [ "." digits ] "]"
bool TEvaluation::IsDateLiteral() const {
  if (Token.size() < 2) return false;
  int dots = 0;
  // The first and last characters are passed over; they are taken as the brackets. "[]" has no
  // dots and goes to GetBracketValue instead.
  for (std::size_t i = 1; i + 1 < Token.size(); ++i) {
    if (Token[i] == '.') {
      ++dots;
    } else if (!IsDigit(Token[i])) {
      return false;
    }
  }
  return dots == 1 || dots == 2;
}

TValue TEvaluation::DateConstant() const {
  const std::string inner = Token.substr(1, Token.size() - 2);
  // Day.month.year; a month.year names the first of that month.
  std::string text = inner;
  // "[3.2024]" becomes "01.3.2024", the first of March.
  if (std::count(text.begin(), text.end(), '.') == 1) text = "01." + text;
  int parts[3] = {0, 0, 0};
  int part = 0;
  std::size_t partDigits = 0;
  bool valid = true;
  for (char c : text) {
    if (c == '.') {
      valid = valid && partDigits > 0;
      ++part;
      partDigits = 0;
      continue;
    }
    // A part longer than 6 digits makes the date invalid; an empty part such as "[1..2]" does so
    // at its dot.
    if (++partDigits > 6) valid = false;
    if (valid) parts[part] = parts[part] * 10 + (c - '0');
  }
  valid = valid && partDigits > 0;
  int year = parts[2];
  // Two-digit years: 00-49 are this century's, 50-99 the last one's.
  const std::size_t yearDigits = partDigits;
  // yearDigits counts the last part's digits, so "[5.6.49]" is in 2049, "[5.6.50]" in 1950, and
  // "[5.6.049]" stays year 49.
  if (valid && yearDigits <= 2) year += year < 50 ? 2000 : 1900;
  const std::optional<double> days = valid ? EncodeDays(year, parts[1], parts[0]) : std::nullopt;
  // An invalid literal, or one EncodeDays returns no value for, is reported with the text between
  // the brackets.
  if (!days) FailWithText("'" + inner + Cp1251FromUtf8("' не является правильной датой"));
  return TValue::Date(*days);
}

// Replaces every "%VALUE%" with `value`: "%VALUE%*2" with "5" gives "5*2". Searching resumes in
// `expression` after each placeholder, so a placeholder inside `value` is not expanded again.
std::string ReplaceValuePlaceholder(const std::string& expression, const std::string& value) {
  static const std::string kPlaceholder = "%VALUE%";
  std::string result;
  std::size_t from = 0;
  for (;;) {
    const std::size_t found = FindTextAscii(expression, kPlaceholder, from);
    if (found == std::string::npos) break;
    result.append(expression, from, found - from);
    result += value;
    from = found + kPlaceholder.size();
  }
  result.append(expression, from, std::string::npos);
  return result;
}

}  // namespace orlimbex
