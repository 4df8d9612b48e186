/*
 * Checks the XML command translator through exact expected bytes, round trips, parsing of
 * hand-written peer documents, size limits, credentials, threads and python3 interop. The fixture
 * wraps the buffer-form encoder and the plain decoder. The decoder's name, dictionary and return
 * flag land in fixture fields that each test reuses, so a check can see what a decode wrote or
 * left alone. Small helpers build Command documents, compare dictionaries by kind and value, and
 * print wide strings as code points. The python3 tests take the interpreter and temporary files
 * from the support header and are skipped when no interpreter is found.
 */
#include "RERireza/CommandMsgTranslator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/python3.h"

namespace command_msg_translator_test {

// The fixed prefix names the command "c" with Return false, so any decode of a Doc result yields
// the name "c" and a false flag. The check after the failure table relies on this.
const char kHead[] = "<PMMsg version=\"1.0\"><Command Name=\"c\" Return=\"false\">";
const char kTail[] = "</Command></PMMsg>";

// A command document with |children| inside its Command element.
std::string Doc(const std::string& children) {
  // The head is a char array, so the first + already makes a std::string from the pointer and the
  // reference.
  return kHead + children + kTail;
}

// Builds a dictionary from a brace list through operator[]. A repeated key keeps its last value.
PMDictionary Dict(std::initializer_list<std::pair<const std::string, PMObj>> entries) {
  PMDictionary d;
  for (const auto& e : entries)
    d[e.first] = e.second;
  return d;
}

// Wide strings are shown as the decimal value of each wchar_t up to the first zero unit, so a
// failure message shows the exact units. Other kinds show their type number and ToStr text.
std::string Describe(const PMObj& v) {
  if (v.GetType() == OT_WSTR) {
    std::string s = "wide:";
    for (const wchar_t* p = v.GetWStr(); *p; ++p)
      s += " " + std::to_string(static_cast<uint32_t>(*p));
    return s;
  }
  return std::to_string(v.GetType()) + ":" + v.ToStr();
}

// The size check runs first and makes a surplus key in actual fail too. Because it is an ASSERT,
// it returns only from this helper. The kind is compared apart from ==, so a failure tells a wrong
// kind from a wrong value.
void ExpectSameDictionary(const PMDictionary& expected, const PMDictionary& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& e : expected) {
    auto it = actual.find(e.first);
    ASSERT_NE(actual.end(), it) << "missing key '" << e.first << "'";
    EXPECT_EQ(e.second.GetType(), it->second.GetType()) << e.first;
    EXPECT_TRUE(e.second == it->second)
        << e.first << ": want " << Describe(e.second) << ", got " << Describe(it->second);
  }
}

