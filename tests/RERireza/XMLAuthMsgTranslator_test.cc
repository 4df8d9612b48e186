// The XML form of the authentication request and answer: documents written from the format's
// definition, judged and written by python3's xml.etree, and what the decoder makes of peers'
// documents, odd and broken ones included.
#include "RERireza/XMLAuthMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/xmlelement.h"
#include "tests/RERireza/AuthMsgTestSupport.h"
#include "tests/support/python3.h"

namespace xml_auth_msg_translator_test {

using authtest::AsText;
using authtest::Encode;

// Checks XMLAuthMsgTranslator in both directions against fixed texts and against python3. The
// writing tests compare FromBrokerMsg's block with whole documents such as kRequestDoc, the
// request written from authtest::Request(). The reading tests pass documents through Decode and
// inspect the fields of a cleared Broker_MSG_Auth. The interop tests hand the encoder's output to
// an ElementTree script, and have a second script build documents that the decoder must read.
// EncodeText and Decode each use a fresh translator, because one translator decodes only one
// document.
const char kRequestDoc[] =
    "<PMMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\""
    " Password=\"5f933566e6a228758725650790720349\" RequestFeature=\"1\" DeviceID=\"4660\""
    " PeerName=\"Brannock\" UsingServerVideoDim=\"false\" VideoWidth=\"1920\""
    " VideoHeight=\"1080\" PBCName=\"PBC_ConferenceService\"><FeatureOptions Options=\"66051\"/>"
    "<FeatureRequirements Requirements=\"50331649\"/><DefaultFeature FeatureFlag=\"128\"/>"
    "</Payload></AuthRequest></PMMsg>";

// The answer written from authtest::Response() with ChannelInfo("7000", "7001"). RoundTrips also
// decodes it to check that the two ports come only from the ChannelInfo element.
const char kResponseDoc[] =
    "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"0\" DeviceID=\"48879\""
    " VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"1\" BackChannelFlags=\"3\">"
    "<FeatureOptions Options=\"287454020\"/><FeatureRequirements Requirements=\"16777216\"/>"
    "<AcceptorToken Token=\"-2\"/><ChannelInfo VideoPort=\"7000\" AudioPort=\"7001\"/>"
    "</Payload></AuthResponse></PMMsg>";

// Both ports are raw attribute text, so a test can put any string there. Callers hand the element
// to the encoder and never delete it themselves.
buzz::XmlElement* ChannelInfo(const std::string& video, const std::string& audio) {
  buzz::XmlElement* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
  info->SetAttr(buzz::QName("VideoPort"), video);
  info->SetAttr(buzz::QName("AudioPort"), audio);
  return info;
}

// Encodes |m| as |type| with a translator of its own and returns the document as a string.
// |extra|, when given, goes to the encoder along with the message.
std::string EncodeText(int type, const Broker_MSG_Auth& m, buzz::XmlElement* extra = nullptr) {
  XMLAuthMsgTranslator tr;
  return AsText(Encode(tr, type, m, extra));
}

// Decodes |doc| with a fresh translator into a zeroed message.
bool Decode(const std::string& doc, Broker_MSG_Auth* m) {
  // Clearing first makes every field a document does not mention read as zero, which the
  // round-trip, reading and failure tests rely on.
  m->Clear();
  XMLAuthMsgTranslator tr;
  // The answer type is passed even for request documents, yet those decode as requests. In
  // RoundTrips the header type follows the document's AuthRequest or AuthResponse element.
  return tr.ToBrokerMsg(AUTH_TRANSLATE_RESPONSE, *m, doc.data(), static_cast<int>(doc.size()));
}

void ExpectPayload(const Broker_MSG_Auth& expected, const Broker_MSG_Auth& actual) {
  // Compares 404 payload bytes as hex text, so any field that is lost or left over shows up, and a
  // failure prints both byte runs.
  EXPECT_EQ(authtest::Hex(authtest::Bytes(expected.Payload.Bytes, expected.Payload.Bytes + 404)),
            authtest::Hex(authtest::Bytes(actual.Payload.Bytes, actual.Payload.Bytes + 404)));
}

// ---- Writing.

TEST(XMLAuthMsgTranslator, RequestDocument) {
  XMLAuthMsgTranslator tr;
  Broker_MSG_Auth m = authtest::Request();
  unsigned char* out = nullptr;
  // The channel information belongs to answers; a request drops it (and frees it).
  const int len = tr.FromBrokerMsg(AUTH_TRANSLATE_REQUEST, m, &out, ChannelInfo("1", "2"));
  ASSERT_NE(nullptr, out);
  // The block is the text alone: no terminating zero, the length is the text's.
  EXPECT_EQ(std::strlen(kRequestDoc), static_cast<size_t>(len));
  EXPECT_EQ(kRequestDoc, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)));
  // The block is released with std::free, so it must come from the C allocator.
  std::free(out);
}

