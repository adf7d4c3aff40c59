#include "description/XMLReader.h"

#include <algorithm>
#include <string_view>

#include "base/Text.h"

namespace orlimbex {

namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::size_t SkipBlanks(std::string_view text, std::size_t from) {
  while (from < text.size() && IsBlankOrControl(text[from]))
    ++from;
  return from;
}

// The next occurrence of one text in the text being cut, asked for at positions that only move
// forward and within a window whose end only moves forward too. What was found, or was looked
// at and held nothing, is remembered, so each part of the text is looked at about once however
// deep the nesting: searching the rest of the window afresh at every level made it quadratic.
class TForwardFinder {
 public:
  TForwardFinder(std::string_view text, std::string pattern)
      : text_(text), pattern_(std::move(pattern)) {}

  // The first occurrence that starts at or after `from` and ends by `limit`; npos when none.
  std::size_t Next(std::size_t from, std::size_t limit) {
    const std::size_t end = std::min(limit, text_.size());
    if (found_ == npos || found_ < from) {
      const std::size_t start = std::max(from, unseen_);
      found_ = text_.substr(0, end).find(pattern_, start);
      // Past a miss, only an occurrence that runs over the window's end is still unseen.
      const std::size_t overlap = std::min(end, pattern_.size() - 1);
      unseen_ = found_ != npos ? found_ + 1 : std::max(start, end - overlap);
    }
    return found_ != npos && found_ + pattern_.size() <= end ? found_ : npos;
  }

 private:
  std::string_view text_;
  std::string pattern_;
  std::size_t found_ = npos;  // the first occurrence from the last search's start, if any
  std::size_t unseen_ = 0;    // starts before this were looked at, or lie behind `from`
};

// The start tags "<name " and "<name>" inside an element that open a nested element of the same
// name (self-closing ones do not).
class TNestedStarts {
 public:
  TNestedStarts(std::string_view text, const std::string& name)
      : text_(text),
        withBlank_(text, "<" + name + " "),
        withGt_(text, "<" + name + ">"),
        gt_(text, ">") {}

  // The first such tag at or after `from` and before `limit`; npos when there is none. Only
  // tags before the current end tag matter, so the search never looks past it: a long sibling
  // list costs one pass.
  std::size_t Next(std::size_t from, std::size_t limit) {
    for (;;) {
      const std::size_t open = std::min(withBlank_.Next(from, limit), withGt_.Next(from, limit));
      if (open == npos) return npos;
      const std::size_t gt = gt_.Next(open, npos);
      const bool selfClosing = gt != npos && gt > 0 && text_[gt - 1] == '/';
      if (!selfClosing) return open;
      from = open + 1;
    }
  }

 private:
  std::string_view text_;
  TForwardFinder withBlank_;
  TForwardFinder withGt_;
  TForwardFinder gt_;
};

// The part of an element after its start tag must be the inner text followed by the exact
// end tag; no letter-case folding here.
bool ReadContent(std::string_view rest, const std::string& name, std::string& innerText) {
  const std::string endTag = "</" + name + ">";
  if (!rest.ends_with(endTag)) return false;
  innerText = TrimText(rest.substr(0, rest.size() - endTag.size()));
  return true;
}

}  // namespace

TXMLElementCutter::TXMLElementCutter(std::string text)
    : text_(std::move(text)), end_(text_.size()) {}

void TXMLElementCutter::Trim() {
  begin_ = SkipBlanks(std::string_view(text_).substr(0, end_), begin_);
  while (end_ > begin_ && IsBlankOrControl(text_[end_ - 1]))
    --end_;
}

