/*
 * Converts the authentication payload between its in-memory struct and the binary block on the
 * wire. Both directions copy the whole payload and swap only the listed integer fields with htons
 * or htonl. Each swap undoes itself, so one pair of helpers serves both encoding and decoding.
 */
#include "RERireza/OrgAuthMsgTranslator.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/xmlelement.h"

// The fields that are not converted travel as they lie in memory, which is the little-endian
// order of the wire only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary form assumes little-endian");

namespace {

typedef Broker_MSG_Auth::PayloadType::AuthRequestType Request;
typedef Broker_MSG_Auth::PayloadType::AuthResponseType Response;

// The same swap converts to network order and back.
void SwapRequest(Request* r) {
  r->VideoWidth = htons(r->VideoWidth);
  r->VideoHeight = htons(r->VideoHeight);
  r->FeatureOptions = htonl(r->FeatureOptions);
  r->RequestFeature = htonl(r->RequestFeature);
  r->DeviceID = htons(r->DeviceID);
}

void SwapResponse(Response* r) {
  r->DeviceID = htons(r->DeviceID);
  r->FeatureOptions = htonl(r->FeatureOptions);
  r->Reserved1 = htonl(r->Reserved1);
  r->Reserved2 = htonl(r->Reserved2);
  r->VideoWidthHeight = htonl(r->VideoWidthHeight);
}

// Zeroing each field's last byte makes a reader stop inside the field, so a name that fills its
// field keeps all but its final byte.
void TerminateTexts(Request* r) {
  r->UserName[sizeof(r->UserName) - 1] = 0;
  r->Password[sizeof(r->Password) - 1] = 0;
  r->PeerName[sizeof(r->PeerName) - 1] = 0;
  r->PBCName[sizeof(r->PBCName) - 1] = 0;
}

}  // namespace

int OrgAuthMsgTranslator::FromBrokerMsg(int type,
                                        Broker_MSG_Auth& message,
                                        unsigned char** output,
                                        buzz::XmlElement* extra) {
  // |extra| is freed before any check, so this method takes it over even when |output| is null.
  delete extra;
  if (!output)
    return 0;
  *output = nullptr;
  // Works on a copy, so the caller's message keeps host order and its texts stay as they were.
  Broker_MSG_Auth::PayloadType payload = message.Payload;
  if (type == AUTH_TRANSLATE_REQUEST) {
    TerminateTexts(&payload.AuthRequest);
    SwapRequest(&payload.AuthRequest);
  } else if (type == AUTH_TRANSLATE_RESPONSE) {
    SwapResponse(&payload.AuthResponse);
  }
  // The block comes from malloc, so the caller releases it with free.
  unsigned char* block = static_cast<unsigned char*>(std::malloc(sizeof(payload)));
  if (!block)
    return 0;
  std::memcpy(block, &payload, sizeof(payload));
  *output = block;
  return static_cast<int>(sizeof(payload));
}

int OrgAuthMsgTranslator::ToBrokerMsg(int type,
                                      Broker_MSG_Auth& message,
                                      const char* data,
                                      int length) {
  // These checks come before the copy, so a refused body leaves |message| as it was. Bytes past
  // the payload are ignored.
  if (!data || length < static_cast<int>(BROKER_MSG_AUTH_PAYLOAD_SIZE))
    return false;
  if (type != AUTH_TRANSLATE_REQUEST && type != AUTH_TRANSLATE_RESPONSE)
    return false;
  std::memcpy(&message.Payload, data, BROKER_MSG_AUTH_PAYLOAD_SIZE);
  if (type == AUTH_TRANSLATE_REQUEST) {
    SwapRequest(&message.Payload.AuthRequest);
    TerminateTexts(&message.Payload.AuthRequest);
  } else {
    SwapResponse(&message.Payload.AuthResponse);
  }
  return true;
}
