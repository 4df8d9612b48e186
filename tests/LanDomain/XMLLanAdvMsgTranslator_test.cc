// The probe's XML challenge and response: documents written from the format's definition, judged
// and written by python3's xml.etree, and what the reader makes of peers' documents, odd and
// broken ones included.
#include "LanDomain/XMLLanAdvMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/LanAdvQuery.h"
#include "tests/LanDomain/LanAdvTestSupport.h"
#include "tests/support/python3.h"

namespace xml_lan_adv_msg_translator_test {

using lanadvtest::AnswerInfo;
using lanadvtest::Bytes;
using lanadvtest::Range;

// A challenge as the writer produces it for host "Brannock\n", empty user and password and device
// id 6; the host's trailing newline is not written.
const char kChallengeDoc[] =
    "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"Brannock\" UserName=\"\""
    " Password=\"\" DeviceID=\"1536\"/></LanAdvChallenge></PMMsg>";

// The response written from lanadvtest::AnswerInfo(); the reading tests also use it as a peer's
// document.
const char kResponseDoc[] =
    "<PMMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1536\" Version_Major=\"5\""
    " Version_Minor=\"1\" SupportFeatures=\"6151\" PeerName=\"Brannock-6\""
    " DisplayVersionNumber=\"1.0.7\" PeerUID=\"EBESExQVFhcYGRobHB0eHw==\""
    " MACAddress=\"AhEiM0RVAAAAAAAAAAAAAA==\" Attribute=\"3\"/></LanAdvResponse></PMMsg>";

// Writes |m| as |variant| and returns the text. The translator hands back a block that this frees
// with std::free, and its returned length, not a terminator, bounds the text.
std::string Write(int variant, LanAdv_Message& m) {
  XMLLanAdvMsgTranslator tr;
  unsigned char* out = nullptr;
  const int len = tr.FromLanAdvMsg(variant, m, &out, nullptr);
  EXPECT_NE(nullptr, out);
  const std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  std::free(out);
  return text;
}

// Builds the challenge through LanAdvQuery, as the probe does, so the test checks query
// composition and XML writing together.
std::string ChallengeDoc(const std::string& host,
                         const std::string& user,
                         const std::string& password,
                         uint32_t id) {
  LanAdv_Message m;
  LanAdvQuery::ComposeChallenge(lanadvtest::QueryInfo(host, user, password, id), &m);
  return Write(LANADV_XML_CHALLENGE, m);
}

// Builds the response through LanAdvAnswer::ComposeProbeAnswer, as the answering side does.
std::string ResponseDoc(const LanAdvAnswerInfo& info) {
  LanAdv_Message m;
  LanAdvAnswer::ComposeProbeAnswer(info, &m);
  return Write(LANADV_XML_RESPONSE, m);
}

// Reads |doc| with a fresh translator into a zeroed message.
bool Read(const std::string& doc, LanAdv_Message* m) {
  // Clearing first lets the tests tell a field the reader left alone (zero) from one it wrote.
  m->Clear();
  XMLLanAdvMsgTranslator tr;
  // The variant stays the response one even for challenge documents: the tests below show that
  // reading takes the message kind from the document's element, not from this argument.
  return tr.ToLanAdvMsg(LANADV_XML_RESPONSE, *m, doc.data(), static_cast<int>(doc.size()));
}

// Wraps |payload_attrs| in a well-formed response, so one test can vary only the Payload's
// attributes.
std::string ResponseWith(const std::string& payload_attrs) {
  return "<PMMsg version=\"2.0\"><LanAdvResponse><Payload " + payload_attrs +
         "/></LanAdvResponse></PMMsg>";
}

std::string ChallengeWith(const std::string& payload_attrs) {
  return "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload " + payload_attrs +
         "/></LanAdvChallenge></PMMsg>";
}

// ---- Writing.

TEST(XMLLanAdvMsgTranslatorTest, ChallengeDocument) {
  // Device id 6 is written with its bytes exchanged: "1536". The block holds the text alone.
  EXPECT_EQ(kChallengeDoc, ChallengeDoc("Brannock\n", "", "", 6));
  // "R&D" must come out escaped as "R&amp;D", and 0xFFFF stays 65535 because both of its bytes are
  // equal.
  EXPECT_EQ(
      "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"Brannock\" UserName=\"R&amp;D\""
      " Password=\"5eb65d433a752f20d1da4eb86c784c8a\" DeviceID=\"65535\"/></LanAdvChallenge>"
      "</PMMsg>",
      ChallengeDoc("Brannock", "R&D", "secret", 0xFFFF));
  // 0x1234 with its bytes exchanged is 0x3412, which is 13330 in decimal.
  EXPECT_NE(std::string::npos, ChallengeDoc("b", "", "", 0x1234).find(" DeviceID=\"13330\""));
}

TEST(XMLLanAdvMsgTranslatorTest, ResponseDocument) {
  // The whole document is compared, so attribute order is part of what is checked.
  EXPECT_EQ(kResponseDoc, ResponseDoc(AnswerInfo()));
}

TEST(XMLLanAdvMsgTranslatorTest, OtherVariantsWriteTheBareRoot) {
  LanAdv_Message m;
  LanAdvAnswer::ComposeProbeAnswer(AnswerInfo(), &m);
  // Variants other than the challenge and response ones write only the root element, whatever the
  // message holds.
  for (int variant : {2, -1, 13})
    EXPECT_EQ("<PMMsg version=\"2.0\"/>", Write(variant, m));
}

// Checks that a standard XML parser accepts both written documents and sees the same structure and
// values.
TEST(XMLLanAdvMsgTranslatorTest, Python3ReadsBothDocuments) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  // The '<' in the host name must reach python unchanged after escaping, and the newline must be
  // dropped.
  const std::string challenge = ChallengeDoc("Brann<ck\n", "alice", "secret", 6);
  const std::string response = ResponseDoc(AnswerInfo());
  // Documents go to the script hex-encoded, so quotes, spaces and newlines survive the command
  // line.
  std::string out;
  ASSERT_TRUE(
      pmtest::RunPython3(python,
                         "import base64, sys, xml.etree.ElementTree as ET\n"
                         "for doc in sys.argv[1:]:\n"
                         "  root = ET.fromstring(bytes.fromhex(doc))\n"
                         "  assert root.tag == 'PMMsg' and root.attrib == {'version': '2.0'}\n"
                         "  assert len(root) == 1 and len(root[0]) == 1 and len(root[0][0]) == 0\n"
                         "  p = root[0][0]\n"
                         "  assert p.tag == 'Payload'\n"
                         "  print(root[0].tag, list(p.attrib.items()))\n"
                         "  if 'PeerUID' in p.attrib:\n"
                         "    print(base64.b64decode(p.get('PeerUID')).hex(),"
                         " base64.b64decode(p.get('MACAddress')).hex())\n",
                         lanadvtest::Hex(challenge) + " " + lanadvtest::Hex(response), &out));
  // The last line is python's base64 decoding of PeerUID and MACAddress, which ties the written
  // text to the bytes it stands for.
  EXPECT_EQ(
      "LanAdvChallenge [('PeerName', 'Brann<ck'), ('UserName', 'alice'),"
      " ('Password', '5eb65d433a752f20d1da4eb86c784c8a'), ('DeviceID', '1536')]\n"
      "LanAdvResponse [('DeviceID', '1536'), ('Version_Major', '5'), ('Version_Minor', '1'),"
      " ('SupportFeatures', '6151'), ('PeerName', 'Brannock-6'),"
      " ('DisplayVersionNumber', '1.0.7'), ('PeerUID', 'EBESExQVFhcYGRobHB0eHw=='),"
      " ('MACAddress', 'AhEiM0RVAAAAAAAAAAAAAA=='), ('Attribute', '3')]\n"
      "101112131415161718191a1b1c1d1e1f 02112233445500000000000000000000\n",
      out);
}

