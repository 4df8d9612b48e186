// The translators between the authentication message and its two encodings: an XML document
// (XMLAuthMsgTranslator) and the fixed 404-byte binary block (OrgAuthMsgTranslator). A receiver
// of a request picks the encoding by the protocol major byte of the request's packet header
// (non-zero: XML, 0: binary) and answers with the same translator.
//
// Note the type numbers: the encoders take 0 for the request and 1 for the answer, while the
// message's own type field is 1 for a request and 0 for an answer.
#ifndef RERIREZA_AUTHMSGTRANSLATOR_H_
#define RERIREZA_AUTHMSGTRANSLATOR_H_

#include <cstdint>
#include <string>

#include "RERireza/Broker_MSG_Auth.h"

namespace buzz {
class XmlElement;
}

// The |type| argument of FromBrokerMsg and of the binary ToBrokerMsg.
enum {
  AUTH_TRANSLATE_REQUEST = 0,
  AUTH_TRANSLATE_RESPONSE = 1,
};

// A translator encodes one message and decodes one; it is made for one exchange and used by one
// thread at a time. Nothing blocks beyond the work itself.
class AuthMsgTranslator {
 public:
  virtual ~AuthMsgTranslator() {}

  // Encodes the request (|type| 0) or the answer (|type| 1) of |message| (only read) into a new
  // block allocated with malloc, stored through |output| (the caller frees it), and returns its
  // length; 0 with null stored when encoding fails. |extra| (may be null) is taken over: an XML
  // answer carries it as its last element, otherwise it is deleted.
  virtual int FromBrokerMsg(int type,
                            Broker_MSG_Auth& message,
                            unsigned char** output,
                            buzz::XmlElement* extra) = 0;
  // Decodes |length| bytes at |data| into |message|, which the caller has zero-filled. True when
  // the body decoded; false when it did not, and then the message must not be trusted (fields
  // decoded before the failure may have been filled).
  virtual int ToBrokerMsg(int type, Broker_MSG_Auth& message, const char* data, int length) = 0;
};

// Decimal text of a number, without leading zeros; any thread, does not block.
std::string ConvertToString(uint32_t value);
std::string ConvertToString(uint16_t value);
std::string ConvertToString(int32_t value);

#endif  // RERIREZA_AUTHMSGTRANSLATOR_H_
