#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description/XMLDataItem.h"
#include "description/XMLReader.h"

namespace orlimbex {
namespace {

using Lines = std::vector<std::string>;

TEST(ExtractNextElementTest, CutsFirstElementAndLeavesTheRest) {
  struct Case {
    std::string text;
    std::string element;
    std::string rest;
  };
  const Case cases[] = {
      {"  <a x=\"1\"/>  <b/>\n", "<a x=\"1\"/>", "<b/>"},
      {"<!-- one -->\r\n<!-- two --><item>x</item>", "<item>x</item>", ""},
      {"<!---->\t<a/>", "<a/>", ""},
      // An unterminated comment stops everything; comments before it are gone.
      {"<!-- never closed <item/>", "", "<!-- never closed <item/>"},
      {"<!-- ok --> <!-- open <a/>", "", "<!-- open <a/>"},
      // Nested elements of the same name: the outer one ends at its own end tag.
      {"<item><item>in</item>tail</item><next/>", "<item><item>in</item>tail</item>", "<next/>"},
      {"<g a=\"1\"><g b=\"2\"><g>x</g></g></g> <h/>", "<g a=\"1\"><g b=\"2\"><g>x</g></g></g>",
       "<h/>"},
      // A self-closing child of the same name opens nothing; a later real one still counts.
      {"<item><item x=\"1\"/>a</item><b/>", "<item><item x=\"1\"/>a</item>", "<b/>"},
      {"<g><g a='1'/><g>x</g></g>end", "<g><g a='1'/><g>x</g></g>", "end"},
      // A name that merely starts like ours is no nested start tag.
      {"<a><ab>x</ab></a>", "<a><ab>x</ab></a>", ""},
      // End tags run out: a fragment one character shorter than the end tag comes off.
      {"<a><a></a>tail", "<a>", "<a></a>tail"},
      {"<a x='1'><a></a>", "<a", "x='1'><a></a>"},
      // Only a blank ends a name, so a tab leaves the end tag unfindable.
      {"<item\tx=\"1\">v</item>", "", "<item\tx=\"1\">v</item>"},
      {"<Item>x</item>", "", "<Item>x</item>"},
      {"<a>never closed", "", "<a>never closed"},
      {"< a>x</ a>", "", "< a>x</ a>"},
      {"text <a/>", "", "text <a/>"},
      {"<a", "", "<a"},
      {"<a b", "", "<a b"},
      {" \r\n ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    EXPECT_EQ(ExtractNextElement(s), c.element);
    EXPECT_EQ(s, c.rest);
  }
}

TEST(ExtractNextElementTest, CutsSiblingsOneByOne) {
  std::string s =
      "<!-- header -->\r\n<a/>\r\n<b x='1'>t<b/></b>\r\n<!-- c --><c>\r\n <d/>\r\n</c>\r\n";
  const Lines expected = {"<a/>", "<b x='1'>t<b/></b>", "<c>\r\n <d/>\r\n</c>"};
  Lines got;
  for (std::string element = ExtractNextElement(s); !element.empty();
       element = ExtractNextElement(s)) {
    got.push_back(element);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s, "");
}

// Elements of one name nested thousands deep (a device list of several hundred KB) are cut as
// shallow ones are, whichever start-tag forms the levels use.
TEST(ExtractNextElementTest, CutsDeeplyNestedElementsOfOneName) {
  constexpr int kDepth = 12000;
  const std::string endTag = "</Varnuxel>";
  // With `mixed`, the levels alternate both start-tag forms and each holds a self-closing child
  // of the same name, which opens nothing. `missing` end tags are left off the outside.
  const auto nest = [&](bool mixed, int missing) {
    std::string text;
    for (int level = 0; level < kDepth; ++level) {
      text += !mixed || level % 2 == 0 ? "<Varnuxel>" : "<Varnuxel a=\"1\">";
      if (mixed) text += "<Varnuxel b='2'/>";
    }
    text += "x";
    for (int level = missing; level < kDepth; ++level)
      text += endTag;
    return text;
  };
  const std::string plain = nest(false, 0);
  const std::string mixed = nest(true, 0);
  const std::string short1 = nest(true, 1);
  ASSERT_GT(plain.size(), 200u * 1024u);

  struct Case {
    const char* what;
    std::string text;
    std::string element;
    std::string rest;
  };
  const Case cases[] = {
      {"one start-tag form", plain + "\r\n<next/>", plain, "<next/>"},
      {"both forms, self-closing children", mixed + "\r\n<next/>", mixed, "<next/>"},
      // The outermost element never closes, so only the fragment comes off.
      {"one end tag short", short1, "<Varnuxel>", short1.substr(endTag.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXMLElementCutter cutter(c.text);
    EXPECT_EQ(cutter.Next(), c.element);
    EXPECT_EQ(cutter.Rest(), c.rest);
  }

  // The outer element's inner text cuts the same way one level down.
  std::string name;
  std::string inner;
  Lines attributes;
  ASSERT_TRUE(ParseElement(mixed, name, inner, attributes));
  const std::string selfClosing = "<Varnuxel b='2'/>";
  TXMLElementCutter children(inner);
  EXPECT_EQ(children.Next(), selfClosing);
  const std::size_t secondLevel = std::string("<Varnuxel>").size() + selfClosing.size();
  EXPECT_EQ(children.Next(), mixed.substr(secondLevel, mixed.size() - secondLevel - endTag.size()));
  EXPECT_EQ(children.Rest(), "");
}

// Elements that never find their end tag each cost a search of all the rest: past a bound the
// cutter stops instead of searching again for every one of thousands.
TEST(ExtractNextElementTest, StopsAfterManyElementsWithoutTheirEndTags) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "<a>";
  text += "</a>";
  TXMLElementCutter cutter(text);
  for (int i = 0; i < TXMLElementCutter::kMaxUnbalancedElements; ++i)
    ASSERT_EQ(cutter.Next(), "<a>") << i;
  EXPECT_EQ(cutter.Next(), "");
  EXPECT_EQ(cutter.Rest().size(), text.size() - 3 * TXMLElementCutter::kMaxUnbalancedElements);
}

TEST(ParseElementTest, SplitsNameAttributesAndInnerText) {
  struct Case {
    std::string text;
    bool ok;
    std::string name;
    std::string inner;
    Lines attributes;
  };
  const Case cases[] = {
      {"<a/>", true, "a", "", {}},
      {" <a x=\"1\"  y = '2' />\n", true, "a", "", {"x=\"1\"", "y=\"2\""}},
      {"<dev name=\"D1\" addr='5'>\r\n  <item/>\r\n</dev>",
       true,
       "dev",
       "<item/>",
       {"name=\"D1\"", "addr=\"5\""}},
      {"<Ab>  text & more </Ab>", true, "Ab", "text & more", {}},
      {"<a></a>", true, "a", "", {}},
      {"<a x=\"&amp;&lt;\">&amp;</a>", true, "a", "&amp;", {"x=\"&amp;&lt;\""}},
      // A tab does not end the name.
      {"<a\tx=\"1\"/>", true, "a\tx=\"1\"", "", {}},
      // End tags are compared exactly.
      {"<Item>x</item>", false, "", "", {}},
      {"<a>x</a >", false, "", "", {}},
      {"<a x=\"1\">x</b>", false, "", "", {}},
      {"<a>", false, "", "", {}},
      {"<a x=\"1\">text", false, "", "", {}},
      {"<a", false, "", "", {}},
      {"abc", false, "", "", {}},
      {"<a x=\"1>x</a>", false, "", "", {}},
      {"<a x=1/>", false, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name = "stale";
    std::string inner = "stale";
    Lines attributes = {"stale=\"1\""};
    ASSERT_EQ(ParseElement(c.text, name, inner, attributes), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(inner, c.inner);
    EXPECT_EQ(attributes, c.attributes);
  }
}

TEST(ParseAttributesTest, ReadsQuotedPairs) {
  struct Case {
    std::string text;
    bool ok;
    Lines lines;
  };
  const Case cases[] = {
      {"", true, {}},
      {" \t ", true, {}},
      {"a=\"1\" b = '2'", true, {"a=\"1\"", "b=\"2\""}},
      {"v=\"a&amp;b &#65; <\"", true, {"v=\"a&amp;b &#65; <\""}},
      {"q='say \"hi\"'", true, {"q=\"say \"hi\"\""}},
      {"e=\"\" f='x=y'", true, {"e=\"\"", "f=\"x=y\""}},
      {"a=\"1\" junk", true, {"a=\"1\""}},
      {"=\"1\"", false, {}},
      {"a=1", false, {}},
      {"a=\"1", false, {}},
      {"a='1\"", false, {}},
      {"a=  ", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Lines lines;
    ASSERT_EQ(ParseAttributes(c.text, lines), c.ok);
    if (c.ok) {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(IsSelfClosingAtTest, LooksAtFirstClosingBracketFromZeroBasedPosition) {
  struct Case {
    std::string text;
    std::size_t position;
    bool expected;
  };
  const Case cases[] = {
      {"<a x/>", 0, true},
      {"<a></a><b/>", 0, false},
      {"<a></a><b/>", 7, true},
      {"<a/ b>", 0, false},
      {"<a x", 0, false},
      {"x/>", 1, true},
      {"x/>", 2, false},  // nothing after the position
      {"<a/>", 10, false},
      {"", 0, false},
      {"<a/>", std::string::npos, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.position));
    EXPECT_EQ(IsSelfClosingAt(c.text, c.position), c.expected);
  }
}

TEST(XMLDataItemTest, SetXMLReplacesContent) {
  TXMLDataItem item;
  ASSERT_TRUE(item.SetXML("\r\n<Device name='D1' addr=\"5\">\r\n <item/>\r\n</Device>\r\n"));
  EXPECT_EQ(item.Name, "Device");
  EXPECT_EQ(item.Text, "<item/>");
  EXPECT_EQ(item.Attributes, (Lines{"name=\"D1\"", "addr=\"5\""}));

  EXPECT_TRUE(item.SetXML(""));
  EXPECT_EQ(item.Name, "");
  EXPECT_EQ(item.Text, "");
  EXPECT_TRUE(item.Attributes.empty());

  ASSERT_TRUE(item.SetXML("<a x='1'>t</a>"));
  EXPECT_TRUE(item.SetXML(" \r\n"));
  EXPECT_EQ(item.Name, "");

  EXPECT_FALSE(item.SetXML("<Item>x</item>"));
}

TEST(XMLDataItemTest, GetAttributeMatchesNameExactly) {
  TXMLDataItem item;
  ASSERT_TRUE(item.SetXML("<a q='say \"hi\"' amp=\"x&amp;y\" n=\"1\" n=\"2\" e=\"\"/>"));
  EXPECT_EQ(item.GetAttribute("q", "-"), "say \"hi\"");
  EXPECT_EQ(item.GetAttribute("amp", "-"), "x&amp;y");
  EXPECT_EQ(item.GetAttribute("n", "-"), "1");
  EXPECT_EQ(item.GetAttribute("e", "-"), "");
  EXPECT_EQ(item.GetAttribute("N", "-"), "-");
  EXPECT_EQ(item.GetAttribute("missing", "dflt"), "dflt");

  // A line that is not name="value" is passed over, not taken as the value.
  item.Attributes = {"k=x", "k=\"", "k=\"2\""};
  EXPECT_EQ(item.GetAttribute("k", "-"), "2");
}

TEST(XMLDataItemTest, GetAttributeIntReadsWholeValueOrGivesDefault) {
  struct Case {
    std::string value;
    int32_t expected;
  };
  const Case cases[] = {
      {"12", 12},  {"-3", -3}, {"$1F", 31}, {"$ffffffff", -1}, {"12ab", -7},
      {" 12", -7}, {"", -7},   {"1.5", -7}, {"UNISED", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TXMLDataItem item;
    ASSERT_TRUE(item.SetXML("<a v=\"" + c.value + "\"/>"));
    EXPECT_EQ(item.GetAttributeInt("v", -7), c.expected);
  }
  TXMLDataItem item;
  ASSERT_TRUE(item.SetXML("<a/>"));
  EXPECT_EQ(item.GetAttributeInt("v", -7), -7);
}

TEST(XMLDataItemTest, GetAttributeBoolReadsWordsAndNumbers) {
  struct Case {
    std::string value;
    bool ifDefaultFalse;
    bool ifDefaultTrue;
  };
  const Case cases[] = {
      {"True", true, true},    {"tRuE", true, true}, {"FALSE", false, false},
      {"false", false, false}, {"2", true, true},    {"0", false, false},
      {"-1", true, true},      {"$0", false, false}, {"2.5", true, true},
      {"0.0", false, false},   {"yes", false, true}, {"", false, true},
      {" true", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TXMLDataItem item;
    ASSERT_TRUE(item.SetXML("<a v=\"" + c.value + "\"/>"));
    EXPECT_EQ(item.GetAttributeBool("v", false), c.ifDefaultFalse);
    EXPECT_EQ(item.GetAttributeBool("v", true), c.ifDefaultTrue);
  }
  TXMLDataItem item;
  ASSERT_TRUE(item.SetXML("<a/>"));
  EXPECT_FALSE(item.GetAttributeBool("v", false));
  EXPECT_TRUE(item.GetAttributeBool("v", true));
}

// Files are written by hand: every cut-off or damaged form of a document must be handled
// without reading out of bounds (the sanitizer build catches that) or looping for ever.
TEST(XMLReaderRobustnessTest, DamagedDocumentsEndCleanly) {
  const std::string document =
      "<!-- c --><root v='1'>\r\n <item a=\"x\"><item b='2'/><item>t</item></item>\r\n"
      " <x/><y z = \"&amp;\">w</y></root>";
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i <= document.size(); ++i) {
    inputs.push_back(document.substr(0, i));
    inputs.push_back(document.substr(i));
    if (i < document.size()) inputs.push_back(document.substr(0, i) + document.substr(i + 1));
  }
  for (const std::string& input : inputs) {
    std::string s = input;
    for (std::size_t round = 0; round <= input.size(); ++round) {
      const std::string element = ExtractNextElement(s);
      if (element.empty()) break;
      TXMLDataItem item;
      if (item.SetXML(element)) {
        std::string inner = item.Text;
        while (!ExtractNextElement(inner).empty()) {
        }
      }
      ASSERT_LT(round, input.size()) << input;
    }
    for (std::size_t position = 0; position <= input.size(); ++position) {
      IsSelfClosingAt(input, position);
    }
  }
}

}  // namespace
}  // namespace orlimbex
