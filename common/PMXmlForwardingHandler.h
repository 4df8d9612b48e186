// The parse handler of the XML translators: it holds the translator it was made for and hands it
// the parser's four events unchanged, so that the translator keeps its parse state in one place.
#ifndef COMMON_PMXMLFORWARDINGHANDLER_H_
#define COMMON_PMXMLFORWARDINGHANDLER_H_

#include "base/xmlparser.h"

// |Translator| offers IncomingStartElement, IncomingEndElement, IncomingCharacterData and
// IncomingError with the parameters of the handler's own operations. The events come on the
// thread that feeds the parser, during that call; the translator is not owned and outlives the
// parser the handler is given to.
template <class Translator>
class PMXmlForwardingHandler : public buzz::XmlParseHandler {
 public:
  explicit PMXmlForwardingHandler(Translator* translator) : translator_(translator) {}

  void StartElement(buzz::XmlParseContext* pctx, const char* name, const char** atts) override {
    translator_->IncomingStartElement(pctx, name, atts);
  }
  void EndElement(buzz::XmlParseContext* pctx, const char* name) override {
    translator_->IncomingEndElement(pctx, name);
  }
  void CharacterData(buzz::XmlParseContext* pctx, const char* text, int len) override {
    translator_->IncomingCharacterData(pctx, text, len);
  }
  void Error(buzz::XmlParseContext* pctx, XML_Error err) override {
    translator_->IncomingError(pctx, err);
  }

 private:
  Translator* const translator_;

  PMXmlForwardingHandler(const PMXmlForwardingHandler&) = delete;
  PMXmlForwardingHandler& operator=(const PMXmlForwardingHandler&) = delete;
};

#endif  // COMMON_PMXMLFORWARDINGHANDLER_H_
