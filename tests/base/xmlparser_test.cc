/*
 * Drives XmlParser through a Recorder handler that writes each start and end callback as a line of
 * text, with names resolved through the parse context, and collects character data and errors. The
 * fixture resets the parser and clears the recorder before each whole-document parse. The cases
 * cover namespaces, attribute normalisation, byte-at-a-time input, a table of refused documents,
 * and how a raised error or a finished document makes further Parse calls fail until Reset.
 */
#include "base/xmlparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace buzz {
namespace xmlparser_test {

// Records every event as a line of text, names resolved through the context.
class Recorder : public XmlParseHandler {
 public:
  // atts holds name and value pairs ended by a null name, so the loop steps by two; attribute
  // names resolve with the attribute flag set, which is why the unprefixed x gets no namespace
  // under a default xmlns in the namespace test.
  void StartElement(XmlParseContext* pctx, const char* name, const char** atts) override {
    std::string line = "start " + Describe(pctx->ResolveQName(name, false));
    for (const char** a = atts; *a; a += 2)
      line += " " + Describe(pctx->ResolveQName(a[0], true)) + "=" + a[1];
    events.push_back(line);
    // The error is raised after the start line is recorded, so the failing element's start still
    // appears among the events.
    if (raise_on_start == name)
      pctx->RaiseError(XML_ERROR_SYNTAX);
  }
  void EndElement(XmlParseContext* pctx, const char* name) override {
    events.push_back("end " + Describe(pctx->ResolveQName(name, false)));
  }
  // text is not null-terminated and may come in pieces, so exactly len bytes are appended and all
  // the document's text runs together.
  void CharacterData(XmlParseContext*, const char* text, int len) override {
    text_.append(text, static_cast<size_t>(len));
  }
  void Error(XmlParseContext*, XML_Error err) override { errors.push_back(err); }

  static std::string Describe(const QName& q) {
    return q.Namespace().empty() ? q.LocalPart() : "{" + q.Namespace() + "}" + q.LocalPart();
  }

  std::vector<std::string> events;
  std::vector<XML_Error> errors;
  std::string text_;
  std::string raise_on_start;
};

class XmlParserTest : public ::testing::Test {
 protected:
  // recorder_ is declared before parser_, so the handler is built before the parser is given its
  // address.
  XmlParserTest() : parser_(&recorder_) {}

  // Reset comes first because a finished or failed parser takes no more input; the final true says
  // the whole document is in this one call.
  bool ParseAll(const std::string& doc) {
    parser_.Reset();
    recorder_.events.clear();
    recorder_.errors.clear();
    recorder_.text_.clear();
    return parser_.Parse(doc.data(), doc.size(), true);
  }

