// A push parser over expat in namespace mode, for documents that come from peers.
//
// The parser reads UTF-8 only (whatever the document's own declaration says), so invalid UTF-8
// and characters that XML forbids (control characters other than tab, line feed and carriage
// return) are parse errors. Document type declarations are refused as syntax errors as soon as
// one starts: a peer's document can therefore declare no entities, and only the five predefined
// entities and character references are expanded. External entities are never loaded.
//
// Element and attribute names reach the handler in expat's expanded form; the handler turns them
// into QNames with XmlParseContext::ResolveQName. Names in no namespace resolve to a QName with
// an empty namespace; xmlns declarations are consumed by the parser and are not reported as
// attributes.
#ifndef BASE_XMLPARSER_H_
#define BASE_XMLPARSER_H_

#include <expat.h>

#include <cstddef>

#include "base/xmlelement.h"

namespace buzz {

// What a handler may ask of the parser while one of its callbacks runs. Valid only during the
// callback, on the parsing thread.
class XmlParseContext {
 public:
  // Turns an expanded element or attribute name as passed to the handler into a QName.
  virtual QName ResolveQName(const char* qname, bool is_attr) = 0;
  // Ends the parse with |err|: no further callbacks reach the handler, Parse returns false and
  // the handler's Error is called with |err| (only the first raised error is kept).
  virtual void RaiseError(XML_Error err) = 0;

 protected:
  virtual ~XmlParseContext() {}
};

// Receives the parse events. All callbacks run on the thread that calls XmlParser::Parse, inside
// that call.
class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() {}
  // |atts| is a null-terminated array of alternating expanded names and values, in document
  // order, valid only during the call.
  virtual void StartElement(XmlParseContext* pctx, const char* name, const char** atts) = 0;
  virtual void EndElement(XmlParseContext* pctx, const char* name) = 0;
  // |text| is not NUL-terminated.
  virtual void CharacterData(XmlParseContext* pctx, const char* text, int len) = 0;
  // Called once when the parse fails, with expat's error code or the one the handler raised.
  virtual void Error(XmlParseContext* pctx, XML_Error err) = 0;
};

// One parser, reused document after document with Reset. Not thread-safe: the owner serialises
// every call. The handler is not owned and must outlive the parser.
class XmlParser {
 public:
  explicit XmlParser(XmlParseHandler* handler);
  ~XmlParser();

  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Readies the parser for a new document and forgets any earlier error. Does not block.
  void Reset();

  // Feeds |len| bytes of the document (no terminating NUL needed); |is_final| marks the last
  // piece, after which an incomplete document is an error. Returns false once the document has
  // failed; after that every Parse fails until Reset. Blocks only for the parsing itself; the
  // handler's callbacks run inside this call.
  bool Parse(const char* data, size_t len, bool is_final);

  // The error that ended the document, XML_ERROR_NONE while it has not failed.
  XML_Error error() const { return error_; }

 private:
  class Context : public XmlParseContext {
   public:
    explicit Context(XmlParser* parser) : parser_(parser) {}
    QName ResolveQName(const char* qname, bool is_attr) override;
    void RaiseError(XML_Error err) override;

   private:
    XmlParser* parser_;
  };

  void Install();
  void Fail(XML_Error err);

  static void OnStartElement(void* user, const char* name, const char** atts);
  static void OnEndElement(void* user, const char* name);
  static void OnCharacterData(void* user, const char* text, int len);
  static void OnStartDoctype(void* user,
                             const char* name,
                             const char* sysid,
                             const char* pubid,
                             int has_internal_subset);

  XmlParseHandler* handler_;
  Context context_;
  XML_Parser expat_;
  XML_Error raised_;  // error raised from inside a callback, reported when XML_Parse returns
  XML_Error error_;
  bool failed_;
  unsigned char start_[2];  // the document's first bytes, to spot a UTF-16 byte order mark
  size_t start_len_;
};

}  // namespace buzz

#endif  // BASE_XMLPARSER_H_