class CommandMsgTranslatorTest : public ::testing::Test {
 protected:
  // The buffer form; checks the block holds exactly the returned length.
  std::string Encode(int form, const std::string& name, PMDictionary args, bool want_return) {
    unsigned char* buffer = nullptr;
    const int len = tr_.ToCommandMsg(form, name, args, want_return, &buffer);
    if (len < 1) {
      EXPECT_EQ(nullptr, buffer);
      return std::string();
    }
    std::string text(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
    std::free(buffer);
    EXPECT_EQ(text, tr_.ToCommandMsg(form, name, args, want_return));
    return text;
  }

  bool Decode(const std::string& doc) {
    // The literal 0 matches the int overload exactly, not the one that reports the document kind
    // through a pointer.
    return tr_.FromCommandMsg(0, doc.data(), static_cast<int>(doc.size()), name_, args_, flag_);
  }

  // One translator serves every test step, and in the thread test it is shared by all threads.
  XMLCommandMsgTranslator tr_;
  // name_, args_ and flag_ hold the outputs of the latest decode. Tests preset them to see whether
  // a decode overwrote them.
  std::string name_;
  PMDictionary args_;
  bool flag_ = false;
};

// Command form writes Return from want_return and each entry as an Argument. Return form omits the
// Return attribute and writes each entry as a Return element. The & in both values and names is
// written as &amp;.
TEST_F(CommandMsgTranslatorTest, WorkedExampleIsByteExact) {
  PMDictionary args;
  args["a"] = PMObj(5);
  args["b"] = PMObj("R&D");
  EXPECT_EQ(
      "<PMMsg version=\"1.0\">"
      "<Command Name=\"Foo\" Return=\"true\">"
      "<Argument Name=\"a\" Type=\"OT_S32\" Value=\"5\"/>"
      "<Argument Name=\"b\" Type=\"OT_STR\" Value=\"R&amp;D\"/>"
      "</Command>"
      "</PMMsg>",
      Encode(CommandMsgTranslator::MSG_FORM_COMMAND, "Foo", args, true));

  PMDictionary result;
  result["ErrorCode"] = PMObj(0);
  EXPECT_EQ(
      "<PMMsg version=\"1.0\">"
      "<Command Name=\"_7_E_Foo\">"
      "<Return Name=\"ErrorCode\" Type=\"OT_S32\" Value=\"0\"/>"
      "</Command>"
      "</PMMsg>",
      Encode(CommandMsgTranslator::MSG_FORM_RETURN, "_7_E_Foo", result, true));
}

// Forms 2 and -1 write only the root element. Dictionaries, nil, pointers and byte blocks are
// written as an Argument carrying only its Name, and they read back as nothing.
TEST_F(CommandMsgTranslatorTest, SmallDocumentsAreByteExact) {
  PMDictionary empty;
  PMDictionary opaque;  // kinds that do not travel: written with their name alone
  opaque["dic"] = PMObj(empty);
  opaque["nil"] = PMObj();
  unsigned char raw[2] = {1, 2};
  opaque["ptr"] = PMObj(static_cast<void*>(raw));
  opaque["raw"] = PMObj(raw, 2);
  PMDictionary wide;
  wide["w"] = PMObj(L"AB");
  const struct {
    int form;
    const PMDictionary* args;
    bool want_return;
    const char* doc;
  } cases[] = {
      {0, &empty, false, "<PMMsg version=\"1.0\"><Command Name=\"N\" Return=\"false\"/></PMMsg>"},
      {1, &empty, true, "<PMMsg version=\"1.0\"><Command Name=\"N\"/></PMMsg>"},
      {2, &wide, true, "<PMMsg version=\"1.0\"/>"},
      {-1, &wide, true, "<PMMsg version=\"1.0\"/>"},
      {0, &opaque, false,
       "<PMMsg version=\"1.0\"><Command Name=\"N\" Return=\"false\"><Argument Name=\"dic\"/>"
       "<Argument Name=\"nil\"/><Argument Name=\"ptr\"/><Argument Name=\"raw\"/></Command>"
       "</PMMsg>"},
      // L"AB" as UTF-32LE: 41 00 00 00 42 00 00 00, in Base64.
      {1, &wide, false,
       "<PMMsg version=\"1.0\"><Command Name=\"N\"><Return Name=\"w\" Type=\"OT_WSTR\" "
       "Value=\"QQAAAEIAAAA=\"/></Command></PMMsg>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.doc, Encode(c.form, "N", *c.args, c.want_return)) << c.form;

  // What the reading side makes of them.
  ASSERT_TRUE(Decode(cases[0].doc));
  EXPECT_EQ("N", name_);
  EXPECT_TRUE(args_.empty());
  ASSERT_TRUE(Decode(cases[2].doc));
  EXPECT_EQ("", name_);
  EXPECT_FALSE(flag_);
  ASSERT_TRUE(Decode(cases[4].doc));
  EXPECT_TRUE(args_.empty());
}

// Every kind that travels must survive both forms. Command form sends want_return true and return
// form false, so the decoded flag must equal form == 0.
TEST_F(CommandMsgTranslatorTest, EveryKindRoundTrips) {
  PMDictionary sent;
  sent["bln_f"] = PMObj(false);
  sent["bln_t"] = PMObj(true);
  sent["f32"] = PMObj(3.1415927f);
  sent["f64"] = PMObj(0.1);
  sent["f64_e"] = PMObj(2.718281828);
  sent["s32"] = PMObj(-5);
  sent["s32_min"] = PMObj(static_cast<int>(INT32_MIN));
  sent["s64"] = PMObj(-9000000000LL);
  // XML special characters and the UTF-8 bytes for é must come back byte for byte.
  sent["str"] = PMObj("<>&\"' caf\xC3\xA9");
  sent["str_empty"] = PMObj("");
  sent["u32"] = PMObj(4294967295u);
  sent["u64"] = PMObj(18446744073709551615ULL);
  sent["wstr"] = PMObj(L"Gr\u00FC\u00DFe \U0001F600");
  sent["wstr_empty"] = PMObj(L"");
  // An empty key is a valid name and must round trip like any other.
  sent[""] = PMObj(1);

  // Floating values are written with about six significant digits. 3.1415927f reads back as
  // 3.14159f and 2.718281828 as 2.71828, while 0.1 prints as "0.1" and reads back unchanged.
  PMDictionary expected = sent;
  expected["f32"] = PMObj(3.14159f);
  expected["f64_e"] = PMObj(2.71828);

  for (int form : {0, 1}) {
    ASSERT_TRUE(Decode(Encode(form, "Name <&>", sent, form == 0))) << form;
    EXPECT_EQ("Name <&>", name_);
    EXPECT_EQ(form == 0, flag_);
    ExpectSameDictionary(expected, args_);
  }
}

// Values as a peer may write them, and what they read back as.
TEST_F(CommandMsgTranslatorTest, ReadBackTable) {
  // Integers are read up to the first non-digit after leading blanks, and anything out of range is
  // held at the nearest limit. Unsigned 32-bit values take 0x and leading-zero octal prefixes, so
  // "010" is 8. A minus sign wraps: "-1" gives 4294967295 and "-4294967295" gives 1, but
  // "-4294967296" is past the range and is held at the maximum. Type names match in any letter
  // case. A boolean is true only for "true" in any case.
  const struct {
    const char* type;
    const char* value;
    PMObj expected;
  } cases[] = {
      {"OT_S32", "12abc", PMObj(12)},
      {"OT_S32", "abc", PMObj(0)},
      {"OT_S32", " -42", PMObj(-42)},
      {"OT_S32", "2147483648", PMObj(2147483647)},
      {"OT_S32", "-2147483649", PMObj(static_cast<int>(INT32_MIN))},
      {"OT_S32", "99999999999999999999999", PMObj(2147483647)},
      {"ot_s32", "7", PMObj(7)},
      {"OT_U32", "0x10", PMObj(16u)},
      {"OT_U32", "0X1f", PMObj(31u)},
      {"OT_U32", "010", PMObj(8u)},
      {"OT_U32", "-1", PMObj(4294967295u)},
      {"OT_U32", "4294967296", PMObj(4294967295u)},
      {"OT_U32", "99999999999999999999999", PMObj(4294967295u)},
      {"OT_U32", "-4294967295", PMObj(1u)},
      {"OT_U32", "-4294967296", PMObj(4294967295u)},
      {"OT_U32", " +7", PMObj(7u)},
      {"OT_U32", "- 7", PMObj(0u)},
      {"OT_U32", "xyz", PMObj(0u)},
      {"OT_S64", "-9223372036854775808", PMObj(static_cast<long long>(INT64_MIN))},
      {"OT_S64", "12abc", PMObj(12LL)},
      {"OT_U64", "0x10", PMObj(16ULL)},
      {"OT_U64", "-1", PMObj(18446744073709551615ULL)},
      {"OT_F32", "3.1415927", PMObj(3.1415927f)},
      {"OT_F64", "2.5e3", PMObj(2500.0)},
      {"OT_F64", "abc", PMObj(0.0)},
      {"OT_BLN", "True", PMObj(true)},
      {"OT_BLN", "TRUE", PMObj(true)},
      {"OT_BLN", "yes", PMObj(false)},
      {"OT_BLN", "1", PMObj(false)},
      {"OT_STR", "a&lt;b&quot;&amp;&#x41;", PMObj("a<b\"&A")},
      {"OT_STR", "tab\there\nCR LF\r\nend", PMObj("tab here CR LF end")},
      {"OT_STR", "kept&#9;&#10;", PMObj("kept\t\n")},
      {"OT_WSTR", "QQAAAEIAAAA=", PMObj(L"AB")},
      {"OT_WSTR", "QQAAAEIAAAA", PMObj(L"AB")},       // no padding
      {"OT_WSTR", "QQAA\nAEIA AAA=", PMObj(L"AB")},   // line break and blank inside
      {"OT_WSTR", "QQAAAAAAAABCAAAA", PMObj(L"A")},   // 41 00 00 00 | 00 00 00 00 | 42 ...
      {"OT_WSTR", "QQAAAEI=", PMObj(L"A")},           // 41 00 00 00 42: partial unit dropped
      {"OT_WSTR", "AP4BAA==", PMObj(L"\U0001FE00")},  // 00 FE 01 00
      {"OT_WSTR", "", PMObj(L"")},
  };
  for (const auto& c : cases) {
    // Each case becomes one Argument named v inside the standard head and tail.
    const std::string doc = Doc(std::string("<Argument Name=\"v\" Type=\"") + c.type +
                                "\" Value=\"" + c.value + "\"/>");
    ASSERT_TRUE(Decode(doc)) << doc;
    PMDictionary expected;
    expected["v"] = c.expected;
    // The trace is set after the decode, because the ASSERT already prints the document itself.
    SCOPED_TRACE(doc);
    ExpectSameDictionary(expected, args_);
  }
}

// Attributes are taken in document order. A Value is stored only once a known Type has been seen,
// and under whatever Name has been seen so far. So Value before Type adds nothing, and Type,
// Value, Name stores under the empty key. Type names that are not travelling kinds, such as
// OT_NIL, OT_PTR, OT_DIC or OT_BYTES, add nothing. They also leave an earlier valid type in force,
// and the lowercase "type" counts as a second Type attribute. Unknown elements, nested children,
// text and prefixed attributes are skipped.
TEST_F(CommandMsgTranslatorTest, LenientStructureReadsAsThePeerMeantIt) {
  const struct {
    const char* what;
    std::string doc;
    PMDictionary expected;
  } cases[] = {
      {"value before type adds nothing", Doc("<Argument Name=\"a\" Value=\"1\" Type=\"OT_S32\"/>"),
       Dict({})},
      {"value before name is stored under the empty key",
       Doc("<Argument Value=\"1\" Type=\"OT_S32\" Name=\"a\"/><Argument Type=\"OT_S32\" "
           "Value=\"2\" Name=\"b\"/>"),
       Dict({{"", PMObj(2)}})},
      {"no type at all adds nothing", Doc("<Argument Name=\"a\" Value=\"1\"/>"), Dict({})},
      // Written by hand as peers send them: kinds that do not travel, and names of no kind.
      {"a type that names no kind adds nothing and the rest decodes",
       Doc("<Argument Name=\"a\" Type=\"OT_S32\" Value=\"1\"/>"
           "<Argument Name=\"nil\" Type=\"OT_NIL\" Value=\"\"/>"
           "<Argument Name=\"ptr\" Type=\"OT_PTR\" Value=\"1234\"/>"
           "<Argument Name=\"dic\" Type=\"OT_DIC\" Value=\"1\"/>"
           "<Argument Name=\"bytes\" Type=\"OT_BYTES\" Value=\"AA==\"/>"
           "<Argument Name=\"odd\" Type=\"no such kind\" Value=\"x\"/>"
           "<Argument Name=\"empty\" Type=\"\" Value=\"x\"/>"
           "<Argument Name=\"z\" Type=\"OT_STR\" Value=\"last\"/>"),
       Dict({{"a", PMObj(1)}, {"z", PMObj("last")}})},
      {"a type that names no kind leaves the earlier type in force",
       Doc("<Argument Name=\"a\" Type=\"OT_S32\" type=\"OT_NIL\" Value=\"7\"/>"),
       Dict({{"a", PMObj(7)}})},
      {"the later of two equal names wins",
       Doc("<Argument Name=\"a\" Type=\"OT_S32\" Value=\"1\"/>"
           "<Argument Name=\"a\" Type=\"OT_STR\" Value=\"x\"/>"),
       Dict({{"a", PMObj("x")}})},
      {"names in any letter case",
       "<pmMSG><COMMAND name=\"c\"><ARGUMENT NAME=\"a\" tYpE=\"ot_u32\" VALUE=\"3\"/>"
       "</COMMAND></pmMSG>",
       Dict({{"a", PMObj(3u)}})},
      {"other elements inside Command are ignored, their attributes included",
       Doc("<Note Name=\"n\" Type=\"OT_S32\" Value=\"1\"/><Argument Name=\"a\" Type=\"OT_S32\" "
           "Value=\"2\"><Deeper Type=\"OT_NOPE\"/></Argument>"),
       Dict({{"a", PMObj(2)}})},
      {"text between and inside elements is ignored",
       "<PMMsg>text<Command Name=\"c\">more<Argument Name=\"a\" Type=\"OT_BLN\" "
       "Value=\"true\">inner</Argument></Command>tail</PMMsg>",
       Dict({{"a", PMObj(true)}})},
      {"prefixed attribute names are ignored",
       Doc("<Argument xmlns:p=\"urn:p\" p:Name=\"x\" Name=\"a\" p:Type=\"OT_NOPE\" "
           "Type=\"OT_S32\" p:Value=\"9\" Value=\"1\"/>"),
       Dict({{"a", PMObj(1)}})},
      {"declaration and surrounding white space",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Doc("") + "\n", Dict({})},
  };
  // The earlier decode's arguments must not leak into a case, so a successful decode must replace
  // args_ rather than merge into it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Decode(c.doc)) << c.doc;
    ExpectSameDictionary(c.expected, args_);
  }
}

// Only "true" in any letter case sets the flag. "1", "false" and a missing attribute all give
// false.
TEST_F(CommandMsgTranslatorTest, ReturnFlagFollowsTheAttribute) {
  const struct {
    const char* attrs;
    bool flag;
  } cases[] = {{"Return=\"true\"", true},
               {"Return=\"TRUE\"", true},
               {"Return=\"1\"", false},
               {"Return=\"false\"", false},
               {"", false}};
  for (const auto& c : cases) {
    // The flag is preset to the opposite answer, so each case proves the decode actually wrote it.
    flag_ = !c.flag;
    ASSERT_TRUE(Decode(std::string("<PMMsg><Command Name=\"x\" ") + c.attrs + "/></PMMsg>"));
    EXPECT_EQ(c.flag, flag_) << c.attrs;
  }
}

TEST_F(CommandMsgTranslatorTest, BadInputFailsAndChangesNothing) {
  // The prefix is 22 bytes and the closing part 11, so 65502 'x' characters make the document
  // exactly 65535 bytes.
  std::string at_limit = "<PMMsg><Command Name=\"";
  const std::string close = "\"/></PMMsg>";
  at_limit += std::string(65535 - at_limit.size() - close.size(), 'x') + close;
  ASSERT_EQ(65535u, at_limit.size());
  ASSERT_TRUE(Decode(at_limit));  // the largest body a packet can carry is fine

  // Every case below must fail. This covers malformed XML, a wrong root or nesting, namespaces on
  // the structural elements, any DOCTYPE, undefined entities, control characters written raw or by
  // reference, invalid UTF-8, a NUL byte, and one byte over the limit.
  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"cut short", "<PMMsg version=\"1.0\"><Command Name=\"x\">"},
      {"malformed", "<PMMsg><Command Name=x/></PMMsg>"},
      {"junk after the root", Doc("") + "<PMMsg/>"},
      {"wrong root", "<Message><Command Name=\"x\"/></Message>"},
      {"Command as the root", "<Command Name=\"x\"/>"},
      {"Argument directly inside PMMsg",
       "<PMMsg><Argument Name=\"a\" Type=\"OT_S32\" Value=\"1\"/></PMMsg>"},
      {"Command inside Command", Doc("<Command Name=\"y\"/>")},
      {"Command inside a child", Doc("<Argument Name=\"a\"><Command/></Argument>")},
      {"PMMsg inside PMMsg", "<PMMsg><PMMsg/></PMMsg>"},
      {"PMMsg inside Command", Doc("<PMMsg/>")},
      {"default namespace on the root", "<PMMsg xmlns=\"urn:x\"><Command Name=\"x\"/></PMMsg>"},
      {"prefixed root", "<p:PMMsg xmlns:p=\"urn:x\"><p:Command Name=\"x\"/></p:PMMsg>"},
      {"undeclared prefix", "<p:PMMsg/>"},
      {"internal DOCTYPE",
       "<!DOCTYPE PMMsg [<!ENTITY e \"x\">]><PMMsg><Command Name=\"&e;\"/></PMMsg>"},
      {"external DOCTYPE", "<!DOCTYPE PMMsg SYSTEM \"file:///etc/passwd\">" + Doc("")},
      {"undefined entity", Doc("<Argument Name=\"&e;\"/>")},
      {"control character", Doc("<Argument Name=\"a\" Type=\"OT_STR\" Value=\"\x07\"/>")},
      {"control character by reference",
       Doc("<Argument Name=\"a\" Type=\"OT_STR\" Value=\"&#27;\"/>")},
      {"invalid UTF-8", Doc("<Argument Name=\"a\" Type=\"OT_STR\" Value=\"caf\xE9\"/>")},
      {"NUL byte",
       Doc("<Argument Name=\"a\" Type=\"OT_STR\" Value=\"") + std::string(1, '\0') + "\"/>"},
      {"longer than a packet body", at_limit.substr(0, 22) + "x" + at_limit.substr(22)},
  };
  for (const auto& c : cases) {
    // Each case starts from known outputs and checks them afterwards, so a failed decode must
    // leave name, flag and dictionary exactly as they were.
    name_ = "earlier";
    args_.clear();
    args_["kept"] = PMObj(1);
    flag_ = true;
    EXPECT_FALSE(Decode(c.doc)) << c.what;
    EXPECT_EQ("earlier", name_) << c.what;
    EXPECT_TRUE(flag_) << c.what;
    ASSERT_EQ(1u, args_.size()) << c.what;
    EXPECT_TRUE(args_["kept"] == PMObj(1)) << c.what;
  }
  // Lengths that no document has.
  EXPECT_FALSE(tr_.FromCommandMsg(0, nullptr, 0, name_, args_, flag_));
  EXPECT_FALSE(tr_.FromCommandMsg(0, "<PMMsg/>", -1, name_, args_, flag_));
  EXPECT_EQ("earlier", name_);
  // The translator is fine afterwards.
  EXPECT_TRUE(Decode(Doc("")));
  EXPECT_EQ("c", name_);
}

