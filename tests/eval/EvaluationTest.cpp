/*
 * Checks the formula evaluator through its one entry point, which takes a CP1251 formula and an
 * error string and returns a typed value. A helper converts UTF-8 test text to CP1251 and
 * evaluates it with a fresh instance. It renders the result as the kind name and text, or as
 * "error: " plus the message, and requires a Null value whenever an error is set. Table-driven
 * cases cover precedence, operator tokens, literals, short-circuiting, functions, rounding, dates,
 * error messages, nesting depth and arbitrary bytes, plus substitution of the value placeholder.
 */
#include "eval/Evaluation.h"

#include <gtest/gtest.h>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"

namespace orlimbex {
namespace {

// "Kind value" as the integrators' eval command shows it; message text for failures.
std::string Evaluate(const std::string& utf8Formula) {
  TEvaluation evaluator;
  std::string error;
  const TValue value = evaluator.Evaluation(Cp1251FromUtf8(utf8Formula), error);
  // Any error wins over the value, which must then be Null.
  if (!error.empty()) {
    EXPECT_TRUE(value.IsNull()) << utf8Formula;
    return "error: " + Utf8FromCp1251(error);
  }
  // Empty and Null have no text, so only the kind name is shown.
  if (value.IsEmpty() || value.IsNull()) return value.KindName();
  return std::string(value.KindName()) + " " + Utf8FromCp1251(value.AsString());
}

struct FormulaCase {
  const char* formula;
  const char* result;
};

// Each mismatch is reported with its formula, and the remaining cases still run.
void ExpectAll(const std::vector<FormulaCase>& cases) {
  for (const FormulaCase& c : cases)
    EXPECT_EQ(Evaluate(c.formula), c.result) << c.formula;
}

TEST(EvaluationTest, PrecedenceAssociativityAndUnaryOperators) {
  // "^" groups left to right: 2^3^2 is (2^3)^2 = 64. "!" on an integer gives -1 for 0. "&" and "|"
  // on integers act bitwise: 3 & 5 = 1, and False | 4 = 4.
  ExpectAll({
      {"2+3*4", "Double 14"},
      {"(2+3)*4", "Double 20"},
      {"10/4", "Double 2.5"},
      {"10-4-3", "Double 3"},
      {"2^3^2", "Double 64"},
      {"2^-1", "Double 0.5"},
      {"-2^2", "Double 0"},
      {"0^2", "Double 0"},
      {"--3", "Double 3"},
      {"+-3", "Double -3"},
      {"!(1=2)", "Boolean True"},
      {"!0", "Integer -1"},
      {"1<2=True", "Boolean True"},
      {"3 & 5", "Integer 1"},
      {"(1=2) | 4", "Integer 4"},
      {"(1)2+3", "Double 4"},
  });
}

TEST(EvaluationTest, OperatorSymbolsPreferTheLongestMatch) {
  // "<=" and "=<" both mean less or equal, as ">=" and "=>" both mean greater or equal. "<>", "#"
  // and "!=" all mean not equal. Strings compare as well as numbers.
  ExpectAll({
      {"1<=1", "Boolean True"},
      {"1=<0", "Boolean False"},
      {"2>=3", "Boolean False"},
      {"2=>2", "Boolean True"},
      {"1<>1", "Boolean False"},
      {"1#2", "Boolean True"},
      {"1!=1", "Boolean False"},
      {"1<2", "Boolean True"},
      {"'b'>'a'", "Boolean True"},
      // At equality only the "or equal" forms hold.
      {"2>2", "Boolean False"},
      {"2<2", "Boolean False"},
      {"2>=2", "Boolean True"},
      {"2=<2", "Boolean True"},
      {"'a'<'a'", "Boolean False"},
      {"'a'>='a'", "Boolean True"},
  });
}

TEST(EvaluationTest, NumbersStringsAndBlanks) {
  // Outside a call a comma is a decimal separator, so 1,5*2 = 3; inside Max it separates
  // arguments. Tab, CR and LF count as blanks. A numeric string converts for "*", while "+" on two
  // strings joins them. A blank formula gives Null.
  ExpectAll({
      {"1E-3", "Double 0.001"},
      {"1E+3", "Double 4"},  // "+" ends the token: 1 + 3
      {"1,5*2", "Double 3"},
      {"Max(1,5*2)", "Double 10"},
      {"1 + 2", "Double 3"},
      {"1\t+\r\n2", "Double 3"},
      {"'ab'+'cd'", "String abcd"},
      {"' a b '", "String  a b "},
      // Either quote closes a quote, so the last one here opens a new, unclosed one.
      {"\"it's\"", "error: TEvaluation:: Отсутствует завершающий символ в константе."},
      {"'ab'cd", "String ab'c"},  // the token loses its first and last character
      {"'Привет'", "String Привет"},
      {"'5'*2", "Double 10"},
      {"'1'+'2'", "String 12"},
      {"1E", "Double 1"},  // malformed numbers read as their well-formed beginning
      {"1.2.3", "Double 1.2"},
      {"e", "Double 0"},
      {"", "Null"},
      {" \t ", "Null"},
  });
}

TEST(EvaluationTest, ShortCircuitOnlyAtTheEvaluatorsOwnLevel) {
  // At the top level a false left side of "&", or a true left side of "|", skips the right
  // operand, so the unknown Foo is never looked up. Inside a function argument nothing is skipped,
  // and the error gains a second "TEvaluation:: " prefix.
  ExpectAll({
      {"1=2 & Foo", "Boolean False"},
      {"1=1 | Foo", "Boolean True"},
      {"1=1 & Foo", "error: TEvaluation:: Неизвестная переменная Foo"},
      {"Max(1=2 & Foo, 0)", "error: TEvaluation:: TEvaluation:: Неизвестная переменная Foo"},
      // A skipped operand ends at the next logical operator of its level or its ")".
      {"(1=2 & Foo) | 1=1", "Boolean True"},
      {"1=2 & (Foo | Bar) | 2>1", "Boolean True"},
      {"1=2 & 'x|y' | 1=2", "Boolean False"},
      {"1=2 & Foo)", "Boolean False"},
      {"1=2 & Foo(", "Boolean False"},
  });
}

TEST(EvaluationTest, FunctionsAndTheirArgumentConversions) {
  // Names ignore case. Swap16(4660) swaps 0x1234 to 0x3412 = 13330. Swap16(70000) keeps the bits
  // above 16: 0x11170 becomes 0x17011 = 94225. Swap32 swaps the halves: 1 becomes 0x10000. For
  // 66051 = 0x010203, byte 1 is 2, word 0 is 515 and word 1 is 1; an index past the end gives
  // Empty. ShiftLeft yields a Word, so 1<<16 drops to 0. An empty argument is skipped: Max(,1) =
  // 1.
  ExpectAll({
      {"pi", "Double 3.14159265358979"},
      {"PI", "Double 3.14159265358979"},
      {"if(1>2,10,20)", "Double 20"},
      {"IF(1<2,10,20)", "Double 10"},
      {"iif(1=1,'a','b')", "String a"},
      {"iif('true',1,2)", "Double 1"},
      {"Swap16(4660)", "Integer 13330"},
      {"Swap16(70000)", "Integer 94225"},
      {"Swap32(1)", "Integer 65536"},
      {"Swap16(2.5)", "Integer 512"},  // 2.5 rounds to 2
      {"GetByteFromInt32(66051,1)", "Byte 2"},
      {"GetByteFromInt32(66051,4)", "Empty"},
      {"GetWordFromInt32(66051,0)", "Word 515"},
      {"GetWordFromInt32(66051,1)", "Word 1"},
      {"GetWordFromInt32(66051,2)", "Empty"},
      {"GetWordFromInt32(-1,1)", "Word 65535"},
      {"IsBitSet(65536,16)", "Byte 0"},
      {"IsBitSet(5,34)", "Byte 1"},
      {"ShiftLeft(1,16)", "Word 0"},
      {"ShiftLeft(1,15)", "Word 32768"},
      {"ShiftRight(256,4)", "Word 16"},
      {"Max('a','b')", "String b"},
      {"Min(3,Swap32(0))", "Integer 0"},
      {"Abs(-2)+Int(-2.7)", "Double 0"},
      {"Round(Sin(pi/2)+Cos(0)+Tan(0)+Exp(0)+Ln(1),3)", "Double 3"},
      {"Log2(8)+log10(100)+Cosh(0)+Sinh(0)+Tanh(0)", "Double 6"},
      {"Round(Arccos(1)+Arcsin(0)+Arctan(0),0)", "Double 0"},
      {"Max(,1)", "Double 1"},
      {"Max(1,2)+Max(3,4)", "Double 6"},
  });
}

TEST(EvaluationTest, RoundDecidesByTheFirstDiscardedDigit) {
  // A negative digit count rounds left of the point: 1234.5 becomes 1200, or 0 at -5. -2.5 rounds
  // away from zero to -3. The extreme digit counts give the value unchanged or 0, with no failure.
  ExpectAll({
      {"Round(2.46,0)", "Double 3"},
      {"Round(2.44,0)", "Double 2"},
      {"Round(-2.5,0)", "Double -3"},
      {"Round(0.125,2)", "Double 0.13"},
      {"Round(1234.5,-2)", "Double 1200"},
      {"Round(1234.5,-5)", "Double 0"},
      {"Round(1.5,2147483647)", "Double 1.5"},
      {"Round(1.5,-2147483647)", "Double 0"},
  });
}

TEST(EvaluationTest, DatesAndBracketedNames) {
  // A date is written in brackets as day.month.year. Month.year alone means day 1, and a two-digit
  // year is read as 20xx. Adding a number adds days, and subtracting two dates gives a Double
  // count of days. Bracketed text that is not date-like gives Empty, while a date-like but
  // impossible date is an error.
  ExpectAll({
      {"[15.03.2024]", "Date 15.03.2024"},
      {"[03.2024]", "Date 01.03.2024"},
      {"[15.03.24]", "Date 15.03.2024"},
      {"[15.03.2024]+1", "Date 16.03.2024"},
      {"[16.03.2024]-[15.03.2024]", "Double 1"},
      {"[abc]", "Empty"},
      {"[1,2]", "Empty"},
      {"[31.02.2024]", "error: TEvaluation:: '31.02.2024' не является правильной датой"},
      {"[1..2024]", "error: TEvaluation:: '1..2024' не является правильной датой"},
  });
}

TEST(EvaluationTest, EveryFailureHasItsMessage) {
  // Errors raised while parsing a function's arguments carry no TEvaluation prefix, or carry two
  // when they come from a nested expression. Dividing by zero is an error, not an infinity.
  // Conversions to Word and Integer fail outside their ranges instead of wrapping.
  ExpectAll({
      {"1)", "error: TEvaluation:: Незавершенная формула"},
      {"(1", "error: TEvaluation:: ) отсутствует"},
      {"*2", "error: TEvaluation:: Синтаксическая ошибка."},
      {"1+", "error: TEvaluation:: Синтаксическая ошибка."},
      {"()", "error: TEvaluation:: Синтаксическая ошибка."},
      {"1/0", "error: TEvaluation:: Ошибка деления на ноль."},
      {"1/(2-2)", "error: TEvaluation:: Ошибка деления на ноль."},
      {"'abc", "error: TEvaluation:: Отсутствует завершающий символ в константе."},
      {"[1.2", "error: TEvaluation:: Отсутствует завершающий символ в константе."},
      {"Max(1,2", "error: ) не найдена"},
      {"Max(Max(1,2)", "error: ) не найдена"},
      {"Max(1,Max(2,3)", "error: ) не найдена"},
      {"Max(1,Min(2,3)", "error: ) не найдена"},
      {"Max(1,(2)", "error: ) не найдена"},
      {"Max(1,Min(2,)", "error: ) не найдена"},
      {"Max(1,Min(2,3", "error: ) не найдена"},
      {"Max(0,Min(1,2", "error: ) не найдена"},
      {"Max(2,1+)", "error: TEvaluation:: TEvaluation:: Синтаксическая ошибка."},
      {"Max(2,Min(1,2)", "error: ) не найдена"},
      {"Max(2,Min(1,2 )", "error: ) не найдена"},
      {"Max(1,Foo(2)", "error: ) не найдена"},
      {"Foo(1)", "error: TEvaluation:: Неизвестная функция Foo"},
      {"Foo", "error: TEvaluation:: Неизвестная переменная Foo"},
      {"%VALUE%*2", "error: TEvaluation:: Неизвестная переменная %VALUE%"},
      {"PI()", "error: Неверное число аргументов функции PI: 1 вместо 0"},
      {"Max(1)", "error: Неверное число аргументов функции Max: 1 вместо 2"},
      {"Evaluation('1',2)", "error: Функцию Evaluation нельзя вызвать из формулы"},
      {"Ln(0)", "error: Деление на ноль в операции с плавающей точкой"},
      {"Ln(-1)", "error: Недопустимая операция с плавающей точкой"},
      {"Exp(1000)", "error: Переполнение при операции с плавающей точкой"},
      {"1E308*10", "error: Переполнение при операции с плавающей точкой"},
      {"1E999", "error: TEvaluation:: '1E999' не является правильным числом"},
      {"ShiftLeft(70000,1)", "error: Значение вне диапазона типа Word"},
      {"ShiftLeft(-1,1)", "error: Значение вне диапазона типа Word"},
      {"Swap16(1E10)", "error: Значение вне диапазона типа Integer"},
      {"'abc'*2", "error: Невозможно преобразовать значение типа String в тип Double"},
      {"iif('maybe',1,2)", "error: Невозможно преобразовать значение типа String в тип Boolean"},
      {"Max(1,'x'*2)",
       "error: TEvaluation:: Невозможно преобразовать значение типа String в тип Double"},
  });
}

TEST(EvaluationTest, AnInstanceStartsAfreshOnEveryCall) {
  TEvaluation evaluator;
  std::string error;
  // The failed call leaves its message in error; the next call must clear it and evaluate
  // normally.
  evaluator.Evaluation("(1", error);
  EXPECT_FALSE(error.empty());
  const TValue value = evaluator.Evaluation("2*3", error);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(value.Kind(), TValueKind::Double);
  EXPECT_EQ(value.RealValue(), 6.0);
}

TEST(EvaluationTest, DeepNestingEndsInAnErrorNotACrash) {
  const std::string deepError = "error: TEvaluation:: Слишком глубокая вложенность формулы";
  // Deep parentheses, long runs of unary minus and unclosed openings all end in the depth error
  // instead of exhausting the stack.
  EXPECT_EQ(Evaluate(std::string(100000, '(') + "1" + std::string(100000, ')')), deepError);
  EXPECT_EQ(Evaluate(std::string(100000, '-') + "1"), deepError);
  EXPECT_EQ(Evaluate(std::string(100000, '(')), deepError);

  std::string calls;
  for (int i = 0; i < 5000; ++i)
    calls += "Max(";
  calls += "1";
  for (int i = 0; i < 5000; ++i)
    calls += ",1)";
  // Checked by substring, since an error from inside nested calls can carry extra prefixes.
  EXPECT_NE(Evaluate(calls).find("Слишком глубокая вложенность формулы"), std::string::npos);

  // Nesting within the limit still works, and long flat formulas are no nesting at all.
  EXPECT_EQ(Evaluate(std::string(150, '(') + "7" + std::string(150, ')')), "Double 7");
  std::string sum = "1";
  for (int i = 0; i < 100000; ++i)
    sum += "+1";
  EXPECT_EQ(Evaluate(sum), "Double 100001");
}

TEST(EvaluationTest, AnyBytesNeverCrash) {
  // Every byte value in every position of a short formula, including NULs and high bytes.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    for (const std::string& formula :
         {std::string(1, ch), std::string("1") + ch + "2", std::string("Max(") + ch + ",1)",
          std::string("(") + ch, std::string("'") + ch + "'", std::string("[") + ch + "]"}) {
      // A fresh evaluator for each formula, so no state carries over from the previous byte.
      TEvaluation evaluator;
      std::string error;
      evaluator.Evaluation(formula, error);
    }
  }
}

TEST(ValuePlaceholderTest, ReplacesEveryPlaceholderInAnyLetterCase) {
  // Every %VALUE% is replaced whatever its letter case. "%Value" has no closing percent sign, so
  // it stays as it is. An empty formula stays empty.
  EXPECT_EQ(ReplaceValuePlaceholder("%VALUE%*0.1+%value%-%Value", FormatGeneral15(12.5)),
            "12.5*0.1+12.5-%Value");
  EXPECT_EQ(ReplaceValuePlaceholder("", "1"), "");
  // 10/3 rounded to two digits gives 3.33 after substitution.
  EXPECT_EQ(Evaluate(ReplaceValuePlaceholder("Round(%VALUE%/3,2)", FormatGeneral15(10))),
            "Double 3.33");
}

}  // namespace
}  // namespace orlimbex