std::string TXMLElementCutter::Next() {
  Trim();

  // Comments are skipped only in front of an element. An unterminated one stays in place.
  while (text_.compare(begin_, 4, "<!--") == 0 && begin_ + 4 <= end_) {
    const std::size_t commentEnd = text_.find("-->", begin_);
    if (commentEnd == npos || commentEnd + 3 > end_) return {};
    begin_ = commentEnd + 3;
    Trim();
  }

  const std::string_view s = Rest();
  if (s.size() <= 2 || s[0] != '<' || unbalanced_ >= kMaxUnbalancedElements) return {};
  const std::size_t firstGt = s.find('>');
  if (firstGt == npos) return {};

  if (s[firstGt - 1] == '/') {
    std::string element(s.substr(0, firstGt + 1));
    begin_ += firstGt + 1;
    Trim();
    return element;
  }

  // Only a blank ends the name: "<item\t..." names "item\t..." and its end tag is never found.
  // The blank is looked for in the start tag alone, not in all the text after it.
  const std::size_t firstBlank = s.substr(0, firstGt).find(' ');
  const std::size_t nameEnd = firstBlank != npos ? firstBlank : firstGt;
  const std::string name(s.substr(1, nameEnd - 1));
  if (name.empty()) return {};
  const std::string endTag = "</" + name + ">";
  std::size_t close = s.find(endTag);
  if (close == npos) return {};

  // Each nested start tag of the same name before the current end tag pushes the end tag on
  // to the next one.
  TNestedStarts nestedStarts(s, name);
  std::size_t open = nestedStarts.Next(1, close);
  bool endTagsRanOut = false;
  while (open != npos) {
    close = s.find(endTag, close + 1);
    if (close == npos) {
      endTagsRanOut = true;
      ++unbalanced_;
      break;
    }
    open = nestedStarts.Next(open + 1, close);
  }

  // Unbalanced nesting yields a cut-off fragment (one character short of an end tag's length)
  // that will not parse, so the caller reports the element instead of silently skipping it.
  const std::size_t length = endTagsRanOut ? endTag.size() - 1 : close + endTag.size();
  std::string element = TrimText(s.substr(0, length));
  begin_ += length;
  Trim();
  return element;
}

std::string ExtractNextElement(std::string& s) {
  TXMLElementCutter cutter(std::move(s));
  std::string element = cutter.Next();
  s = std::string(cutter.Rest());
  return element;
}

bool ParseElement(const std::string& text, std::string& name, std::string& innerText,
                  std::vector<std::string>& attributes) {
  name.clear();
  innerText.clear();
  attributes.clear();

  std::string element = TrimText(text);
  if (element.size() <= 2) return false;
  if (element.front() != '<' && element.back() != '>') return false;

  element.erase(0, 1);
  const bool selfClosing = element[element.size() - 2] == '/';
  if (selfClosing) element.resize(element.size() - 2);

  const std::size_t blank = element.find(' ');
  const std::size_t gt = element.find('>');

  if (gt == npos) {
    if (!selfClosing) return false;
    if (blank == npos) {
      name = element;
      return true;
    }
    name = element.substr(0, blank);
    return ParseAttributes(TrimText(std::string_view(element).substr(blank + 1)), attributes);
  }

  if (blank == npos || blank > gt) {
    name = element.substr(0, gt);
    return ReadContent(std::string_view(element).substr(gt + 1), name, innerText);
  }

  name = element.substr(0, blank);
  const std::string rest = TrimText(std::string_view(element).substr(blank + 1));
  const std::size_t restGt = rest.find('>');
  if (restGt == npos) return false;
  if (!ParseAttributes(rest.substr(0, restGt), attributes)) return false;
  return ReadContent(std::string_view(rest).substr(restGt + 1), name, innerText);
}

bool ParseAttributes(const std::string& text, std::vector<std::string>& attributes) {
  std::string_view rest = text;
  while (!rest.empty() && IsBlankOrControl(rest.back()))
    rest.remove_suffix(1);

  // The text is walked with an offset; only its front is ever cut, so the end stays trimmed.
  std::size_t pos = SkipBlanks(rest, 0);
  for (;;) {
    const std::size_t equals = rest.find('=', pos);
    if (equals == npos) break;  // trailing words without "=" are ignored
    const std::string name = TrimText(rest.substr(pos, equals - pos));
    pos = SkipBlanks(rest, equals + 1);
    if (name.empty() || pos >= rest.size()) return false;
    const char quote = rest[pos];
    if (quote != '"' && quote != '\'') return false;
    const std::size_t closingQuote = rest.find(quote, pos + 1);
    if (closingQuote == npos) return false;
    // Stored with double quotes whatever the file used; a single-quoted value keeps any
    // double quotes inside it.
    attributes.push_back(name + "=\"" + std::string(rest.substr(pos + 1, closingQuote - pos - 1)) +
                         "\"");
    pos = SkipBlanks(rest, closingQuote + 1);
  }
  return true;
}

bool IsSelfClosingAt(const std::string& text, std::size_t position) {
  if (text.size() <= 1 || position >= text.size() - 1) return false;
  const std::size_t gt = text.find('>', position);
  return gt != npos && gt > 0 && text[gt - 1] == '/';
}

}  // namespace orlimbex