// The encoder writes control bytes and invalid or cut UTF-8 through unchanged, so it returns a
// non-empty document, which the decoder then rejects. Such text cannot round trip.
TEST_F(CommandMsgTranslatorTest, TextsThatXmlCannotCarryMakeUnreadableDocuments) {
  const char* texts[] = {"bell\x07", "esc\x1B[0m", "bad\xFF", "cut\xC3"};
  for (const char* text : texts) {
    PMDictionary args;
    args["t"] = PMObj(text);
    const std::string doc = Encode(0, "x", args, false);
    ASSERT_FALSE(doc.empty());
    EXPECT_FALSE(Decode(doc)) << text;
  }
}

TEST_F(CommandMsgTranslatorTest, DocumentsLongerThanAPacketBodyAreNotWritten) {
  // Fixed part: <PMMsg version="1.0"><Command Name="" Return="false"/></PMMsg> is 62 bytes.
  const std::string fixed = Encode(0, "", PMDictionary(), false);
  ASSERT_EQ(62u, fixed.size());
  // A name of 65473 bytes brings the fixed 62 bytes to exactly 65535, which is still written.
  EXPECT_EQ(65535u, Encode(0, std::string(65535 - 62, 'n'), PMDictionary(), false).size());
  unsigned char sentinel = 0;
  // The out pointer starts at a sentinel, so the nullptr check proves a refused encode clears it
  // instead of leaving it untouched.
  unsigned char* buffer = &sentinel;
  PMDictionary none;
  EXPECT_EQ(0, tr_.ToCommandMsg(0, std::string(65536 - 62, 'n'), none, false, &buffer));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ("", tr_.ToCommandMsg(0, std::string(65536 - 62, 'n'), none, false));
  // Escaping counts: 13108 ampersands become 65540 bytes of "&amp;".
  EXPECT_EQ("", tr_.ToCommandMsg(1, std::string(13108, '&'), none, false));
}

