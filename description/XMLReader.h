// A small element-at-a-time XML reader for the driver's own configuration files.
//
// It builds no tree: it cuts one complete element off the front of a text and splits an
// element into name, attributes and raw inner text; a caller that wants the children cuts the
// inner text the same way. The accepted subset is deliberately narrow: quoted attributes,
// self-closing elements, comments only where an element is expected, no entities, CDATA,
// declarations or processing instructions. Text is 8-bit and never decoded.
//
// "Trim" here removes every character with code 32 or below from both ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlimbex {

// Cuts the first complete element, with all its content, off the front of `s` and returns it;
// returns an empty text when there is none. Comments in front of the element are dropped; an
// unterminated comment leaves `s` as it was (apart from trimming). The element name ends at
// the first blank or ">" only, so "<item\tx='1'>" has no usable name. End tags are matched
// case-sensitively and nested elements of the same name are counted, except self-closing ones.
// When a nesting runs out of end tags the returned text is a truncated fragment that
// ParseElement will reject.
std::string ExtractNextElement(std::string& s);

// ExtractNextElement over a text held once: each Next() cuts the next element by moving an
// offset, so reading a text of n elements costs time in proportion to its size, not to n times
// its size. Rest() is what ExtractNextElement would have left in its argument.
class TXMLElementCutter {
 public:
  // Each element whose nesting runs out of end tags costs a search through all the rest of the
  // text; a text made of such elements alone would take hours to cut. After this many, Next()
  // cuts nothing more and the rest stays unread, as after any element that cannot be cut.
  static constexpr int kMaxUnbalancedElements = 64;

  explicit TXMLElementCutter(std::string text);
  std::string Next();
  std::string_view Rest() const { return std::string_view(text_).substr(begin_, end_ - begin_); }

 private:
  void Trim();

  std::string text_;
  std::size_t begin_ = 0;
  std::size_t end_;
  int unbalanced_ = 0;
};

// Splits an element text into its name, its trimmed inner text (children unparsed) and its
// attributes (one line name="value" each, in start-tag order). The three outputs are cleared
// first; on failure they may hold what was read before the fault.
bool ParseElement(const std::string& text, std::string& name, std::string& innerText,
                  std::vector<std::string>& attributes);

// Reads name=value pairs (value in double or single quotes) and appends each as name="value".
// Text after the last "=" is ignored. The list is not cleared first.
bool ParseAttributes(const std::string& text, std::vector<std::string>& attributes);

// Whether the first ">" at or after the 0-based `position` is directly preceded by "/".
// False when nothing follows `position` (position + 1 >= text.size()) or there is no ">".
bool IsSelfClosingAt(const std::string& text, std::size_t position);

}  // namespace orlimbex
