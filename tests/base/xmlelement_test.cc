/*
 * Pins down how XmlElement prints: QName joins namespace and local part with a colon, childless
 * elements use the empty-element form, attributes keep the order they were first set, only four
 * characters are escaped, and children follow one another with no whitespace. Namespaced names
 * print by their local part alone, with no prefix or xmlns declaration.
 */
#include "base/xmlelement.h"

#include <gtest/gtest.h>

namespace buzz {
namespace xmlelement_test {

TEST(QNameTest, MergedFormAndComparison) {
  EXPECT_EQ("Command", QName("Command").Merged());
  EXPECT_EQ("", QName("Command").Namespace());
  EXPECT_EQ("urn:x:Command", QName("urn:x", "Command").Merged());
  // A one-argument QName has an empty namespace, so it equals the same name built with an explicit
  // empty one.
  EXPECT_EQ(QName("", "a"), QName("a"));
  EXPECT_NE(QName("urn:x", "a"), QName("a"));
  EXPECT_TRUE(QName("a") < QName("b"));
  EXPECT_FALSE(QName("b") < QName("a"));
}

TEST(XmlElementTest, ElementWithoutChildrenIsEmptyElementForm) {
  XmlElement e(QName("Name"));
  e.SetAttr(QName("a"), "v");
  EXPECT_EQ("<Name a=\"v\"/>", e.Str());
  EXPECT_EQ("<Bare/>", XmlElement(QName("Bare")).Str());
}

TEST(XmlElementTest, AttributesKeepInsertionOrderAndReplaceInPlace) {
  XmlElement e(QName("E"));
  e.SetAttr(QName("z"), "1");
  e.SetAttr(QName("a"), "2");
  e.SetAttr(QName("m"), "3");
  e.SetAttr(QName("z"), "4");  // replaced, stays first
  e.SetAttr(QName("empty"), "");
  EXPECT_EQ("<E z=\"4\" a=\"2\" m=\"3\" empty=\"\"/>", e.Str());
  EXPECT_EQ("2", e.Attr(QName("a")));
  EXPECT_TRUE(e.HasAttr(QName("empty")));
  EXPECT_FALSE(e.HasAttr(QName("missing")));
  // A missing attribute reads as an empty string, just like one set to empty, so only HasAttr
  // tells the two apart.
  EXPECT_EQ("", e.Attr(QName("missing")));
}

TEST(XmlElementTest, OnlyFourCharactersAreEscaped) {
  struct Case {
    const char* value;
    const char* printed;
  } cases[] = {
      {"R&D", "R&amp;D"},
      {"<tag>", "&lt;tag&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},                // apostrophe unchanged
      {"a\tb\nc\rd", "a\tb\nc\rd"},    // white space unchanged
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 bytes unchanged
      {"&amp;", "&amp;amp;"},          // no double-decoding on the way out
      {"\x01", "\x01"},                // not our business: the reader refuses it
  };
  for (const Case& c : cases) {
    XmlElement e(QName("E"));
    e.SetAttr(QName("v"), c.value);
    EXPECT_EQ(std::string("<E v=\"") + c.printed + "\"/>", e.Str()) << c.value;
  }
}

TEST(XmlElementTest, ChildrenPrintInOrderWithoutWhitespace) {
  XmlElement root(QName("PMMsg"));
  root.SetAttr(QName("version"), "1.0");
  XmlElement* command = new XmlElement(QName("Command"));
  root.AddElement(command);
  // command gets its attribute after it was added, and the printed form still shows it, so
  // AddElement keeps the pointer rather than a copy.
  command->SetAttr(QName("Name"), "Foo");
  XmlElement* first = new XmlElement(QName("Argument"));
  first->SetAttr(QName("Name"), "a");
  command->AddElement(first);
  command->AddElement(new XmlElement(QName("Argument")));
  EXPECT_EQ(
      "<PMMsg version=\"1.0\"><Command Name=\"Foo\"><Argument Name=\"a\"/><Argument/>"
      "</Command></PMMsg>",
      root.Str());
  EXPECT_EQ(command, root.FirstNamed(QName("Command")));
  // FirstNamed looks only among direct children: the Argument elements sit one level down and are
  // not found.
  EXPECT_EQ(nullptr, root.FirstNamed(QName("Argument")));
  ASSERT_EQ(2u, command->Children().size());
  EXPECT_EQ(first, command->Children()[0]);
}

TEST(XmlElementTest, NamespacedNamesPrintByLocalPart) {
  XmlElement e(QName("urn:x", "E"));
  e.SetAttr(QName("urn:y", "a"), "1");
  EXPECT_EQ("<E a=\"1\"/>", e.Str());
}

}  // namespace xmlelement_test
}  // namespace buzz
