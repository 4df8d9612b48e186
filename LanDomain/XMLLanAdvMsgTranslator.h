// The XML forms of the TCP discovery probe, written from and read into the in-memory
// LanAdv_Message:
//   challenge  <PMMsg version="2.0"><LanAdvChallenge><Payload PeerName=".." UserName=".."
//              Password=".." DeviceID=".."/></LanAdvChallenge></PMMsg>
//   response   <PMMsg version="2.0"><LanAdvResponse><Payload DeviceID=".." Version_Major=".."
//              Version_Minor=".." SupportFeatures=".." PeerName=".." DisplayVersionNumber=".."
//              PeerUID="base64" MACAddress="base64" Attribute=".."/></LanAdvResponse></PMMsg>
// The "DeviceID" numbers are the device id word read least-significant byte first: the id with
// its two bytes exchanged (6 is written "1536"), and read back the same way. "MACAddress" carries
// the 6 MAC bytes and the 10 that follow them in the message.
//
// Reading compares element and attribute names without regard to case, ignores unknown
// attributes, unknown elements inside a challenge or response and character data, and cuts
// every text and decoded block to its field.
//
// A translator is made for one probe on one thread and is not shared.
#ifndef LANDOMAIN_XMLLANADVMSGTRANSLATOR_H_
#define LANDOMAIN_XMLLANADVMSGTRANSLATOR_H_

#include <string>

#include "LanDomain/LanAdv_Message.h"
#include "base/xmlparser.h"
#include "common/PMXmlForwardingHandler.h"

// Variants of FromLanAdvMsg.
enum {
  LANADV_XML_CHALLENGE = 0,
  LANADV_XML_RESPONSE = 1,
};

class XMLLanAdvMsgTranslator {
 public:
  XMLLanAdvMsgTranslator();
  virtual ~XMLLanAdvMsgTranslator();

  XMLLanAdvMsgTranslator(const XMLLanAdvMsgTranslator&) = delete;
  XMLLanAdvMsgTranslator& operator=(const XMLLanAdvMsgTranslator&) = delete;

  // Writes the challenge (|variant| 0) or the response (|variant| 1) from |message| (only read);
  // any other variant gives the bare root. The text, without a terminating zero, goes into a
  // block allocated with malloc that is stored through |out| (the caller frees it with free);
  // the result is its length, or 0 with null stored when the allocation fails. |extra| is not
  // looked at and not taken over. Does not block.
  virtual int FromLanAdvMsg(int variant,
                            LanAdv_Message& message,
                            unsigned char** out,
                            buzz::XmlElement* extra);
  // Reads the document of |length| bytes at |data| into |message|, which the caller has
  // zero-filled; |variant| is not looked at, the document says what it holds. True when the
  // whole document parsed and held a challenge or a response with its Payload; the type word
  // then says which (13 or 14). False otherwise, with what was read before the failure left in
  // the message. Does not block.
  virtual bool ToLanAdvMsg(int variant, LanAdv_Message& message, const char* data, int length);

  // The parser's events, reached through the parse handler during ToLanAdvMsg on its thread.
  // Character data and errors are ignored.
  void IncomingStartElement(buzz::XmlParseContext* pctx, const char* name, const char** atts);
  void IncomingEndElement(buzz::XmlParseContext* pctx, const char* name);
  void IncomingCharacterData(buzz::XmlParseContext* pctx, const char* text, int len);
  void IncomingError(buzz::XmlParseContext* pctx, XML_Error err);

  // The "version" of the last "PMMsg" read ("2.0" before any); nothing compares it.
  const std::string& version() const { return version_; }

  typedef PMXmlForwardingHandler<XMLLanAdvMsgTranslator> ParseHandler;

 private:
  // One element inside a challenge or a response; |element| in lower case.
  void HandleRequest(buzz::XmlParseContext* pctx, const std::string& element, const char** atts);
  void HandleResponse(buzz::XmlParseContext* pctx, const std::string& element, const char** atts);
  // What both read: a "header" element's "payloadsize" sets the length word; true for the
  // "payload" element, whose attributes the caller reads.
  bool IsPayload(buzz::XmlParseContext* pctx, const std::string& element, const char** atts);

  ParseHandler handler_;
  buzz::XmlParser parser_;
  int state_;
  LanAdv_Message* message_;  // being read, during ToLanAdvMsg; not owned
  std::string version_;
  bool payload_seen_;  // a Payload inside the current challenge or response
  bool completed_;     // a challenge or response with its Payload has ended
};

#endif  // LANDOMAIN_XMLLANADVMSGTRANSLATOR_H_