TEST(XMLAuthMsgTranslator, RequestOptionalParts) {
  const std::string head =
      "<PMMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\""
      " Password=\"5f933566e6a228758725650790720349\" RequestFeature=\"1\" DeviceID=\"4660\""
      " PeerName=\"Brannock\"";
  const std::string tail = "</Payload></AuthRequest></PMMsg>";

  // The answering side's video size: no VideoWidth and VideoHeight.
  Broker_MSG_Auth m = authtest::Request(true, false);
  // With UsingServerVideoDim true, VideoWidth and VideoHeight are left out. The other attributes
  // keep their order and values.
  EXPECT_EQ(
      head +
          " UsingServerVideoDim=\"true\" PBCName=\"PBC_ConferenceService\">"
          "<FeatureOptions Options=\"66051\"/><FeatureRequirements Requirements=\"50331649\"/>"
          "<DefaultFeature FeatureFlag=\"128\"/>" +
          tail,
      EncodeText(AUTH_TRANSLATE_REQUEST, m));

  // Default options; no requirements, default feature or controller name.
  m = authtest::Request(false, true);
  // A zero number or an empty PBCName drops its element or attribute. With default options,
  // FeatureOptions carries Default="true" in place of Options.
  m.Payload.AuthRequest.FeatureRequirements = 0;
  m.Payload.AuthRequest.DefaultFeature = 0;
  m.Payload.AuthRequest.PBCName[0] = 0;
  EXPECT_EQ(head +
                " UsingServerVideoDim=\"false\" VideoWidth=\"1920\" VideoHeight=\"1080\">"
                "<FeatureOptions Default=\"true\"/>" +
                tail,
            EncodeText(AUTH_TRANSLATE_REQUEST, m));
}

TEST(XMLAuthMsgTranslator, AnswerDocument) {
  // Here the extra element is kept and written last inside Payload, after AcceptorToken.
  EXPECT_EQ(kResponseDoc,
            EncodeText(AUTH_TRANSLATE_RESPONSE, authtest::Response(), ChannelInfo("7000", "7001")));

  // Without channel information, no requirements; a token of 0x80000000 or more is negative.
  Broker_MSG_Auth m = authtest::Response();
  // Accept is written as its number, here 7, and not as a yes-or-no flag.
  m.Payload.AuthResponse.Accept = 7;
  m.Payload.AuthResponse.FeatureRequirements = 0;
  m.Payload.AuthResponse.AcceptorToken = static_cast<int32_t>(0x80000000u);
  // The high 16 bits of VideoWidthHeight become VideoWidth and the low 16 bits VideoHeight, so
  // 0xffff0000 gives 65535 and 0.
  m.Payload.AuthResponse.VideoWidthHeight = 0xffff0000u;
  EXPECT_EQ(
      "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"7\" DeviceID=\"48879\""
      " VideoWidth=\"65535\" VideoHeight=\"0\" AdminExist=\"1\" BackChannelFlags=\"3\">"
      "<FeatureOptions Options=\"287454020\"/><AcceptorToken Token=\"-2147483648\"/>"
      "</Payload></AuthResponse></PMMsg>",
      EncodeText(AUTH_TRANSLATE_RESPONSE, m));
}

TEST(XMLAuthMsgTranslator, OtherTypesWriteTheBareRoot) {
  // Types other than the two, here 2 and -1, produce only the root with its version, and the
  // channel element is left out.
  for (int type : {2, -1}) {
    EXPECT_EQ("<PMMsg version=\"1.0\"/>",
              EncodeText(type, authtest::Request(), ChannelInfo("1", "2")));
  }
}