// The authorized form writes version 2.0. In command form it adds UserName and Password after
// Return, even when both are empty. Return form omits the credentials entirely.
TEST_F(CommandMsgTranslatorTest, AuthorizedForm) {
  PMDictionary args;
  args["k"] = PMObj("v");
  unsigned char* buffer = nullptr;
  int len = tr_.ToAuthorizedCommandMsg(0, "Login", args, true, &buffer, "", "");
  ASSERT_GT(len, 0);
  const std::string empty_creds(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
  std::free(buffer);
  EXPECT_EQ(
      "<PMMsg version=\"2.0\"><Command Name=\"Login\" Return=\"true\" UserName=\"\" "
      "Password=\"\"><Argument Name=\"k\" Type=\"OT_STR\" Value=\"v\"/></Command></PMMsg>",
      empty_creds);

  // buffer still holds the address freed above. The call must overwrite it, or the later std::free
  // would release the same block twice.
  len = tr_.ToAuthorizedCommandMsg(1, "Login", args, true, &buffer, "u", "p");
  ASSERT_GT(len, 0);
  EXPECT_EQ(
      "<PMMsg version=\"2.0\"><Command Name=\"Login\"><Return Name=\"k\" Type=\"OT_STR\" "
      "Value=\"v\"/></Command></PMMsg>",
      std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(len)));
  std::free(buffer);

  // Credentials are escaped like any attribute, so "admin&co" must come back intact from the
  // authorized reader.
  len = tr_.ToAuthorizedCommandMsg(0, "Login", args, false, &buffer, "admin&co",
                                   "5f933566e6a228758725650790720349");
  ASSERT_GT(len, 0);
  const std::string doc(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
  std::free(buffer);

  // Both strings are preset so the check proves the reader overwrote them.
  std::string user = "old", password = "old";
  ASSERT_TRUE(
      tr_.FromAuthorizedCommandMsg(0, doc.data(), len, name_, args_, flag_, user, password));
  EXPECT_EQ("Login", name_);
  EXPECT_FALSE(flag_);
  EXPECT_EQ("admin&co", user);
  EXPECT_EQ("5f933566e6a228758725650790720349", password);
  ExpectSameDictionary(args, args_);

  // The plain reader drops the credentials; the authorized reader of a plain document gives
  // empty ones; a failed read leaves them alone.
  ASSERT_TRUE(Decode(doc));
  EXPECT_EQ("Login", name_);
  const std::string plain = Doc("");
  // A plain 1.0 document has no credential attributes, so the authorized reader sets both to empty
  // rather than keeping the earlier values.
  ASSERT_TRUE(tr_.FromAuthorizedCommandMsg(0, plain.data(), static_cast<int>(plain.size()), name_,
                                           args_, flag_, user, password));
  EXPECT_EQ("", user);
  EXPECT_EQ("", password);
  user = "still";
  // A wrong root fails, and the credentials keep their preset value just as the name and
  // dictionary do on other failures.
  EXPECT_FALSE(tr_.FromAuthorizedCommandMsg(0, "<x/>", 4, name_, args_, flag_, user, password));
  EXPECT_EQ("still", user);
}

// The kind is 1 only for a return-form document that carries Return children. A return-form
// document with no children looks the same as a Command with no Return attribute and reports 0, as
// does a command form.
TEST_F(CommandMsgTranslatorTest, KindOverloadTellsCommandFromReturn) {
  PMDictionary result;
  result["ErrorCode"] = PMObj(0);
  const struct {
    std::string doc;
    int kind;
  } cases[] = {
      {Encode(1, "r", result, false), 1},
      {Encode(1, "r", PMDictionary(), false), 0},
      {Encode(0, "c", result, true), 0},
  };
  for (const auto& c : cases) {
    int kind = -1;
    ASSERT_TRUE(tr_.FromCommandMsg(&kind, c.doc.data(), static_cast<int>(c.doc.size()), name_,
                                   args_, flag_));
    EXPECT_EQ(c.kind, kind) << c.doc;
  }
  // A return document read as a command: the flag is false, the results are the arguments.
  ASSERT_TRUE(Decode(cases[0].doc));
  EXPECT_FALSE(flag_);
  ExpectSameDictionary(result, args_);
  // The interface's own version reads nothing.
  struct Stub : CommandMsgTranslator {
    int ToCommandMsg(int, const std::string&, PMDictionary&, bool, unsigned char**) override {
      return 0;
    }
    std::string ToCommandMsg(int, const std::string&, PMDictionary&, bool) override { return ""; }
    bool FromCommandMsg(int, const char*, int, std::string&, PMDictionary&, bool&) override {
      return true;
    }
    using CommandMsgTranslator::FromCommandMsg;
    int ToAuthorizedCommandMsg(int,
                               const std::string&,
                               PMDictionary&,
                               bool,
                               unsigned char**,
                               const std::string&,
                               const std::string&) override {
      return 0;
    }
    bool FromAuthorizedCommandMsg(int,
                                  const char*,
                                  int,
                                  std::string&,
                                  PMDictionary&,
                                  bool&,
                                  std::string&,
                                  std::string&) override {
      return true;
    }
  } stub;
  // The base version must return false and leave the kind as given, here 7.
  int kind = 7;
  EXPECT_FALSE(stub.FromCommandMsg(&kind, "<PMMsg/>", 8, name_, args_, flag_));
  EXPECT_EQ(7, kind);
}

// One translator serves every thread; each call runs whole under its lock.
TEST_F(CommandMsgTranslatorTest, ConcurrentCallersGetTheirOwnResults) {
  // Four threads each run 200 encode and decode pairs on the shared translator. Each thread writes
  // only its own failures slot, so the vector needs no lock, and join makes the counts visible
  // before the check.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 200; ++i) {
        PMDictionary args;
        args["i"] = PMObj(i);
        args["t"] = PMObj(t);
        unsigned char* buffer = nullptr;
        const int len = tr_.ToCommandMsg(0, "T" + std::to_string(t), args, true, &buffer);
        std::string name;
        PMDictionary got;
        bool flag = false;
        // One condition covers every failure: a refused encode, a refused decode, or a wrong name,
        // counter or flag.
        if (len < 1 ||
            !tr_.FromCommandMsg(0, reinterpret_cast<char*>(buffer), len, name, got, flag) ||
            name != "T" + std::to_string(t) || !(got["i"] == PMObj(i)) || !flag)
          ++failures[t];
        // Freeing is done even on failure. A refused encode leaves buffer null, and freeing null
        // does nothing.
        std::free(buffer);
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  EXPECT_EQ(std::vector<int>(4, 0), failures);
}

// ---- Interop: python3's xml.etree and base64 judge our documents, and build documents for us.

// Prints what python makes of a document: the root and Command attributes, then per child its
// tag, name, type and the value python reads from the text (ascii() form). For OT_WSTR it also
// re-encodes the decoded text as UTF-32LE Base64 and says whether that is our text.
const char kJudgeScript[] = R"PY(
import base64, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cmd = root.find('Command')
print('|'.join([root.tag, root.get('version'), cmd.tag, cmd.get('Name'), str(cmd.get('Return'))]))
for child in cmd:
    n, t, v = child.get('Name'), child.get('Type'), child.get('Value')
    if t in ('OT_S32', 'OT_U32', 'OT_S64', 'OT_U64'):
        shown = str(int(v))
    elif t in ('OT_F32', 'OT_F64'):
        shown = repr(float(v))
    elif t == 'OT_BLN':
        shown = str(v.lower() == 'true')
    elif t == 'OT_WSTR':
        text = base64.b64decode(v, validate=True).decode('utf-32-le')
        same = base64.b64encode(text.encode('utf-32-le')).decode() == v
        shown = ascii(text) + ('|b64ok' if same else '|b64differs')
    else:
        shown = ascii(v)
    print('|'.join([child.tag, n, str(t), shown]))
)PY";