// ---- Reading.

TEST(XMLLanAdvMsgTranslatorTest, ResponseReadsIntoTheAnswerOffsets) {
  LanAdv_Message expected;
  LanAdvAnswer::ComposeProbeAnswer(AnswerInfo(), &expected);
  LanAdv_Message m;
  ASSERT_TRUE(Read(kResponseDoc, &m));
  // The type is stored in host order, unlike the device id, which stays byte-exchanged.
  EXPECT_EQ(LANADV_TYPE_RESPONSE, m.GetHost16(0));  // host order
  EXPECT_EQ(0, m.GetHost16(2));                     // no payloadsize
  // "1536" is stored least-significant byte first: read big-endian it is 6 again.
  EXPECT_EQ(6u, m.GetBE16(8));
  // Offsets 4 to 11 (features, device id and flags) must match what ComposeProbeAnswer stores for
  // the same values.
  EXPECT_EQ(Range(expected, 4, 8), Range(m, 4, 8));  // features, device id, flags
  EXPECT_EQ(Range(expected, 12, 64), Range(m, 12, 64));
  EXPECT_EQ(Range(expected, 84, 24), Range(m, 84, 24));  // UID, version, MAC
  EXPECT_EQ(Range(expected, 108, 84), Range(m, 108, 84));
  // Bytes 76 to 83 have no attribute, so they keep the zeros from Clear.
  EXPECT_EQ(Bytes(8, 0), Range(m, 76, 8));  // neither port nor extension length is carried
}