TEST(XMLAuthMsgTranslator, TextsNeedingEscapesAndOverfullFields) {
  Broker_MSG_Auth m = authtest::Request();
  authtest::SetText(m.Payload.AuthRequest.UserName, 60, "R&D <\"q\">");
  std::memset(m.Payload.AuthRequest.PeerName, 'n', 128);  // no terminator of its own
  const std::string doc = EncodeText(AUTH_TRANSLATE_REQUEST, m);
  // In attribute text, &, <, > and the double quote are all escaped.
  EXPECT_NE(std::string::npos, doc.find(" UserName=\"R&amp;D &lt;&quot;q&quot;&gt;\""));
  // PeerName's 128 unterminated bytes come out as 127, one short of the field.
  EXPECT_NE(std::string::npos, doc.find(" PeerName=\"" + std::string(127, 'n') + "\""));
  Broker_MSG_Auth back;
  // Decoding the escaped attribute gives back the original UserName.
  ASSERT_TRUE(Decode(doc, &back));
  EXPECT_STREQ("R&D <\"q\">", back.Payload.AuthRequest.UserName);
}

// ---- Reading.

TEST(XMLAuthMsgTranslator, RoundTrips) {
  struct Case {
    const char* what;
    int type;
    Broker_MSG_Auth message;
    uint16_t message_type;
  } cases[] = {
      {"request", AUTH_TRANSLATE_REQUEST, authtest::Request(), PMMSG_TYPE_AUTH_REQUEST},
      {"server size", AUTH_TRANSLATE_REQUEST, authtest::Request(true, false),
       PMMSG_TYPE_AUTH_REQUEST},
      {"default options", AUTH_TRANSLATE_REQUEST, authtest::Request(false, true),
       PMMSG_TYPE_AUTH_REQUEST},
      {"answer", AUTH_TRANSLATE_RESPONSE, authtest::Response(), PMMSG_TYPE_AUTH_RESPONSE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Broker_MSG_Auth expected = c.message;
    // A request that uses the server's size writes no width or height, so both come back as zero.
    if (c.type == AUTH_TRANSLATE_REQUEST && expected.Payload.AuthRequest.UsingServerVideoDim) {
      expected.Payload.AuthRequest.VideoWidth = 0;  // not written
      expected.Payload.AuthRequest.VideoHeight = 0;
    }
    if (c.type == AUTH_TRANSLATE_RESPONSE) {
      expected.Payload.AuthResponse.Reserved1 = 0;  // not written
      expected.Payload.AuthResponse.VideoPort = 0;  // only with channel information
      expected.Payload.AuthResponse.AudioPort = 0;
    }
    Broker_MSG_Auth back;
    // A stray header type, so the check below holds only if decoding sets the type from the
    // document.
    back.Header.SetType(77);
    ASSERT_TRUE(Decode(EncodeText(c.type, c.message), &back));
    EXPECT_EQ(c.message_type, back.Header.GetType());
    ExpectPayload(expected, back);
  }
  Broker_MSG_Auth back;
  // kResponseDoc carries ChannelInfo, so here the ports do come back.
  ASSERT_TRUE(Decode(kResponseDoc, &back));
  EXPECT_EQ(7000u, back.Payload.AuthResponse.VideoPort);
  EXPECT_EQ(7001u, back.Payload.AuthResponse.AudioPort);
}

TEST(XMLAuthMsgTranslator, NamesReadWithoutRegardToCase) {
  const char* docs[] = {
      "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"3\" DeviceID=\"7\""
      " VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"1\" BackChannelFlags=\"2\">"
      "<FeatureOptions Options=\"9\"/><AcceptorToken Token=\"44\"/></Payload></AuthResponse>"
      "</PMMsg>",
      "<PMMSG VERSION=\"2.0\"><AUTHRESPONSE><PAYLOAD ACCEPT=\"3\" DEVICEID=\"7\""
      " VIDEOWIDTH=\"1920\" VIDEOHEIGHT=\"1080\" ADMINEXIST=\"1\" BACKCHANNELFLAGS=\"2\">"
      "<FEATUREOPTIONS OPTIONS=\"9\"/><ACCEPTORTOKEN TOKEN=\"44\"/></PAYLOAD></AUTHRESPONSE>"
      "</PMMSG>",
      "<pmmsg version=\"1.0\"><authresponse><payload accept=\"3\" deviceid=\"7\""
      " videowidth=\"1920\" videoheight=\"1080\" adminexist=\"1\" backchannelflags=\"2\">"
      "<featureoptions options=\"9\"/><acceptortoken token=\"44\"/></payload></authresponse>"
      "</pmmsg>",
      "<pMmSg Version=\"1.0\"><AuthRESPONSE><PayLoad aCCEPT=\"3\" DeviceId=\"7\""
      " VideoWIDTH=\"1920\" videoHeight=\"1080\" AdminEXIST=\"1\" BackChannelFLAGS=\"2\">"
      "<FeatureOPTIONS Options=\"9\"/><AcceptorTOKEN Token=\"44\"/></PayLoad></AuthRESPONSE>"
      "</pMmSg>",
  };
  // Element and attribute names match in any mix of case. A version of 2.0 does not stop decoding.
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    Broker_MSG_Auth m;
    ASSERT_TRUE(Decode(doc, &m));
    const auto& r = m.Payload.AuthResponse;
    EXPECT_EQ(3, r.Accept);
    EXPECT_EQ(7, r.DeviceID);
    // Width and height share one word: 1920 is 0x0780 in the high half and 1080 is 0x0438 in the
    // low half.
    EXPECT_EQ(0x07800438u, r.VideoWidthHeight);
    EXPECT_EQ(1, r.AdminExist);
    EXPECT_EQ(2, r.BackChannelFlags);
    EXPECT_EQ(9u, r.FeatureOptions);
    EXPECT_EQ(44, r.AcceptorToken);
    EXPECT_EQ(0u, r.VideoPort);  // no ChannelInfo
    EXPECT_EQ(0u, r.AudioPort);
  }
}

