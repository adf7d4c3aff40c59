/*
 * Implements eval. It collects one formula and an optional --value number, converts the formula to
 * CP1251, and replaces each %VALUE% with the number formatted to 15 digits. It then evaluates the
 * result with TEvaluation and prints either the result's kind and value or the evaluator's
 * message.
 */
#include "tools/orlimbex-tool/EvalCommand.h"

#include <cstdio>
#include <cstdlib>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "eval/Evaluation.h"
#include "platform/ConsoleText.h"

namespace orlimbex {

namespace {

void PrintUsage() {
  WriteText(
      stderr,
      "usage: orlimbex-tool eval 'FORMULA' [--value V]\n"
      "  Evaluates FORMULA as the driver does; with --value, every %VALUE% is first replaced\n"
      "  by V written as the driver writes decoded values (general format, 15 digits).\n");
}

std::string DescribeValue(const TValue& value) {
  std::string text = value.KindName();
  switch (value.Kind()) {
    // Empty and Null have no value to show, so only the kind name is printed.
    case TValueKind::Empty:
    case TValueKind::Null:
      return text;
    default:
      return text + " " + Utf8FromCp1251(value.AsString());
  }
}

}  // namespace

int RunEvalCommand(const std::vector<std::string>& arguments) {
  std::string formula;
  bool haveFormula = false;
  std::string valueText;
  bool haveValue = false;
  // Options and the formula may come in any order. A repeated --value overwrites the earlier one,
  // and a second formula is misuse.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--value") {
      if (i + 1 >= arguments.size()) {
        PrintUsage();
        return 2;
      }
      double value = 0;
      // The text is trimmed before parsing, so " 2.5" is accepted. The parsed number is then
      // re-formatted, so the text substituted into the formula is the 15-digit general form, not
      // what was typed.
      if (!ParseDouble(TrimText(arguments[++i]), value)) {
        PrintText(stderr, "orlimbex-tool eval: --value needs a number, not '%s'\n",
                  arguments[i].c_str());
        PrintUsage();
        return 2;
      }
      valueText = FormatGeneral15(value);
      haveValue = true;
    } else if (!haveFormula) {
      formula = arguments[i];
      haveFormula = true;
    } else {
      PrintUsage();
      return 2;
    }
  }
  if (!haveFormula) {
    PrintUsage();
    return 2;
  }

  std::string expression = Cp1251FromUtf8(formula);
  if (haveValue) expression = ReplaceValuePlaceholder(expression, valueText);
  TEvaluation evaluator;
  std::string error;
  const TValue result = evaluator.Evaluation(expression, error);
  // A non-empty message means failure, whatever value came back. The message goes to stdout and
  // the command returns 1.
  if (!error.empty()) {
    PrintText(stdout, "%s\n", Utf8FromCp1251(error).c_str());
    return 1;
  }
  PrintText(stdout, "%s\n", DescribeValue(result).c_str());
  return 0;
}

}  // namespace orlimbex