TEST(XMLLanAdvMsgTranslatorTest, ChallengeReadsIntoTheQueryOffsets) {
  LanAdv_Message m;
  // The challenge is read through the same Read helper; its texts land at 8, 68 and 128, 60 bytes
  // apart.
  ASSERT_TRUE(Read(ChallengeDoc("Brannock", "alice", "secret", 6), &m));
  EXPECT_EQ(LANADV_TYPE_CHALLENGE, m.GetHost16(0));
  EXPECT_EQ("Brannock", m.GetText(8, 60, false));
  EXPECT_EQ("alice", m.GetText(68, 60, false));
  EXPECT_EQ("5eb65d433a752f20d1da4eb86c784c8a", m.GetText(128, 60, false));
  EXPECT_EQ(6u, m.GetBE16(188));
}

// The reverse check: a response written by python, with attributes in another order and with
// quotes, '&' and '<' that the writer escaped.
TEST(XMLLanAdvMsgTranslatorTest, Python3WrittenResponse) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  std::string doc;
  ASSERT_TRUE(pmtest::RunPython3(
      python,
      "import base64, sys, xml.etree.ElementTree as ET\n"
      "root = ET.Element('PMMsg', version='2.0')\n"
      "p = ET.SubElement(ET.SubElement(root, 'LanAdvResponse'), 'Payload')\n"
      "p.set('Attribute', '9')\n"
      "p.set('MACAddress', base64.b64encode(bytes.fromhex('a0b1c2d3e4f5') + bytes(10)).decode())\n"
      "p.set('PeerName', 'Rx \"one\" & <two>')\n"
      "p.set('DeviceID', str(0x3412))\n"
      "p.set('Version_Major', '2'); p.set('Version_Minor', '7')\n"
      "p.set('SupportFeatures', str(0x80000001))\n"
      "p.set('PeerUID', base64.b64encode(bytes(range(1, 17))).decode())\n"
      "sys.stdout.write(ET.tostring(root, encoding='unicode'))\n",
      "", &doc));
  LanAdv_Message m;
  ASSERT_TRUE(Read(doc, &m)) << doc;
  // Attribute lands in byte 11 of the message.
  EXPECT_EQ(9, m.Bytes[11]);
  EXPECT_EQ(Bytes({0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}), Range(m, 102, 6));
  EXPECT_EQ("Rx \"one\" & <two>", m.GetText(12, 64, true));
  // Python wrote 0x3412; reading exchanges its bytes just as writing does, so big-endian it reads
  // 0x1234.
  EXPECT_EQ(0x1234u, m.GetBE16(8));
  EXPECT_EQ(2, m.Bytes[100]);
  EXPECT_EQ(7, m.Bytes[101]);
  // SupportFeatures is kept little-endian at offset 4; 0x80000001 checks that the top bit survives
  // the decimal text.
  EXPECT_EQ(0x80000001u, m.GetLE32(4));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), Range(m, 84, 16));
}

// Element and attribute names match in any mix of case; only the values must be exact.
TEST(XMLLanAdvMsgTranslatorTest, NamesReadWithoutRegardToCase) {
  const char* docs[] = {
      "<PMMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1536\" Version_Major=\"5\""
      " PeerName=\"Rx\" Attribute=\"2\"/></LanAdvResponse></PMMsg>",
      "<PMMSG VERSION=\"2.0\"><LANADVRESPONSE><PAYLOAD DEVICEID=\"1536\" VERSION_MAJOR=\"5\""
      " PEERNAME=\"Rx\" ATTRIBUTE=\"2\"/></LANADVRESPONSE></PMMSG>",
      "<pmmsg version=\"2.0\"><lanadvresponse><payload deviceid=\"1536\" version_major=\"5\""
      " peername=\"Rx\" attribute=\"2\"/></lanadvresponse></pmmsg>",
      "<pMmSg Version=\"2.0\"><LanADVResponse><PayLoad DeviceId=\"1536\" Version_MAJOR=\"5\""
      " PeerNAME=\"Rx\" aTTRIBUTE=\"2\"/></LanADVResponse></pMmSg>",
  };
  // Each spelling must give the same fields as the first.
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    LanAdv_Message m;
    ASSERT_TRUE(Read(doc, &m));
    EXPECT_EQ(LANADV_TYPE_RESPONSE, m.GetHost16(0));
    EXPECT_EQ(6u, m.GetBE16(8));
    EXPECT_EQ(5, m.Bytes[100]);
    EXPECT_EQ("Rx", m.GetText(12, 64, true));
    EXPECT_EQ(2, m.Bytes[11]);
  }
}