TEST(XMLAuthMsgTranslator, RequestFlagsAndFirstAttributes) {
  // Payload is closed before the feature elements are appended, so they sit beside it inside
  // AuthRequest and are still read. Unknown attributes such as SessionID and Unknown are skipped.
  const std::string head =
      "<PMMsg><AuthRequest><Header PayloadSize=\"404\"/><Payload UsingServerVideoDim=\"TRUE\""
      " SessionID=\"1\" Unknown=\"x\"/>";
  Broker_MSG_Auth m;
  ASSERT_TRUE(
      Decode(head + "<FeatureOptions Default=\"True\" Options=\"5\"/></AuthRequest></PMMsg>", &m));
  // PayloadSize from a Header element sets the message header's length.
  EXPECT_EQ(404, m.Header.GetLength());
  // "TRUE" and "True" both read as 1, and "no" reads as 0.
  EXPECT_EQ(1, m.Payload.AuthRequest.UsingServerVideoDim);
  EXPECT_EQ(1, m.Payload.AuthRequest.FeatureOptionsDefault);
  EXPECT_EQ(0u, m.Payload.AuthRequest.FeatureOptions);  // only the first attribute counts

  ASSERT_TRUE(Decode(head + "<FeatureOptions Default=\"no\"/></AuthRequest></PMMsg>", &m));
  EXPECT_EQ(0, m.Payload.AuthRequest.FeatureOptionsDefault);
  // Unknown elements, nested ones included, are skipped without failing the decode.
  ASSERT_TRUE(Decode(head + "<FeatureOptions Options=\"5\"/><FeatureRequirements Other=\"1\""
                            " Requirements=\"2\"/><DefaultFeature FeatureFlag=\"4\"/>"
                            "<Extra Anything=\"1\"><Deeper/></Extra></AuthRequest></PMMsg>",
                     &m));
  EXPECT_EQ(5u, m.Payload.AuthRequest.FeatureOptions);
  EXPECT_EQ(0u, m.Payload.AuthRequest.FeatureRequirements);  // not the first attribute
  EXPECT_EQ(4u, m.Payload.AuthRequest.DefaultFeature);
}

