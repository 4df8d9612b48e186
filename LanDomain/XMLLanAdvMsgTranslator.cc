/*
 * Translates the LanAdv challenge and response between LanAdv_Message and XML. FromLanAdvMsg
 * builds an element tree from the message fields and serializes it into a malloc block.
 * ToLanAdvMsg runs a parser whose start and end events track, in state_, whether the reader is in
 * PMMsg or in a challenge or response. Elements inside those go to HandleRequest or
 * HandleResponse, which fill the message. message_ points at the target only during ToLanAdvMsg,
 * and completed_ records whether a challenge or response ended with a Payload.
 */
#include "LanDomain/XMLLanAdvMsgTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/base64.h"
#include "base/xmlelement.h"

namespace {

// Where in the document the reader is.
enum {
  STATE_OUTSIDE = 0,
  STATE_IN_PMMSG = 1,
  STATE_IN_CHALLENGE = 2,
  STATE_IN_RESPONSE = 3,
};

const char kVersion[] = "2.0";

std::string LowerName(buzz::XmlParseContext* pctx, const char* name, bool is_attr) {
  // Lowers only ASCII A to Z, so names compare without regard to case; other bytes pass unchanged.
  std::string s = pctx->ResolveQName(name, is_attr).Merged();
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A number as atoi reads it (leading white space, a sign, digits up to the first other
// character; none reads as 0), saturating instead of overflowing; the field keeps the low bits.
uint32_t Number(const char* text) {
  // Worked values: "42" gives 42, "abc" gives 0, and "-1" wraps through uint64_t to 0xFFFFFFFF.
  // Callers cut further, so "70000" stored in a 16-bit word becomes 4464 and "-1" becomes 65535.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text, nullptr, 10)));
}

// The bytes of a Base64 text; characters outside the alphabet are skipped.
std::string Decoded(const char* text) {
  std::string bytes;
  talk_base::Base64::DecodeFromArray(text, std::strlen(text), talk_base::Base64::DO_LAX, &bytes,
                                     nullptr);
  return bytes;
}

std::string Encoded(const LanAdv_Message& m, size_t offset, size_t len) {
  std::string text;
  talk_base::Base64::EncodeFromArray(m.Bytes + offset, len, &text);
  return text;
}

buzz::XmlElement* Child(buzz::XmlElement* parent, const char* name) {
  // The new child joins |parent|'s tree, which frees it along with the root; the caller only
  // borrows the pointer.
  buzz::XmlElement* child = new buzz::XmlElement(buzz::QName(name));
  parent->AddElement(child);
  return child;
}

void Set(buzz::XmlElement* element, const char* name, const std::string& value) {
  element->SetAttr(buzz::QName(name), value);
}

void Set(buzz::XmlElement* element, const char* name, uint32_t value) {
  Set(element, name, std::to_string(value));
}

void WriteChallenge(const LanAdv_Message& m, buzz::XmlElement* payload) {
  Set(payload, "PeerName", m.GetText(LANADV_QUERY_NAME, LANADV_QUERY_NAME_SIZE, false));
  Set(payload, "UserName", m.GetText(LANADV_QUERY_USER, LANADV_QUERY_USER_SIZE, false));
  Set(payload, "Password", m.GetText(LANADV_QUERY_PASSWORD, LANADV_QUERY_PASSWORD_SIZE, false));
  Set(payload, "DeviceID", m.GetLE16(LANADV_QUERY_DEVICE_ID));
}

void WriteResponse(const LanAdv_Message& m, buzz::XmlElement* payload) {
  Set(payload, "DeviceID", m.GetLE16(LANADV_ANSWER_DEVICE_ID));
  Set(payload, "Version_Major", m.GetU8(LANADV_ANSWER_VERSION_MAJOR));
  Set(payload, "Version_Minor", m.GetU8(LANADV_ANSWER_VERSION_MINOR));
  Set(payload, "SupportFeatures", m.GetLE32(LANADV_ANSWER_FEATURES));
  Set(payload, "PeerName", m.GetText(LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE, true));
  Set(payload, "DisplayVersionNumber",
      m.GetText(LANADV_ANSWER_DISPLAY_VERSION, LANADV_ANSWER_DISPLAY_VERSION_SIZE, true));
  Set(payload, "PeerUID", Encoded(m, LANADV_ANSWER_UID, LANADV_ANSWER_UID_SIZE));
  // The peers expect 16 bytes here: the MAC and the zeros that follow it.
  Set(payload, "MACAddress", Encoded(m, LANADV_ANSWER_MAC, 16));
  Set(payload, "Attribute", m.GetU8(LANADV_ANSWER_FLAGS));
}

}  // namespace

XMLLanAdvMsgTranslator::XMLLanAdvMsgTranslator()
    : handler_(this),
      parser_(&handler_),
      state_(STATE_OUTSIDE),
      message_(nullptr),
      version_(kVersion),
      payload_seen_(false),
      completed_(false) {}

XMLLanAdvMsgTranslator::~XMLLanAdvMsgTranslator() {}

int XMLLanAdvMsgTranslator::FromLanAdvMsg(int variant,
                                          LanAdv_Message& message,
                                          unsigned char** out,
                                          buzz::XmlElement* /*extra*/) {
  if (!out)
    return 0;
  *out = nullptr;
  // The root lives on the stack and frees its whole tree on return; only the serialized copy
  // leaves the function.
  buzz::XmlElement root(buzz::QName("PMMsg"));
  Set(&root, "version", kVersion);
  if (variant == LANADV_XML_CHALLENGE)
    WriteChallenge(message, Child(Child(&root, "LanAdvChallenge"), "Payload"));
  else if (variant == LANADV_XML_RESPONSE)
    WriteResponse(message, Child(Child(&root, "LanAdvResponse"), "Payload"));
  const std::string text = root.Str();
  unsigned char* block = static_cast<unsigned char*>(std::malloc(text.size()));
  if (!block)
    return 0;
  std::memcpy(block, text.data(), text.size());
  *out = block;
  return static_cast<int>(text.size());
}

bool XMLLanAdvMsgTranslator::ToLanAdvMsg(int /*variant*/,
                                         LanAdv_Message& message,
                                         const char* data,
                                         int length) {
  // A negative length, or a null |data| with bytes claimed, is refused before any state changes. A
  // null |data| with length 0 parses an empty text, which leaves completed_ false.
  if (length < 0 || (!data && length > 0))
    return false;
  message_ = &message;
  // State is reset on each call, so one translator can read several documents; version_ is not
  // reset and keeps the last PMMsg's value.
  state_ = STATE_OUTSIDE;
  payload_seen_ = false;
  completed_ = false;
  parser_.Reset();
  const bool parsed = parser_.Parse(data ? data : "", static_cast<size_t>(length), true);
  // Cleared once parsing ends, so message_ is set only while the callbacks can run.
  message_ = nullptr;
  // Both are needed: a document that parses but has no Payload, or one that fails after a Payload
  // completed, returns false.
  return parsed && completed_;
}

void XMLLanAdvMsgTranslator::IncomingStartElement(buzz::XmlParseContext* pctx,
                                                  const char* name,
                                                  const char** atts) {
  const std::string element = LowerName(pctx, name, false);
  // Only a first attribute named version is taken; if version comes in any other position,
  // version_ is left as it was.
  if (element == "pmmsg") {
    if (atts && atts[0] && LowerName(pctx, atts[0], true) == "version")
      version_ = atts[1];
    state_ = STATE_IN_PMMSG;
  } else if (element == "lanadvchallenge" || element == "lanadvresponse") {
    // A challenge or response outside PMMsg, or nested inside another, raises a syntax error that
    // stops the parse.
    if (state_ != STATE_IN_PMMSG) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    state_ = element == "lanadvchallenge" ? STATE_IN_CHALLENGE : STATE_IN_RESPONSE;
    // Reset for each challenge or response, so a Payload counts only for the one it is in.
    payload_seen_ = false;
  } else if (state_ == STATE_IN_CHALLENGE) {
    HandleRequest(pctx, element, atts);
  } else if (state_ == STATE_IN_RESPONSE) {
    HandleResponse(pctx, element, atts);
  } else {
    // Any other element outside a challenge or response raises a syntax error; inside one, unknown
    // elements are passed on and ignored there.
    pctx->RaiseError(XML_ERROR_SYNTAX);
  }
}

void XMLLanAdvMsgTranslator::IncomingEndElement(buzz::XmlParseContext* pctx, const char* name) {
  const std::string element = LowerName(pctx, name, false);
  if (element == "pmmsg") {
    // End tags of unknown elements change nothing; the state moves only at the end of PMMsg or of
    // a challenge or response.
    state_ = STATE_OUTSIDE;
  } else if (element == "lanadvchallenge" || element == "lanadvresponse") {
    state_ = STATE_IN_PMMSG;
    // The type word is set at each challenge or response end, even without a Payload. Only
    // completed_ depends on payload_seen_, and once true it stays true for the rest of the
    // document.
    message_->SetHost16(
        LANADV_TYPE, element == "lanadvchallenge" ? LANADV_TYPE_CHALLENGE : LANADV_TYPE_RESPONSE);
    completed_ = completed_ || payload_seen_;
  }
}

void XMLLanAdvMsgTranslator::IncomingCharacterData(buzz::XmlParseContext*, const char*, int) {}

void XMLLanAdvMsgTranslator::IncomingError(buzz::XmlParseContext*, XML_Error) {}

bool XMLLanAdvMsgTranslator::IsPayload(buzz::XmlParseContext* pctx,
                                       const std::string& element,
                                       const char** atts) {
  if (element == "header") {
    // Only a first attribute named payloadsize is read, and its number keeps its low 16 bits, so
    // "65537" stores 1.
    if (atts && atts[0] && LowerName(pctx, atts[0], true) == "payloadsize")
      message_->SetHost16(LANADV_LENGTH, static_cast<uint16_t>(Number(atts[1])));
    return false;
  }
  if (element != "payload")
    return false;
  payload_seen_ = true;
  return true;
}

void XMLLanAdvMsgTranslator::HandleRequest(buzz::XmlParseContext* pctx,
                                           const std::string& element,
                                           const char** atts) {
  if (!IsPayload(pctx, element, atts))
    return;
  LanAdv_Message& m = *message_;
  // Attributes come as name and value pairs ending at a null name. A repeated name overwrites the
  // earlier value, and unknown names are skipped.
  for (const char** a = atts; a && a[0]; a += 2) {
    const std::string attr = LowerName(pctx, a[0], true);
    const char* value = a[1];
    if (attr == "peername")
      m.SetText(LANADV_QUERY_NAME, LANADV_QUERY_NAME_SIZE, value, false);
    else if (attr == "username")
      m.SetText(LANADV_QUERY_USER, LANADV_QUERY_USER_SIZE, value, false);
    else if (attr == "password")
      m.SetText(LANADV_QUERY_PASSWORD, LANADV_QUERY_PASSWORD_SIZE, value, false);
    else if (attr == "deviceid")
      m.SetLE16(LANADV_QUERY_DEVICE_ID, static_cast<uint16_t>(Number(value)));
  }
}

void XMLLanAdvMsgTranslator::HandleResponse(buzz::XmlParseContext* pctx,
                                            const std::string& element,
                                            const char** atts) {
  if (!IsPayload(pctx, element, atts))
    return;
  LanAdv_Message& m = *message_;
  for (const char** a = atts; a && a[0]; a += 2) {
    const std::string attr = LowerName(pctx, a[0], true);
    const char* value = a[1];
    if (attr == "deviceid") {
      m.SetLE16(LANADV_ANSWER_DEVICE_ID, static_cast<uint16_t>(Number(value)));
    } else if (attr == "version_major") {
      m.SetU8(LANADV_ANSWER_VERSION_MAJOR, static_cast<uint8_t>(Number(value)));
    } else if (attr == "version_minor") {
      m.SetU8(LANADV_ANSWER_VERSION_MINOR, static_cast<uint8_t>(Number(value)));
    } else if (attr == "supportfeatures") {
      m.SetLE32(LANADV_ANSWER_FEATURES, Number(value));
    } else if (attr == "peername") {
      m.SetText(LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE, value, true);
    } else if (attr == "displayversionnumber") {
      m.SetText(LANADV_ANSWER_DISPLAY_VERSION, LANADV_ANSWER_DISPLAY_VERSION_SIZE, value, true);
    } else if (attr == "peeruid") {
      // The decoded byte count goes along with the data, so SetBlock gets the real decoded length,
      // not the text's length.
      const std::string uid = Decoded(value);
      m.SetBlock(LANADV_ANSWER_UID, LANADV_ANSWER_UID_SIZE, uid.data(), uid.size());
    } else if (attr == "macaddress") {
      const std::string mac = Decoded(value);
      m.SetBlock(LANADV_ANSWER_MAC, LANADV_ANSWER_MAC_SIZE, mac.data(), mac.size());
    } else if (attr == "attribute") {
      m.SetU8(LANADV_ANSWER_FLAGS, static_cast<uint8_t>(Number(value)));
    }
  }
}
