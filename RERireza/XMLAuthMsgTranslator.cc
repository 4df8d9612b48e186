/*
 * Translates broker authentication messages to and from XML text. FromBrokerMsg builds a PMMsg
 * tree with an AuthRequest or AuthResponse element and its Payload, and returns the serialized
 * text in a malloc'd block. ToBrokerMsg feeds text to the parser. The parser's start and end
 * callbacks then fill the caller's message through message_, and state_ records where in the
 * document they are. Decoding happens once per translator, and it succeeds only when the parse
 * succeeds and the last closed request or response held a Payload element.
 */
#include "RERireza/XMLAuthMsgTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/xmlelement.h"

namespace {

typedef Broker_MSG_Auth::PayloadType::AuthRequestType Request;
typedef Broker_MSG_Auth::PayloadType::AuthResponseType Response;

// Decoding states: where in the document the decoder is.
enum { STATE_OUTSIDE = 0, STATE_IN_PMMSG = 1, STATE_IN_REQUEST = 2, STATE_IN_RESPONSE = 3 };

// Lowers ASCII letters only and leaves other bytes as they are, so names match without regard to
// case.
std::string Lower(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  return s;
}

// Element and attribute names are resolved by the parse context and then lowered, so "PMMsg" and
// "pmmsg" compare equal.
std::string LowerName(buzz::XmlParseContext* pctx, const char* name, bool is_attr) {
  return Lower(pctx->ResolveQName(name, is_attr).Merged().c_str());
}

// Decimal text with leading white space and an optional sign, read up to the first character
// that is not a digit; no digits read as 0. The value saturates at the 64-bit limits; fields
// keep its low bits, so an unsigned 32-bit field reads back every value it was written with.
int64_t ReadNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + 1;  // the magnitude of INT64_MIN
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Stops at the limit instead of overflowing: magnitude*10+digit is taken only while it stays
    // at or below limit, and once the limit is reached it stays there.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  // Only a negative number may reach the full limit; for example, "-9223372036854775808" gives
  // INT64_MIN, while the same digits without the sign give INT64_MAX.
  if (negative)
    return magnitude >= limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return magnitude >= limit ? INT64_MAX : static_cast<int64_t>(magnitude);
}

// Keeps the low 32 bits: "-1" gives 0xFFFFFFFF, and "4294967296" gives 0.
uint32_t U32(const char* text) {
  return static_cast<uint32_t>(static_cast<uint64_t>(ReadNumber(text)));
}

// Keeps the low 16 bits, so "70000" reads as 4464.
uint16_t U16(const char* text) {
  return static_cast<uint16_t>(U32(text));
}

uint8_t U8(const char* text) {
  return static_cast<uint8_t>(U32(text));
}

template <size_t N>
void SetText(char (&field)[N], const char* value) {
  Broker_MSG_Auth::CopyText(field, N, value, std::strlen(value));
}

template <size_t N>
std::string GetText(const char (&field)[N]) {
  return std::string(field, Broker_MSG_Auth::TextLength(field, N));
}

// The value of the element's first attribute when that is |name| (lower case), else null.
const char* FirstAttr(buzz::XmlParseContext* pctx, const char** atts, const char* name) {
  // Only the first attribute is examined, so a matching name in second place is not found and the
  // call returns null.
  if (!atts || !atts[0] || LowerName(pctx, atts[0], true) != name)
    return nullptr;
  return atts[1];
}

// Calls |handle| with each attribute's name (lower case) and value, in document order.
template <typename Handle>
void EachAttr(buzz::XmlParseContext* pctx, const char** atts, Handle handle) {
  // atts holds name and value pairs, and a null name ends the list.
  for (const char** a = atts; a && a[0]; a += 2)
    handle(LowerName(pctx, a[0], true), a[1]);
}

buzz::XmlElement* Child(buzz::XmlElement* parent, const char* name) {
  buzz::XmlElement* child = new buzz::XmlElement(buzz::QName(name));
  parent->AddElement(child);
  return child;
}