TEST(XMLAuthMsgTranslator, NumbersAreReadIntoTheirFieldsWidth) {
  // Each text is read wider than the field and cut to the field's low bits. 2147483648 keeps
  // 0x80000000 in 32 bits but has zero low 16 and 8 bits. 4294967296 is 2^32, so all three fields
  // get 0. -1 wraps to all ones. A value too big even for the wide read saturates to all ones, so
  // every field reads its maximum.
  struct Case {
    const char* text;
    uint32_t options;  // 32-bit field
    uint16_t device;   // 16-bit field
    uint8_t accept;    // 8-bit field
  } cases[] = {
      {"0", 0, 0, 0},
      {"4294967295", 0xffffffffu, 0xffff, 0xff},  // unsigned values as they were written
      {"2147483648", 0x80000000u, 0, 0},
      {"-1", 0xffffffffu, 0xffff, 0xff},
      {"65536", 65536, 0, 0},
      {"  \t+12abc", 12, 12, 12},  // white space, sign, digits up to the first other character
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"-", 0, 0, 0},
      {"4294967296", 0, 0, 0},
      {"99999999999999999999999", 0xffffffffu, 0xffff, 0xff},  // saturated, then the low bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string doc = std::string("<PMMsg><AuthResponse><Payload Accept=\"") + c.text +
                            "\" DeviceID=\"" + c.text + "\"/><FeatureOptions Options=\"" + c.text +
                            "\"/></AuthResponse></PMMsg>";
    Broker_MSG_Auth m;
    ASSERT_TRUE(Decode(doc, &m));
    EXPECT_EQ(c.options, m.Payload.AuthResponse.FeatureOptions);
    EXPECT_EQ(c.device, m.Payload.AuthResponse.DeviceID);
    EXPECT_EQ(c.accept, m.Payload.AuthResponse.Accept);
  }
}

TEST(XMLAuthMsgTranslator, OverlongTextsAreCutAndTerminated) {
  // Each field keeps one byte for its terminator: 59 of UserName's and Password's 60 bytes, and
  // 127 of PeerName's and PBCName's 128. 58 u's plus the two-byte character need 60 bytes, so the
  // character is dropped whole. 125 n's plus it make 127 and fit, and only the x is cut.
  struct Case {
    const char* attr;
    std::string value;
    std::string kept;
  } cases[] = {
      {"UserName", std::string(100, 'u'), std::string(59, 'u')},
      {"Password", std::string(60, 'p'), std::string(59, 'p')},
      {"PeerName", std::string(500, 'n'), std::string(127, 'n')},
      {"PBCName", std::string(128, 'c'), std::string(127, 'c')},
      {"UserName", std::string(59, 'u'), std::string(59, 'u')},
      // A two-byte character that would straddle the end is left out whole.
      {"UserName", std::string(58, 'u') + "\xC3\xA9" + "x", std::string(58, 'u')},
      {"PeerName", std::string(125, 'n') + "\xC3\xA9" + "x", std::string(125, 'n') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " of " + std::to_string(c.value.size()));
    Broker_MSG_Auth m;
    ASSERT_TRUE(Decode(std::string("<PMMsg><AuthRequest><Payload ") + c.attr + "=\"" + c.value +
                           "\" DeviceID=\"9\"/></AuthRequest></PMMsg>",
                       &m));
    const auto& r = m.Payload.AuthRequest;
    const std::string name = c.attr;
    const char* field = name == "UserName"   ? r.UserName
                        : name == "Password" ? r.Password
                        : name == "PeerName" ? r.PeerName
                                             : r.PBCName;
    EXPECT_EQ(c.kept, field);
    EXPECT_EQ(9, r.DeviceID);  // nothing written past the field
  }
}

TEST(XMLAuthMsgTranslator, BrokenOrEmptyDocumentsFail) {
  // A good document decodes first, so each failure below comes from its document and not from
  // Decode or |m|.
  const std::string good = "<PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthResponse></PMMsg>";
  Broker_MSG_Auth m;
  ASSERT_TRUE(Decode(good, &m));
  // A DOCTYPE, a second root, a mismatched end tag, a Payload outside AuthResponse or AuthRequest,
  // an answer nested in a request, and a root with no Payload all fail.
  const char* docs[] = {
      "",
      "not xml",
      "<PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthResponse>",  // not closed
      "<PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthRequest></PMMsg>",
      "<PMMsg/>",  // nothing decoded
      "<PMMsg version=\"1.0\"></PMMsg>",
      "<PMMsg><AuthResponse/></PMMsg>",  // no Payload
      "<PMMsg><AuthResponse><Other/></AuthResponse></PMMsg>",
      "<Payload Accept=\"0\"/>",  // outside AuthResponse
      "<PMMsg><Payload Accept=\"0\"/></PMMsg>",
      "<PMMsg><AuthRequest><AuthResponse><Payload/></AuthResponse></AuthRequest></PMMsg>",
      "<!DOCTYPE PMMsg><PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthResponse></PMMsg>",
      "<PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthResponse></PMMsg><PMMsg/>",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(Decode(doc, &m));
  }
  XMLAuthMsgTranslator tr;
  // A null buffer and a negative length are both refused.
  EXPECT_FALSE(tr.ToBrokerMsg(1, m, nullptr, 10));
  EXPECT_FALSE(tr.ToBrokerMsg(1, m, good.data(), -1));
}

