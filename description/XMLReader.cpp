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

void TrimLeftInPlace(std::string& s) {
  s.erase(0, SkipBlanks(s, 0));
}

void TrimInPlace(std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && IsBlankOrControl(s[end - 1]))
    --end;
  s.resize(end);
  TrimLeftInPlace(s);
}

// Finds the start tags of one element name ("<name " or "<name>") that open a nested element,
// i.e. are not self-closing. Positions only move forward, so the last search results are kept
// to stay linear on texts with many candidates.
class NestedStartTagFinder {
 public:
  NestedStartTagFinder(const std::string& text, const std::string& name)
      : text_(text), withBlank_("<" + name + " "), withGt_("<" + name + ">") {}

  // First such tag at or after `from`; npos when there is none.
  std::size_t Next(std::size_t from) {
    for (;;) {
      const std::size_t open =
          std::min(Find(withBlank_, blankTag_, from), Find(withGt_, gtTag_, from));
      if (open == npos) return npos;
      if (!SelfClosing(open)) return open;
      from = open + 1;
    }
  }

 private:
  struct Search {
    bool done = false;
    std::size_t at = npos;  // first hit at or after the last searched start
  };

  std::size_t Find(std::string_view pattern, Search& search, std::size_t from) {
    // A hit at or after `from` is still the first one; "none" stays none further on.
    if (!search.done || (search.at != npos && search.at < from)) {
      search.at = text_.find(pattern, from);
      search.done = true;
    }
    return search.at;
  }

  bool SelfClosing(std::size_t position) {
    if (text_.size() <= 1 || position >= text_.size() - 1) return false;
    const std::size_t gt = Find(">", gt_, position);
    return gt != npos && gt > 0 && text_[gt - 1] == '/';
  }

  const std::string& text_;
  const std::string withBlank_;
  const std::string withGt_;
  Search blankTag_;
  Search gtTag_;
  Search gt_;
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

std::string ExtractNextElement(std::string& s) {
  TrimInPlace(s);

  // Comments are skipped only in front of an element. Work with an offset and cut once, so a
  // long run of comments does not move the text over and over.
  std::size_t start = 0;
  while (s.compare(start, 4, "<!--") == 0) {
    const std::size_t commentEnd = s.find("-->", start);
    if (commentEnd == npos) {
      s.erase(0, start);
      return {};
    }
    start = SkipBlanks(s, commentEnd + 3);
  }
  s.erase(0, start);

  if (s.size() <= 2 || s[0] != '<') return {};
  const std::size_t firstGt = s.find('>');
  if (firstGt == npos) return {};

  if (s[firstGt - 1] == '/') {
    std::string element = s.substr(0, firstGt + 1);
    s.erase(0, firstGt + 1);
    TrimLeftInPlace(s);
    return element;
  }

  // Only a blank ends the name: "<item\t..." names "item\t..." and its end tag is never found.
  const std::size_t firstBlank = s.find(' ');
  const std::size_t nameEnd = (firstBlank != npos && firstBlank < firstGt) ? firstBlank : firstGt;
  const std::string name = s.substr(1, nameEnd - 1);
  if (name.empty()) return {};
  const std::string endTag = "</" + name + ">";
  std::size_t close = s.find(endTag);
  if (close == npos) return {};

  // Each nested start tag of the same name before the current end tag pushes the end tag on
  // to the next one.
  NestedStartTagFinder startTags(s, name);
  std::size_t open = startTags.Next(1);
  bool endTagsRanOut = false;
  while (open != npos && open < close) {
    close = s.find(endTag, close + 1);
    if (close == npos) {
      endTagsRanOut = true;
      break;
    }
    open = startTags.Next(open + 1);
  }

  // Unbalanced nesting yields a cut-off fragment (one character short of an end tag's length)
  // that will not parse, so the caller reports the element instead of silently skipping it.
  const std::size_t length = endTagsRanOut ? endTag.size() - 1 : close + endTag.size();
  std::string element = TrimText(std::string_view(s).substr(0, length));
  s.erase(0, length);
  TrimLeftInPlace(s);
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