// The encoded document goes into a temporary file whose path becomes the script's first argument.
// Python's view must match ours: the float written with six digits, é decoded from UTF-8 (shown as
// \xe9 by ascii()), and our Base64 re-encoded byte for byte (b64ok).
TEST_F(CommandMsgTranslatorTest, PythonReadsOurDocuments) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  PMDictionary args;
  args["bln"] = PMObj(true);
  args["f32"] = PMObj(3.1415927f);
  args["f64"] = PMObj(-2.5e-7);
  args["s32"] = PMObj(-5);
  args["s64"] = PMObj(-9000000000LL);
  args["str"] = PMObj("R&D <\"q\"> caf\xC3\xA9");
  args["u32"] = PMObj(4294967295u);
  args["u64"] = PMObj(18446744073709551615ULL);
  args["wstr"] = PMObj(L"Gr\u00FC\u00DFe \U0001F600");
  // Encode fails the test on its own if the two overloads disagree, so the file holds text both
  // overloads produce.
  pmtest::TempFile doc(Encode(0, "Foo & Bar", args, true));
  ASSERT_TRUE(doc.ok());
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, kJudgeScript, doc.path(), &out)) << out;
  EXPECT_EQ(
      "PMMsg|1.0|Command|Foo & Bar|true\n"
      "Argument|bln|OT_BLN|True\n"
      "Argument|f32|OT_F32|3.14159\n"
      "Argument|f64|OT_F64|-2.5e-07\n"
      "Argument|s32|OT_S32|-5\n"
      "Argument|s64|OT_S64|-9000000000\n"
      "Argument|str|OT_STR|'R&D <\"q\"> caf\\xe9'\n"
      "Argument|u32|OT_U32|4294967295\n"
      "Argument|u64|OT_U64|18446744073709551615\n"
      "Argument|wstr|OT_WSTR|'Gr\\xfc\\xdfe \\U0001f600'|b64ok\n",
      out);
}

