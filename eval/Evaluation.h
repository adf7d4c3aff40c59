// The formula evaluator: a recursive-descent parser that computes while it reads, over
// dynamically typed values. Formulas post-process decoded register values ("%VALUE%*0.1")
// and command values; see TFunctionTable for the callable names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eval/Value.h"

namespace orlimbex {

class TEvaluation {
 public:
  TEvaluation();
  virtual ~TEvaluation() = default;

  // Never throws. On success AErrorMessage is empty; on failure the result is Null and
  // AErrorMessage holds the reason (code page 1251). An empty formula gives Null, no error.
  TValue Evaluation(const std::string& Expression, std::string& AErrorMessage);

  // The value of a bracketed name such as "[x]" that is not a date; Empty here.
  virtual void GetBracketValue(const std::string& Name, TValue& Value);

  // Enables the early end of "&" after false and "|" after true (on by default; the
  // evaluators of function arguments run without it).
  bool ShortCircuit = true;

  // The deepest nesting of parentheses, unary operators and function calls a formula may
  // have; deeper formulas are refused with an error instead of exhausting the stack.
  static constexpr int kMaxNesting = 200;

 protected:
  // Scan state; Position is a 0-based index into ExpressionText.
  std::size_t Position = 0;
  int32_t OperatorIndex = 0;  // the operator that ended the last token, 0 at the end
  std::string Token;
  std::string ExpressionText;

 private:
  // Argument evaluators inherit the nesting already used by their caller.
  TEvaluation(bool shortCircuit, int nestingUsed);

  void NextToken();
  int32_t OperatorAt(std::size_t position) const;
  TValue LogicalExpression();
  TValue ComparisonExpression();
  TValue AdditiveExpression();
  TValue MultiplicativeExpression();
  TValue PowerExpression();
  TValue Primary();
  TValue ParenthesisedExpression();
  TValue FunctionCall(const std::string& name);
  TValue NumberConstant() const;
  bool IsDateLiteral() const;
  TValue DateConstant() const;
  std::vector<std::string> SplitArguments();
  void SkipLogicalOperand();

  [[noreturn]] static void Fail(const std::string& utf8Text);
  [[noreturn]] static void FailWithText(const std::string& cp1251Text);

  int nestingBase_ = 0;
  int nesting_ = 0;
  int parentheses_ = 0;
};

// The expression with every "%VALUE%" (any letter case) replaced by the given text.
std::string ReplaceValuePlaceholder(const std::string& expression, const std::string& value);

}  // namespace orlimbex
