// Any formula text: the evaluator must answer a value or a message, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "eval/Evaluation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string formula(reinterpret_cast<const char*>(data), size);
  orlimbex::TEvaluation evaluator;
  std::string error;
  const orlimbex::TValue value = evaluator.Evaluation(formula, error);
  if (error.empty() && !value.IsNull() && !value.IsEmpty()) (void)value.KindName();
  return 0;
}
