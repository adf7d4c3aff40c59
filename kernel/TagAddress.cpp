#include "kernel/TagAddress.h"

#include <string_view>

#include "base/Text.h"

namespace orlimbex {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

int32_t NumberOrMinusOne(std::string_view text) {
  int32_t value = 0;
  return ParseInteger(Trimmed(text), value) ? value : -1;
}

// The same stretch of the upper-case copy and of the text in its own letter case. Upper-casing
// touches ASCII letters only and trimming only codes 32 and below, so both stay aligned byte for
// byte and every search runs on the upper-case one. Views: the index parses every kernel
// variable at start, so this avoids allocating at each step.
struct Rest {
  std::string_view upper;
  std::string_view original;

  // Drops everything up to and including `position`, then the blanks around what remains.
  void CutThrough(std::size_t position) {
    const std::string_view remainder = Trimmed(upper.substr(position + 1));
    const std::size_t start = static_cast<std::size_t>(remainder.data() - upper.data());
    upper = remainder;
    original = original.substr(start, remainder.size());
  }
};

}  // namespace

bool ParseTagAddress(const std::string& text, std::string& domain, int32_t& device,
                     std::string& stringAddress, int32_t& address) {
  domain.clear();
  stringAddress.clear();
  device = -1;
  address = -1;

  const std::string_view original = Trimmed(text);
  if (original.empty()) return false;
  const std::string upper = UpperCaseAscii(original);
  Rest rest{upper, original};

  const std::size_t colon = rest.upper.find(':');
  if (colon == std::string_view::npos) return false;
  domain = Trimmed(rest.upper.substr(0, colon));
  rest.CutThrough(colon);

  const std::size_t equals = rest.upper.find('=');
  if (equals == std::string_view::npos) {
    stringAddress = rest.original;
    return true;
  }
  const std::string_view key = Trimmed(rest.upper.substr(0, equals));
  rest.CutThrough(equals);

  if (key == "ROUTING") {
    stringAddress = rest.original;
    return true;
  }
  if (key != "DEVICE") return false;

  const std::size_t semicolon = rest.upper.find(';');
  if (semicolon == std::string_view::npos) return false;
  device = NumberOrMinusOne(rest.upper.substr(0, semicolon));
  rest.CutThrough(semicolon);

  const std::size_t secondEquals = rest.upper.find('=');
  if (secondEquals == std::string_view::npos) return false;
  if (Trimmed(rest.upper.substr(0, secondEquals)) != "ADDRESS") return false;
  address = NumberOrMinusOne(rest.upper.substr(secondEquals + 1));
  return true;
}

}  // namespace orlimbex