void Set(buzz::XmlElement* element, const char* name, const std::string& value) {
  element->SetAttr(buzz::QName(name), value);
}

// VideoWidth and VideoHeight are written only when the server's dimensions are not used. PBCName
// is written only when it is not empty, and FeatureRequirements and DefaultFeature only when they
// are nonzero. FeatureOptions is always written, carrying either Default="true" or the Options
// number.
void BuildRequest(const Request& r, buzz::XmlElement* payload) {
  Set(payload, "UserName", GetText(r.UserName));
  Set(payload, "Password", GetText(r.Password));
  Set(payload, "RequestFeature", ConvertToString(r.RequestFeature));
  Set(payload, "DeviceID", ConvertToString(r.DeviceID));
  Set(payload, "PeerName", GetText(r.PeerName));
  Set(payload, "UsingServerVideoDim", r.UsingServerVideoDim ? "true" : "false");
  if (!r.UsingServerVideoDim) {
    Set(payload, "VideoWidth", ConvertToString(r.VideoWidth));
    Set(payload, "VideoHeight", ConvertToString(r.VideoHeight));
  }
  const std::string pbc_name = GetText(r.PBCName);
  if (!pbc_name.empty())
    Set(payload, "PBCName", pbc_name);
  buzz::XmlElement* options = Child(payload, "FeatureOptions");
  if (r.FeatureOptionsDefault)
    Set(options, "Default", "true");
  else
    Set(options, "Options", ConvertToString(r.FeatureOptions));
  if (r.FeatureRequirements)
    Set(Child(payload, "FeatureRequirements"), "Requirements",
        ConvertToString(r.FeatureRequirements));
  if (r.DefaultFeature)
    Set(Child(payload, "DefaultFeature"), "FeatureFlag", ConvertToString(r.DefaultFeature));
}

// Every field is written unconditionally except FeatureRequirements and extra. When extra is
// given, it becomes the payload's last child.
void BuildResponse(const Response& r, buzz::XmlElement* payload, buzz::XmlElement* extra) {
  Set(payload, "Accept", ConvertToString(static_cast<uint32_t>(r.Accept)));
  Set(payload, "DeviceID", ConvertToString(r.DeviceID));
  Set(payload, "VideoWidth", ConvertToString(r.VideoWidth()));
  Set(payload, "VideoHeight", ConvertToString(r.VideoHeight()));
  Set(payload, "AdminExist", ConvertToString(static_cast<uint32_t>(r.AdminExist)));
  Set(payload, "BackChannelFlags", ConvertToString(static_cast<uint32_t>(r.BackChannelFlags)));
  Set(Child(payload, "FeatureOptions"), "Options", ConvertToString(r.FeatureOptions));
  if (r.FeatureRequirements)
    Set(Child(payload, "FeatureRequirements"), "Requirements",
        ConvertToString(r.FeatureRequirements));
  Set(Child(payload, "AcceptorToken"), "Token", ConvertToString(r.AcceptorToken));
  if (extra)
    payload->AddElement(extra);
}

}  // namespace

// version_ holds "1.0" until the first attribute of a PMMsg element replaces it.
XMLAuthMsgTranslator::XMLAuthMsgTranslator()
    : parse_handler_(this),
      parser_(&parse_handler_),
      message_(nullptr),
      state_(STATE_OUTSIDE),
      version_("1.0"),
      used_(false),
      payload_seen_(false),
      completed_(false) {}

XMLAuthMsgTranslator::~XMLAuthMsgTranslator() {}