// Each document must be refused: it is not well formed, its elements are out of place, it lacks a
// Payload under a challenge or response, it carries a DOCTYPE, or it has bytes after the root or
// an invalid byte.
TEST(XMLLanAdvMsgTranslatorTest, MalformedDocumentsAreRefused) {
  const char* docs[] = {
      "",
      "<",
      "not xml",
      "<PMMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1\"/></LanAdvResponse>",
      "<PMMsg><LanAdvResponse><Payload/></LanAdvChallenge></PMMsg>",
      // Out of place.
      "<LanAdvResponse><Payload DeviceID=\"1\"/></LanAdvResponse>",
      "<PMMsg><Payload DeviceID=\"1\"/></PMMsg>",
      "<PMMsg><Other/><LanAdvResponse><Payload/></LanAdvResponse></PMMsg>",
      "<Root><PMMsg><LanAdvResponse><Payload/></LanAdvResponse></PMMsg></Root>",
      "<PMMsg><LanAdvResponse><LanAdvResponse><Payload/></LanAdvResponse></LanAdvResponse>"
      "</PMMsg>",
      // Parses, but holds no challenge or response with its Payload.
      "<PMMsg version=\"2.0\"/>",
      "<PMMsg version=\"2.0\"><LanAdvResponse/></PMMsg>",
      "<PMMsg version=\"2.0\"><LanAdvResponse><Header PayloadSize=\"9\"/></LanAdvResponse>"
      "</PMMsg>",
      // Declarations that could pull in entities, and bytes after the document.
      "<!DOCTYPE PMMsg [<!ENTITY e \"x\">]><PMMsg><LanAdvResponse><Payload PeerName=\"&e;\"/>"
      "</LanAdvResponse></PMMsg>",
      "<PMMsg><LanAdvResponse><Payload/></LanAdvResponse></PMMsg><PMMsg/>",
      "<PMMsg><LanAdvResponse><Payload PeerName=\"\xFF\"/></LanAdvResponse></PMMsg>",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    LanAdv_Message m;
    EXPECT_FALSE(Read(doc, &m));
  }
  // One translator is reused here, so a refused call must not spoil the next read.
  XMLLanAdvMsgTranslator tr;
  LanAdv_Message m;
  m.Clear();
  // A negative length is refused before any parsing.
  EXPECT_FALSE(tr.ToLanAdvMsg(1, m, kResponseDoc, -1));
  // So is a null document, even with a positive length.
  EXPECT_FALSE(tr.ToLanAdvMsg(1, m, nullptr, 5));
  // The translator reads the next document afresh.
  EXPECT_TRUE(tr.ToLanAdvMsg(1, m, kResponseDoc, static_cast<int>(std::strlen(kResponseDoc))));
}