// Builds a document with ElementTree in the encoding given (UTF-8 text, or ASCII with character
// references and a declaration) and writes it to standard output.
const char kBuildScript[] = R"PY(
import base64, sys, xml.etree.ElementTree as ET
root = ET.Element('PMMsg', version='1.0')
cmd = ET.SubElement(root, 'Command', Name='FromPy', Return='true')
def arg(name, kind, value):
    ET.SubElement(cmd, 'Argument', Name=name, Type=kind, Value=value)
arg('s32', 'OT_S32', str(-2**31))
arg('u32', 'OT_U32', str(2**32 - 1))
arg('s64', 'OT_S64', str(-2**63))
arg('u64', 'OT_U64', str(2**64 - 1))
arg('f32', 'OT_F32', '0.5')
arg('f64', 'OT_F64', repr(0.1))
arg('str', 'OT_STR', 'tab\there\nline <&> "q" caf\u00e9')
arg('bln', 'OT_BLN', 'True')
arg('wstr', 'OT_WSTR', base64.b64encode('Gr\u00fc\u00dfe \U0001F600'.encode('utf-32-le')).decode())
sys.stdout.buffer.write(ET.tostring(root, encoding=sys.argv[1], xml_declaration=sys.argv[1] != 'utf-8'))
)PY";