TEST(XMLAuthMsgTranslator, FailureKeepsWhatWasReadBefore) {
  Broker_MSG_Auth m;
  // The document breaks inside AcceptorToken. What was read before the break stays in |m|, while
  // the token keeps Decode's zero.
  EXPECT_FALSE(Decode(
      "<PMMsg><AuthResponse><Payload Accept=\"5\" DeviceID=\"6\"/><FeatureOptions Options=\"7\"/>"
      "<AcceptorToken Token=\"8\"",
      &m));
  EXPECT_EQ(5, m.Payload.AuthResponse.Accept);
  EXPECT_EQ(6, m.Payload.AuthResponse.DeviceID);
  EXPECT_EQ(7u, m.Payload.AuthResponse.FeatureOptions);
  EXPECT_EQ(0, m.Payload.AuthResponse.AcceptorToken);
}

TEST(XMLAuthMsgTranslator, OneDocumentPerTranslator) {
  XMLAuthMsgTranslator tr;
  // Before any decode, version() gives 1.0, the version the encoder writes.
  EXPECT_EQ("1.0", tr.version());
  const std::string doc =
      "<PMMsg version=\"3.2\"><AuthResponse><Payload Accept=\"4\"/></AuthResponse></PMMsg>";
  Broker_MSG_Auth m;
  m.Clear();
  ASSERT_TRUE(tr.ToBrokerMsg(1, m, doc.data(), static_cast<int>(doc.size())));
  // After a decode, version() reports the document's own version.
  EXPECT_EQ("3.2", tr.version());
  EXPECT_EQ(4, m.Payload.AuthResponse.Accept);
  Broker_MSG_Auth again;
  again.Clear();
  // A second document on the same translator is refused and leaves the message as it was, so
  // Decode builds a new translator for every document.
  EXPECT_FALSE(tr.ToBrokerMsg(1, again, doc.data(), static_cast<int>(doc.size())));
  EXPECT_EQ(0, again.Payload.AuthResponse.Accept);
}

// ---- Interop with python3's xml.etree.

// Prints every element of the document in document order: its tag and its attributes in order.
const char kJudgeScript[] = R"PY(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
assert not data.startswith(b'<?xml') and b'\0' not in data
for e in ET.fromstring(data).iter():
    assert not (e.text or '').strip()
    print(' '.join([e.tag] + ['%s=%s' % kv for kv in e.attrib.items()]))
)PY";

TEST(XMLAuthMsgTranslator, PythonReadsOurDocuments) {
  // Without python3 the test is skipped rather than failed.
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  struct Case {
    std::string doc;
    std::string expected;
  } cases[] = {
      {EncodeText(AUTH_TRANSLATE_REQUEST, authtest::Request()),
       "PMMsg version=1.0\nAuthRequest\n"
       "Payload UserName=alice Password=5f933566e6a228758725650790720349 RequestFeature=1"
       " DeviceID=4660 PeerName=Brannock UsingServerVideoDim=false VideoWidth=1920"
       " VideoHeight=1080 PBCName=PBC_ConferenceService\n"
       "FeatureOptions Options=66051\nFeatureRequirements Requirements=50331649\n"
       "DefaultFeature FeatureFlag=128\n"},
      {EncodeText(AUTH_TRANSLATE_RESPONSE, authtest::Response(), ChannelInfo("7000", "7001")),
       "PMMsg version=1.0\nAuthResponse\n"
       "Payload Accept=0 DeviceID=48879 VideoWidth=1920 VideoHeight=1080 AdminExist=1"
       " BackChannelFlags=3\n"
       "FeatureOptions Options=287454020\nFeatureRequirements Requirements=16777216\n"
       "AcceptorToken Token=-2\nChannelInfo VideoPort=7000 AudioPort=7001\n"},
  };
  // Each line of the script's output holds one element's tag and its attributes in document order.
  // The script also asserts on an XML declaration, a NUL byte or any element text.
  for (const Case& c : cases) {
    pmtest::TempFile doc(c.doc);
    ASSERT_TRUE(doc.ok());
    std::string out;
    // On failure, whatever |out| holds is printed.
    ASSERT_TRUE(pmtest::RunPython3(python, kJudgeScript, doc.path(), &out)) << out;
    EXPECT_EQ(c.expected, out);
  }
}