int XMLAuthMsgTranslator::FromBrokerMsg(int type,
                                        Broker_MSG_Auth& message,
                                        unsigned char** output,
                                        buzz::XmlElement* extra) {
  // Takes extra at once, so it is deleted on the early returns and for every type except a
  // response, which hands it over to the tree.
  std::unique_ptr<buzz::XmlElement> owned_extra(extra);
  if (!output)
    return 0;
  *output = nullptr;
  buzz::XmlElement root(buzz::QName("PMMsg"));
  Set(&root, "version", "1.0");
  // Any other type yields a bare PMMsg that carries only its version attribute.
  if (type == AUTH_TRANSLATE_REQUEST) {
    BuildRequest(message.Payload.AuthRequest, Child(Child(&root, "AuthRequest"), "Payload"));
  } else if (type == AUTH_TRANSLATE_RESPONSE) {
    BuildResponse(message.Payload.AuthResponse, Child(Child(&root, "AuthResponse"), "Payload"),
                  owned_extra.release());
  }
  const std::string text = root.Str();
  // The block holds exactly the text's bytes with no terminating null. The caller must free it,
  // and on failure the call returns 0 with *output null.
  unsigned char* block = static_cast<unsigned char*>(std::malloc(text.size()));
  if (!block)
    return 0;
  std::memcpy(block, text.data(), text.size());
  *output = block;
  return static_cast<int>(text.size());
}

int XMLAuthMsgTranslator::ToBrokerMsg(int /*type*/,
                                      Broker_MSG_Auth& message,
                                      const char* data,
                                      int length) {
  // Gives false on every call after the first, even when that first parse failed.
  if (used_ || !data || length <= 0)
    return false;
  used_ = true;
  // The callbacks write into the caller's message only during this parse. Fields without a
  // matching attribute keep the values they had before, so the caller must set them first.
  message_ = &message;
  const bool parsed = parser_.Parse(data, static_cast<size_t>(length), true);
  message_ = nullptr;
  // type is ignored, because the element names decide between request and response.
  return parsed && completed_;
}

void XMLAuthMsgTranslator::IncomingStartElement(buzz::XmlParseContext* pctx,
                                                const char* name,
                                                const char** atts) {
  const std::string element = LowerName(pctx, name, false);
  // A PMMsg element is accepted at any depth, and it resets the state to in-message.
  if (element == "pmmsg") {
    if (const char* version = FirstAttr(pctx, atts, "version"))
      version_ = version;
    state_ = STATE_IN_PMMSG;
  } else if (element == "authrequest" || element == "authresponse") {
    // AuthRequest or AuthResponse must sit directly in message state; a second one nested inside
    // the first raises a syntax error.
    if (state_ != STATE_IN_PMMSG) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    state_ = element == "authrequest" ? STATE_IN_REQUEST : STATE_IN_RESPONSE;
    payload_seen_ = false;
  } else if (state_ != STATE_IN_REQUEST && state_ != STATE_IN_RESPONSE) {
    pctx->RaiseError(XML_ERROR_SYNTAX);
  } else if (element == "header") {
    if (const char* size = FirstAttr(pctx, atts, "payloadsize"))
      message_->Header.SetLength(U16(size));
  } else if (state_ == STATE_IN_REQUEST) {
    RequestElement(pctx, element, atts);
  } else {
    ResponseElement(pctx, element, atts);
  }
}

void XMLAuthMsgTranslator::IncomingEndElement(buzz::XmlParseContext* pctx, const char* name) {
  const std::string element = LowerName(pctx, name, false);
  if (element == "pmmsg") {
    state_ = STATE_OUTSIDE;
  } else if (element == "authrequest" || element == "authresponse") {
    state_ = STATE_IN_PMMSG;
    message_->Header.SetType(element == "authrequest" ? PMMSG_TYPE_AUTH_REQUEST
                                                      : PMMSG_TYPE_AUTH_RESPONSE);
    // payload_seen_ is reset at each start, so the last request or response closed decides whether
    // decoding is complete.
    completed_ = payload_seen_;
  }
}

void XMLAuthMsgTranslator::IncomingCharacterData(buzz::XmlParseContext*, const char*, int) {
  // No element carries text.
}

void XMLAuthMsgTranslator::IncomingError(buzz::XmlParseContext*, XML_Error) {
  // The caller sees the failure as the false result of ToBrokerMsg.
}