// The script is run twice. With utf-8 it writes raw UTF-8 without a declaration, and with us-ascii
// it writes é and the emoji as character references with a declaration. Both must decode to the
// same dictionary.
TEST_F(CommandMsgTranslatorTest, PythonBuiltDocumentsDecode) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  PMDictionary expected;
  expected["s32"] = PMObj(static_cast<int>(INT32_MIN));
  expected["u32"] = PMObj(4294967295u);
  expected["s64"] = PMObj(static_cast<long long>(INT64_MIN));
  expected["u64"] = PMObj(18446744073709551615ULL);
  expected["f32"] = PMObj(0.5f);
  expected["f64"] = PMObj(0.1);
  // Python writes tab and line feed as character references, which survive normalisation.
  expected["str"] = PMObj("tab\there\nline <&> \"q\" caf\xC3\xA9");
  expected["bln"] = PMObj(true);
  expected["wstr"] = PMObj(L"Gr\u00FC\u00DFe \U0001F600");
  // The encoding name is passed as the script's first argument, where the reading test passes a
  // file path instead.
  for (const char* encoding : {"utf-8", "us-ascii"}) {
    SCOPED_TRACE(encoding);
    std::string doc;
    // Python's output is the document itself, so on failure the message shows what python wrote.
    ASSERT_TRUE(pmtest::RunPython3(python, kBuildScript, encoding, &doc)) << doc;
    ASSERT_TRUE(Decode(doc)) << doc;
    EXPECT_EQ("FromPy", name_);
    EXPECT_TRUE(flag_);
    ExpectSameDictionary(expected, args_);
  }
}

}  // namespace command_msg_translator_test