  Recorder recorder_;
  XmlParser parser_;
};

TEST_F(XmlParserTest, ReportsElementsAttributesInOrderAndText) {
  ASSERT_TRUE(ParseAll("<?xml version=\"1.0\"?><a z=\"1\" b='2 &amp; &lt;3&gt;'>hi<c/>there</a>"));
  const std::vector<std::string> expected = {"start a z=1 b=2 & <3>", "start c", "end c", "end a"};
  EXPECT_EQ(expected, recorder_.events);
  EXPECT_EQ("hithere", recorder_.text_);
  EXPECT_TRUE(recorder_.errors.empty());
  EXPECT_EQ(XML_ERROR_NONE, parser_.error());
}

TEST_F(XmlParserTest, ResolvesNamespacesAndHidesDeclarations) {
  ASSERT_TRUE(
      ParseAll("<r xmlns=\"http://e.example/a:b\" xmlns:p=\"urn:p\" x=\"1\" p:y=\"2\"><p:c/></r>"));
  const std::vector<std::string> expected = {"start {http://e.example/a:b}r x=1 {urn:p}y=2",
                                             "start {urn:p}c", "end {urn:p}c",
                                             "end {http://e.example/a:b}r"};
  EXPECT_EQ(expected, recorder_.events);
}

TEST_F(XmlParserTest, NormalisesAttributeWhitespaceButKeepsCharacterReferences) {
  ASSERT_TRUE(ParseAll("<a v=\"1\t2\n3\r\n4\" w=\"&#9;&#10;\"/>"));
  ASSERT_EQ(2u, recorder_.events.size());
  EXPECT_EQ("start a v=1 2 3 4 w=\t\n", recorder_.events[0]);
}

TEST_F(XmlParserTest, AcceptsDocumentFedInPieces) {
  const std::string doc = "<a b=\"\xC3\xA9\xF0\x9F\x98\x80\"><c/></a>";
  parser_.Reset();
  // One byte per call splits the multi-byte UTF-8 sequences, so the parser must carry partial
  // characters across calls; the last call, with no data and true, ends the document.
  for (size_t i = 0; i < doc.size(); ++i)
    ASSERT_TRUE(parser_.Parse(doc.data() + i, 1, false)) << i;
  ASSERT_TRUE(parser_.Parse(nullptr, 0, true));
  const std::vector<std::string> expected = {"start a b=\xC3\xA9\xF0\x9F\x98\x80", "start c",
                                             "end c", "end a"};
  EXPECT_EQ(expected, recorder_.events);
}

TEST_F(XmlParserTest, RefusesBadDocuments) {
  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"cut short", "<a><b/>"},
      {"mismatched tags", "<a></b>"},
      {"two roots", "<a/><b/>"},
      {"unbound prefix", "<p:a/>"},
      {"undefined entity", "<a v=\"&foo;\"/>"},
      {"control character", "<a v=\"\x01\"/>"},
      {"control character by reference", "<a v=\"&#1;\"/>"},
      {"NUL by reference", "<a v=\"&#0;\"/>"},
      {"NUL byte", std::string("<a v=\"x\0\"/>", 10)},
      {"invalid UTF-8", "<a v=\"\xC3\x28\"/>"},
      {"stray continuation byte", "<a v=\"\x80\"/>"},
      {"overlong encoding", "<a v=\"\xC0\xAF\"/>"},
      {"encoded surrogate", "<a v=\"\xED\xA0\x80\"/>"},
      {"latin-1 declared, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"caf\xE9\"/>"},
      {"UTF-16LE with byte order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
      {"UTF-16BE with byte order mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10)},
      {"UTF-16 without byte order mark", std::string("<\0a\0/\0>\0", 8)},
      {"internal DOCTYPE", "<!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>"},
      {"external DOCTYPE", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>"},
      {"entity expansion bomb",
       "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\">"
       "<!ENTITY z \"&y;&y;&y;&y;&y;&y;&y;&y;\">]><a v=\"&z;&z;&z;&z;\"/>"},
  };
  // Every bad document must fail, reach the handler as exactly one error, and leave the parser's
  // error set; the cases with zero bytes use the length form of std::string so those bytes are
  // kept.
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseAll(c.doc)) << c.what;
    EXPECT_EQ(1u, recorder_.errors.size()) << c.what;
    EXPECT_NE(XML_ERROR_NONE, parser_.error()) << c.what;
  }
}

TEST_F(XmlParserTest, DoctypeIsRefusedBeforeAnyElement) {
  // Refusal comes at the DOCTYPE itself, before the well-formed root that follows is reported, and
  // it is a syntax error.
  EXPECT_FALSE(ParseAll("<!DOCTYPE a><a/>"));
  EXPECT_TRUE(recorder_.events.empty());
  ASSERT_EQ(1u, recorder_.errors.size());
  EXPECT_EQ(XML_ERROR_SYNTAX, recorder_.errors[0]);
}

TEST_F(XmlParserTest, RaisedErrorStopsCallbacksUntilReset) {
  recorder_.raise_on_start = "b";
  EXPECT_FALSE(ParseAll("<a><b/><c/></a>"));
  // The empty element's own end and everything after it are not delivered.
  const std::vector<std::string> expected = {"start a", "start b"};
  EXPECT_EQ(expected, recorder_.events);
  ASSERT_EQ(1u, recorder_.errors.size());
  EXPECT_EQ(XML_ERROR_SYNTAX, recorder_.errors[0]);
  EXPECT_EQ(XML_ERROR_SYNTAX, parser_.error());
  EXPECT_FALSE(parser_.Parse("<x/>", 4, true));  // still failed

  recorder_.raise_on_start.clear();
  EXPECT_TRUE(ParseAll("<a><b/></a>"));  // Reset makes it usable again
  EXPECT_EQ(4u, recorder_.events.size());
}

TEST_F(XmlParserTest, ResetStartsAFreshDocumentAfterSuccess) {
  EXPECT_TRUE(ParseAll("<a/>"));
  EXPECT_FALSE(parser_.Parse("<b/>", 4, true));  // a finished document takes no more
  EXPECT_TRUE(ParseAll("<b/>"));
}

}  // namespace xmlparser_test
}  // namespace buzz
