// The authentication message's XML encoding:
//   <PMMsg version="1.0"><AuthRequest><Payload UserName=".." Password=".." RequestFeature=".."
//     DeviceID=".." PeerName=".." UsingServerVideoDim="true|false" [VideoWidth VideoHeight]
//     [PBCName]><FeatureOptions Default="true"|Options=".."/>[<FeatureRequirements
//     Requirements=".."/>][<DefaultFeature FeatureFlag=".."/>]</Payload></AuthRequest></PMMsg>
//   <PMMsg version="1.0"><AuthResponse><Payload Accept DeviceID VideoWidth VideoHeight AdminExist
//     BackChannelFlags><FeatureOptions Options/>[<FeatureRequirements Requirements/>]
//     <AcceptorToken Token/>[<ChannelInfo VideoPort AudioPort/>]</Payload></AuthResponse></PMMsg>
// No declaration, no text, no namespace; numbers in decimal, the token signed.
//
// Decoding compares element and attribute names without regard to case and ignores what it
// does not know inside the request or answer; texts longer than their fields are cut.
#ifndef RERIREZA_XMLAUTHMSGTRANSLATOR_H_
#define RERIREZA_XMLAUTHMSGTRANSLATOR_H_

#include <string>

#include "RERireza/AuthMsgTranslator.h"
#include "base/xmlparser.h"
#include "common/PMXmlForwardingHandler.h"

class XMLAuthMsgTranslator : public AuthMsgTranslator {
 public:
  XMLAuthMsgTranslator();
  ~XMLAuthMsgTranslator() override;

  XMLAuthMsgTranslator(const XMLAuthMsgTranslator&) = delete;
  XMLAuthMsgTranslator& operator=(const XMLAuthMsgTranslator&) = delete;

  // Writes the request (|type| 0), the answer (|type| 1, with |extra| as its last element) or,
  // for any other type, the bare root. The block holds the text alone, without a terminating
  // zero, and the result is its length; 0 with null stored when the allocation fails. |extra|
  // is taken over in every case.
  int FromBrokerMsg(int type,
                    Broker_MSG_Auth& message,
                    unsigned char** output,
                    buzz::XmlElement* extra) override;
  // |type| is not looked at: the document says what it holds, and the message's type becomes 1
  // for a request, 0 for an answer. True when the whole document parsed and held a request or an
  // answer with its Payload; false otherwise, with what was decoded until then left in the
  // message. A translator decodes one document: a second call fails.
  int ToBrokerMsg(int type, Broker_MSG_Auth& message, const char* data, int length) override;

  // The parser's events, reached through the parse handler on the decoding thread during
  // ToBrokerMsg. Character data and errors are ignored.
  void IncomingStartElement(buzz::XmlParseContext* pctx, const char* name, const char** atts);
  void IncomingEndElement(buzz::XmlParseContext* pctx, const char* name);
  void IncomingCharacterData(buzz::XmlParseContext* pctx, const char* text, int len);
  void IncomingError(buzz::XmlParseContext* pctx, XML_Error err);

  // The "version" of the last document read ("1.0" before any). Not compared with anything.
  const std::string& version() const { return version_; }

 private:
  typedef PMXmlForwardingHandler<XMLAuthMsgTranslator> ParseHandler;

  void RequestElement(buzz::XmlParseContext* pctx, const std::string& element, const char** atts);
  void ResponseElement(buzz::XmlParseContext* pctx, const std::string& element, const char** atts);

  ParseHandler parse_handler_;
  buzz::XmlParser parser_;
  Broker_MSG_Auth* message_;  // being decoded, during ToBrokerMsg; not owned
  int state_;
  std::string version_;
  bool used_;          // a document was decoded
  bool payload_seen_;  // a Payload inside the current request or answer
  bool completed_;     // a request or answer with its Payload ended
};

#endif  // RERIREZA_XMLAUTHMSGTRANSLATOR_H_