// Writes a request or an answer with ElementTree, as a peer of another make would.
const char kBuildScript[] = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.Element('PMMsg', version='1.0')
if sys.argv[1] == 'request':
    p = ET.SubElement(ET.SubElement(root, 'AuthRequest'), 'Payload', UserName='bob & co',
                      Password='0' * 32, RequestFeature='4', DeviceID='65535',
                      PeerName='caf\u00e9 "tx"', UsingServerVideoDim='false',
                      VideoWidth='1280', VideoHeight='720', PBCName='PBC_MultiMode')
    ET.SubElement(p, 'FeatureOptions', Options=str(2**32 - 1))
    ET.SubElement(p, 'FeatureRequirements', Requirements=str(0x2000000))
    ET.SubElement(p, 'DefaultFeature', FeatureFlag='1')
else:
    p = ET.SubElement(ET.SubElement(root, 'AuthResponse'), 'Payload', Accept='6',
                      DeviceID='513', VideoWidth='3840', VideoHeight='2160', AdminExist='0',
                      BackChannelFlags='255')
    ET.SubElement(p, 'FeatureOptions', Options='3')
    ET.SubElement(p, 'AcceptorToken', Token=str(-2**31))
    ET.SubElement(p, 'ChannelInfo', VideoPort='6620', AudioPort='6621')
sys.stdout.buffer.write(ET.tostring(root, encoding='utf-8', xml_declaration=False))
)PY";

TEST(XMLAuthMsgTranslator, PythonBuiltDocumentsDecode) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  std::string doc;
  // ElementTree escapes the & and the quotes, writes é as UTF-8 and adds no XML declaration.
  ASSERT_TRUE(pmtest::RunPython3(python, kBuildScript, "request", &doc)) << doc;
  Broker_MSG_Auth m;
  ASSERT_TRUE(Decode(doc, &m)) << doc;
  const auto& q = m.Payload.AuthRequest;
  EXPECT_EQ(PMMSG_TYPE_AUTH_REQUEST, m.Header.GetType());
  EXPECT_STREQ("bob & co", q.UserName);
  EXPECT_EQ(std::string(32, '0'), q.Password);
  EXPECT_EQ(4u, q.RequestFeature);
  EXPECT_EQ(0xffff, q.DeviceID);
  // The é arrives as its two UTF-8 bytes and is kept that way in PeerName.
  EXPECT_STREQ("caf\xC3\xA9 \"tx\"", q.PeerName);
  EXPECT_EQ(0, q.UsingServerVideoDim);
  EXPECT_EQ(1280, q.VideoWidth);
  EXPECT_EQ(720, q.VideoHeight);
  EXPECT_STREQ("PBC_MultiMode", q.PBCName);
  // 2^32 - 1 fills the 32-bit field.
  EXPECT_EQ(0xffffffffu, q.FeatureOptions);
  EXPECT_EQ(0, q.FeatureOptionsDefault);
  EXPECT_EQ(0x2000000u, q.FeatureRequirements);
  EXPECT_EQ(1u, q.DefaultFeature);

  // Emptied so that |doc| holds only the answer run's output, whether or not RunPython3 appends.
  doc.clear();
  ASSERT_TRUE(pmtest::RunPython3(python, kBuildScript, "response", &doc)) << doc;
  // Decode clears |m|, so nothing from the request carries over into the answer.
  ASSERT_TRUE(Decode(doc, &m)) << doc;
  const auto& a = m.Payload.AuthResponse;
  EXPECT_EQ(PMMSG_TYPE_AUTH_RESPONSE, m.Header.GetType());
  EXPECT_EQ(6, a.Accept);
  EXPECT_EQ(513, a.DeviceID);
  EXPECT_EQ(3840, a.VideoWidth());
  EXPECT_EQ(2160, a.VideoHeight());
  EXPECT_EQ(0, a.AdminExist);
  EXPECT_EQ(255, a.BackChannelFlags);
  EXPECT_EQ(3u, a.FeatureOptions);
  // -2^31 from the script decodes to INT32_MIN, the lowest value of the signed token.
  EXPECT_EQ(INT32_MIN, a.AcceptorToken);
  EXPECT_EQ(6620u, a.VideoPort);
  EXPECT_EQ(6621u, a.AudioPort);
}

}  // namespace xml_auth_msg_translator_test