// Text, unknown attributes and unknown elements are skipped; only the Payload directly under the
// response gives fields.
TEST(XMLLanAdvMsgTranslatorTest, UnknownPartsAreIgnored) {
  LanAdv_Message m;
  ASSERT_TRUE(Read(
      "<PMMsg version=\"3.1\" other=\"x\">text<LanAdvResponse>more<Header PayloadSize=\"300\"/>"
      "<Extra DeviceID=\"99\"/><Payload Colour=\"red\" DeviceID=\"1536\"><Inner Attribute=\"7\"/>"
      "</Payload></LanAdvResponse></PMMsg>",
      &m));
  // The Payload's DeviceID is taken, not the one on the Extra element beside it.
  EXPECT_EQ(6u, m.GetBE16(8));
  EXPECT_EQ(0, m.Bytes[11]);       // "Attribute" of an element inside the Payload: ignored
  // The Header's PayloadSize is read even though it is not part of the Payload.
  EXPECT_EQ(300, m.GetHost16(2));  // the payload size, in host order
  // A "version" that is not the first attribute is not taken.
  XMLLanAdvMsgTranslator tr;
  // Before any document is read, the translator reports "2.0".
  EXPECT_EQ("2.0", tr.version());
  const std::string docs[] = {
      "<PMMsg version=\"3.1\"><LanAdvChallenge><Payload/></LanAdvChallenge></PMMsg>",
      "<PMMsg other=\"1\" version=\"4.0\"><LanAdvChallenge><Payload/></LanAdvChallenge></PMMsg>",
  };
  // The same translator reads both documents, so the second read shows whether it keeps the first
  // one's version.
  m.Clear();
  ASSERT_TRUE(tr.ToLanAdvMsg(0, m, docs[0].data(), static_cast<int>(docs[0].size())));
  EXPECT_EQ("3.1", tr.version());
  // Here "version" is the second attribute, so it is not taken and "3.1" from the earlier document
  // stays.
  ASSERT_TRUE(tr.ToLanAdvMsg(0, m, docs[1].data(), static_cast<int>(docs[1].size())));
  EXPECT_EQ("3.1", tr.version());
}

// Values longer or larger than their field are cut to fit rather than refused.
TEST(XMLLanAdvMsgTranslatorTest, EveryValueIsCutToItsField) {
  LanAdv_Message m;
  ASSERT_TRUE(
      Read(ResponseWith("PeerName=\"" + std::string(100, 'n') + "\" DisplayVersionNumber=\"" +
                        std::string(100, 'v') + "\" PeerUID=\"AQIDBA==\" MACAddress=\"" +
                        "AhEiM0RVAAAAAAAAAAAAAA==\" DeviceID=\"70000\""
                        " Version_Major=\"261\" Version_Minor=\" -1\""
                        " SupportFeatures=\"99999999999\" Attribute=\"12abc\""),
           &m));
  // Response texts keep a terminator: 100 characters become 63 in the 64-byte name, and byte 75 is
  // 0.
  EXPECT_EQ(std::string(63, 'n'), m.GetText(12, 64, false));  // terminated within 64
  EXPECT_EQ(0, m.Bytes[75]);
  // The version text gets 47 characters in its 48 bytes, ending at byte 191.
  EXPECT_EQ(std::string(47, 'v'), m.GetText(144, 48, false));
  EXPECT_EQ(0, m.Bytes[191]);
  // A UID that decodes to 4 bytes leaves the rest of its 16 zero; the MAC keeps 6 of 16.
  EXPECT_EQ(Bytes({1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Range(m, 84, 16));
  EXPECT_EQ(Bytes({0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0}), Range(m, 102, 8));
  // 70000 does not fit in 16 bits; 70000 - 65536 leaves 4464, read back little-endian.
  EXPECT_EQ(static_cast<uint16_t>(70000), m.GetLE16(8));
  // 261 is 256 + 5, so the byte keeps 5.
  EXPECT_EQ(5, m.Bytes[100]);     // 261 kept to 8 bits
  EXPECT_EQ(0xFF, m.Bytes[101]);  // -1
  // 99999999999 is larger than 32 bits and keeps only its low 32.
  EXPECT_EQ(static_cast<uint32_t>(99999999999ULL), m.GetLE32(4));
  // "12abc" gives 12: the digits before the first other character count.
  EXPECT_EQ(12, m.Bytes[11]);

  // A challenge's texts fill at most their 60 bytes, without spilling into the next field.
  ASSERT_TRUE(Read(ChallengeWith("PeerName=\"" + std::string(100, 'p') + "\" UserName=\"" +
                                 std::string(100, 'u') + "\" Password=\"" + std::string(100, 'w') +
                                 "\" DeviceID=\"abc\""),
                   &m));
  // Unlike the response texts, a challenge text fills all 60 bytes with no terminator.
  EXPECT_EQ(Bytes(60, 'p'), Range(m, 8, 60));
  EXPECT_EQ(Bytes(60, 'u'), Range(m, 68, 60));
  EXPECT_EQ(Bytes(60, 'w'), Range(m, 128, 60));
  // A DeviceID without leading digits reads as 0.
  EXPECT_EQ(0u, m.GetBE16(188));  // no digits: 0
}

}  // namespace xml_lan_adv_msg_translator_test
