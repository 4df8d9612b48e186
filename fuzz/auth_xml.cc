// Feeds peer bytes to the XML decoder of the authentication message, as the broker does with the
// body of an authentication request or answer. Whatever the body, every text stays terminated
// within its field. A body that decodes must survive being written and read again: after one
// such normalisation (white space in values, fields the form does not carry), writing and
// reading are each other's inverse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RERireza/PMPacketHeader.h"
#include "RERireza/XMLAuthMsgTranslator.h"

namespace {

typedef Broker_MSG_Auth::PayloadType::AuthRequestType Request;

bool Terminated(const Broker_MSG_Auth& m) {
  const Request& r = m.Payload.AuthRequest;
  return r.UserName[sizeof(r.UserName) - 1] == 0 && r.Password[sizeof(r.Password) - 1] == 0 &&
         r.PeerName[sizeof(r.PeerName) - 1] == 0 && r.PBCName[sizeof(r.PBCName) - 1] == 0;
}

// True when the request's texts hold only printable ASCII; an answer read after a request in the
// same document shares their bytes, and such bytes are not for a document to carry.
bool PlainTexts(const Broker_MSG_Auth& m) {
  const Request& r = m.Payload.AuthRequest;
  for (const char* text : {r.UserName, r.Password, r.PeerName, r.PBCName}) {
    for (const char* p = text; *p; ++p) {
      if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x7f)
        return false;
    }
  }
  return true;
}

// Writes |m| in the form its type field names.
std::string Encode(Broker_MSG_Auth& m) {
  const int type = m.Header.GetType() == PMMSG_TYPE_AUTH_REQUEST ? AUTH_TRANSLATE_REQUEST
                                                                 : AUTH_TRANSLATE_RESPONSE;
  XMLAuthMsgTranslator tr;
  unsigned char* out = nullptr;
  const int len = tr.FromBrokerMsg(type, m, &out, nullptr);
  if (len <= 0 || !out)
    std::abort();
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  std::free(out);
  return text;
}

bool Decode(const std::string& text, Broker_MSG_Auth* m) {
  m->Clear();
  XMLAuthMsgTranslator tr;
  return tr.ToBrokerMsg(AUTH_TRANSLATE_RESPONSE, *m, text.data(), static_cast<int>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A body is what one packet header can describe.
  if (size > PMPACKET_MAX_BODY)
    return 0;
  Broker_MSG_Auth m;
  m.Clear();
  XMLAuthMsgTranslator tr;
  const bool ok = tr.ToBrokerMsg(AUTH_TRANSLATE_RESPONSE, m, reinterpret_cast<const char*>(data),
                                 static_cast<int>(size));
  if (!Terminated(m))
    std::abort();
  if (!ok)
    return 0;
  const uint16_t type = m.Header.GetType();
  if (type != PMMSG_TYPE_AUTH_REQUEST && type != PMMSG_TYPE_AUTH_RESPONSE)
    std::abort();

  const std::string first = Encode(m);
  Broker_MSG_Auth second_msg;
  if (!Decode(first, &second_msg)) {
    if (type == PMMSG_TYPE_AUTH_REQUEST && !PlainTexts(m))
      return 0;
    std::abort();
  }
  if (second_msg.Header.GetType() != type)
    std::abort();
  const std::string second = Encode(second_msg);
  Broker_MSG_Auth third_msg;
  if (!Decode(second, &third_msg) || Encode(third_msg) != second ||
      std::memcmp(&second_msg.Payload, &third_msg.Payload, sizeof(third_msg.Payload)) != 0)
    std::abort();
  return 0;
}