void XMLAuthMsgTranslator::RequestElement(buzz::XmlParseContext* pctx,
                                          const std::string& element,
                                          const char** atts) {
  Request& r = message_->Payload.AuthRequest;
  const char* value = nullptr;
  if (element == "payload") {
    payload_seen_ = true;
    // Unknown attributes are ignored, and for a repeated attribute the last value wins. Any
    // usingservervideodim value other than "true", in any case, gives 0.
    EachAttr(pctx, atts, [&r](const std::string& attr, const char* v) {
      if (attr == "username")
        SetText(r.UserName, v);
      else if (attr == "password")
        SetText(r.Password, v);
      else if (attr == "peername")
        SetText(r.PeerName, v);
      else if (attr == "pbcname")
        SetText(r.PBCName, v);
      else if (attr == "requestfeature")
        r.RequestFeature = U32(v);
      else if (attr == "deviceid")
        r.DeviceID = U16(v);
      else if (attr == "videowidth")
        r.VideoWidth = U16(v);
      else if (attr == "videoheight")
        r.VideoHeight = U16(v);
      else if (attr == "usingservervideodim")
        r.UsingServerVideoDim = Lower(v) == "true" ? 1 : 0;
    });
  } else if (element == "featureoptions") {
    // When Default is the first attribute, Options is not read; Default="false" clears the flag
    // but leaves FeatureOptions as it was.
    if ((value = FirstAttr(pctx, atts, "default"))) {
      r.FeatureOptionsDefault = Lower(value) == "true" ? 1 : 0;
      if (r.FeatureOptionsDefault)
        r.FeatureOptions = 0;
    } else if ((value = FirstAttr(pctx, atts, "options"))) {
      r.FeatureOptions = U32(value);
      r.FeatureOptionsDefault = 0;
    }
  } else if (element == "featurerequirements") {
    if ((value = FirstAttr(pctx, atts, "requirements")))
      r.FeatureRequirements = U32(value);
  } else if (element == "defaultfeature") {
    if ((value = FirstAttr(pctx, atts, "featureflag")))
      r.DefaultFeature = U32(value);
  }
}

void XMLAuthMsgTranslator::ResponseElement(buzz::XmlParseContext* pctx,
                                           const std::string& element,
                                           const char** atts) {
  Response& r = message_->Payload.AuthResponse;
  const char* value = nullptr;
  if (element == "payload") {
    payload_seen_ = true;
    // Width and height are ORed into a single word, width in the high half and height in the low
    // half; for example, 640 and 480 give 0x028001E0 when the word starts at 0. The bits are never
    // cleared, and a width above 65535 loses its high bits in the shift.
    EachAttr(pctx, atts, [&r](const std::string& attr, const char* v) {
      if (attr == "accept")
        r.Accept = U8(v);
      else if (attr == "deviceid")
        r.DeviceID = U16(v);
      else if (attr == "adminexist")
        r.AdminExist = U8(v);
      else if (attr == "backchannelflags")
        r.BackChannelFlags = U8(v);
      else if (attr == "videowidth")
        r.VideoWidthHeight |= U32(v) << 16;
      else if (attr == "videoheight")
        r.VideoWidthHeight |= U32(v) & 0xffff;
      // "sessionid" and "responsefeature" are known and carry nothing this side uses.
    });
  } else if (element == "channelinfo") {
    // Ports keep the low 32 bits of their decimal text, and other attributes of ChannelInfo are
    // ignored.
    EachAttr(pctx, atts, [&r](const std::string& attr, const char* v) {
      if (attr == "videoport")
        r.VideoPort = U32(v);
      else if (attr == "audioport")
        r.AudioPort = U32(v);
    });
  } else if (element == "featureoptions") {
    if ((value = FirstAttr(pctx, atts, "options")))
      r.FeatureOptions = U32(value);
  } else if (element == "featurerequirements") {
    if ((value = FirstAttr(pctx, atts, "requirements")))
      r.FeatureRequirements = U32(value);
  } else if (element == "acceptortoken") {
    // Reinterpreting the low 32 bits gives back negative tokens: "-5" reads as 0xFFFFFFFB, which
    // becomes -5.
    if ((value = FirstAttr(pctx, atts, "token")))
      r.AcceptorToken = static_cast<int32_t>(U32(value));
  }
}
