// Feeds a probe body to the XML decoder of the challenge and response, as a prober reads a
// peer's answer and as the answering side reads a challenge, then fills a record from it as a
// prober does. A body that decodes must say what it held (13 or 14) and survive being written
// and read again: after one such normalisation (white space in values, bytes of the other form
// that share a field), writing and reading are each other's inverse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/XMLLanAdvMsgTranslator.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

int VariantOf(const LanAdv_Message& m) {
  return m.GetHost16(LANADV_TYPE) == LANADV_TYPE_CHALLENGE ? LANADV_XML_CHALLENGE
                                                           : LANADV_XML_RESPONSE;
}

std::string Write(LanAdv_Message& m) {
  XMLLanAdvMsgTranslator tr;
  unsigned char* out = nullptr;
  const int len = tr.FromLanAdvMsg(VariantOf(m), m, &out, nullptr);
  Check(out != nullptr && len > 0);
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  std::free(out);
  return text;
}

bool Read(const std::string& text, LanAdv_Message* m) {
  m->Clear();
  XMLLanAdvMsgTranslator tr;
  return tr.ToLanAdvMsg(LANADV_XML_RESPONSE, *m, text.data(), static_cast<int>(text.size()));
}

// True when the bytes that the written form of |m| takes as texts are printable ASCII. A
// document that holds both forms leaves bytes of one (numbers among them) where the other has
// texts, and such bytes are not for a document to carry.
bool PlainTexts(const LanAdv_Message& m) {
  struct Span {
    size_t offset;
    size_t width;
  };
  const Span challenge[] = {{LANADV_QUERY_NAME, 180}};
  const Span response[] = {{LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE},
                           {LANADV_ANSWER_DISPLAY_VERSION, LANADV_ANSWER_DISPLAY_VERSION_SIZE}};
  const bool is_challenge = VariantOf(m) == LANADV_XML_CHALLENGE;
  const Span* spans = is_challenge ? challenge : response;
  const size_t count = is_challenge ? 1 : 2;
  for (size_t s = 0; s < count; ++s) {
    for (size_t i = spans[s].offset; i < spans[s].offset + spans[s].width; ++i) {
      const uint8_t c = m.Bytes[i];
      if (c != 0 && (c < 0x20 || c >= 0x7f))
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1), true);
  (void)quiet;
  // A body is what one packet header can describe.
  if (size > PMPACKET_MAX_BODY)
    return 0;
  const char* text = reinterpret_cast<const char*>(data);
  LanAdv_Message m;
  m.Clear();
  XMLLanAdvMsgTranslator tr;
  const bool ok = tr.ToLanAdvMsg(LANADV_XML_RESPONSE, m, text, static_cast<int>(size));

  BelongingsRecord record;
  const bool found = LanAdvRecordFill::ProbeAnswerFillRecord(PMMSG_TYPE_PROBE_XML_ANSWER, text,
                                                             static_cast<int>(size), record);
  Check(found == (ok && m.GetHost16(LANADV_TYPE) == LANADV_TYPE_RESPONSE));
  if (found) {
    Check(record.PeerName.size() < LANADV_ANSWER_NAME_SIZE);
    Check(record.DisplayVersionNumber.size() < LANADV_ANSWER_DISPLAY_VERSION_SIZE);
    Check(record.PeerUIDLength == LANADV_ANSWER_UID_SIZE);
    Check(record.MACAddressLength == LANADV_ANSWER_MAC_SIZE);
    Check(record.DeviceID <= 0xffff && record.Source == 1);
  }
  if (!ok)
    return 0;
  const uint16_t type = m.GetHost16(LANADV_TYPE);
  Check(type == LANADV_TYPE_CHALLENGE || type == LANADV_TYPE_RESPONSE);

  const std::string first = Write(m);
  LanAdv_Message second_msg;
  if (!Read(first, &second_msg)) {
    Check(!PlainTexts(m));
    return 0;
  }
  Check(second_msg.GetHost16(LANADV_TYPE) == type);
  const std::string second = Write(second_msg);
  LanAdv_Message third_msg;
  Check(Read(second, &third_msg));
  Check(Write(third_msg) == second);
  Check(std::memcmp(second_msg.Bytes, third_msg.Bytes, LANADV_MESSAGE_SIZE) == 0);
  return 0;
}
