// The authentication message's binary encoding: the 404-byte payload as it lies in memory, with
// the request's VideoWidth, VideoHeight, FeatureOptions, RequestFeature and DeviceID, or the
// answer's DeviceID, FeatureOptions, Reserved1, Reserved2 and video word, in network byte
// order; every other field little-endian. Spoken by peers whose request header carries protocol
// major version 0.
#ifndef RERIREZA_ORGAUTHMSGTRANSLATOR_H_
#define RERIREZA_ORGAUTHMSGTRANSLATOR_H_

#include "RERireza/AuthMsgTranslator.h"

class OrgAuthMsgTranslator : public AuthMsgTranslator {
 public:
  OrgAuthMsgTranslator() {}
  ~OrgAuthMsgTranslator() override {}

  // Returns 404 with the block stored through |output|, or 0 when the allocation fails. Text
  // fields travel terminated (a field filled to its last byte loses that byte). |extra| is
  // deleted: the binary form has no room for it. A |type| other than 0 and 1 copies the payload
  // without converting anything.
  int FromBrokerMsg(int type,
                    Broker_MSG_Auth& message,
                    unsigned char** output,
                    buzz::XmlElement* extra) override;
  // Takes the first 404 bytes of the body; a shorter body, a null one or a |type| other than 0
  // and 1 is refused (false) and leaves the message untouched. Text fields of a request are
  // terminated within their fields whatever the peer sent.
  int ToBrokerMsg(int type, Broker_MSG_Auth& message, const char* data, int length) override;
};

#endif  // RERIREZA_ORGAUTHMSGTRANSLATOR_H_
