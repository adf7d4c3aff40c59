// The named functions that formulas can call, looked up without regard to ASCII letter case.
#pragma once

#include <string>
#include <vector>

#include "eval/Value.h"

namespace orlimbex {

class TFunctionTable {
 public:
  using Arguments = std::vector<TValue>;
  using Body = TValue (*)(const Arguments& arguments);

  struct Entry {
    const char* Name;
    int ArgumentCount;
    Body Call;
  };

  // Null when no function has that name.
  static const Entry* Find(const std::string& name);

  // Calls the entry after checking the number of arguments; throws TEvaluationError.
  static TValue Invoke(const Entry& entry, const Arguments& arguments);

  // Round(D, N) of the formula language: rounds |D| to N decimal places, halves away from zero,
  // deciding by the first discarded digit after rounding that digit to the nearest.
  static double RoundDecimal(double value, int32_t places);
};

}  // namespace orlimbex
