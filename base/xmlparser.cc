#include "base/xmlparser.h"

#include <climits>
#include <cstring>
#include <new>

namespace buzz {

namespace {

// Separates namespace URI and local name in expat's expanded names. XML 1.0 forbids this
// character anywhere in a document, even as a character reference, so it can be neither part of
// a URI nor of a name.
const char kNamespaceSeparator = '\x01';

}  // namespace

QName XmlParser::Context::ResolveQName(const char* qname, bool /*is_attr*/) {
  // expat has already bound the prefixes; unprefixed attributes are in no namespace.
  const char* sep = std::strrchr(qname, kNamespaceSeparator);
  if (!sep)
    return QName(qname);
  return QName(std::string(qname, sep), std::string(sep + 1));
}

void XmlParser::Context::RaiseError(XML_Error err) {
  parser_->Fail(err);
}

XmlParser::XmlParser(XmlParseHandler* handler)
    : handler_(handler),
      context_(this),
      expat_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)),
      raised_(XML_ERROR_NONE),
      error_(XML_ERROR_NONE),
      failed_(false),
      start_len_(0) {
  if (!expat_)
    throw std::bad_alloc();
  Install();
}

XmlParser::~XmlParser() {
  XML_ParserFree(expat_);
}

void XmlParser::Install() {
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &XmlParser::OnStartElement, &XmlParser::OnEndElement);
  XML_SetCharacterDataHandler(expat_, &XmlParser::OnCharacterData);
  XML_SetStartDoctypeDeclHandler(expat_, &XmlParser::OnStartDoctype);
  XML_SetParamEntityParsing(expat_, XML_PARAM_ENTITY_PARSING_NEVER);
}

void XmlParser::Reset() {
  // Clears every handler; the namespace mode stays.
  XML_ParserReset(expat_, "UTF-8");
  Install();
  raised_ = XML_ERROR_NONE;
  error_ = XML_ERROR_NONE;
  failed_ = false;
  start_len_ = 0;
}

void XmlParser::Fail(XML_Error err) {
  if (raised_ != XML_ERROR_NONE)
    return;
  raised_ = err == XML_ERROR_NONE ? XML_ERROR_ABORTED : err;
  XML_StopParser(expat_, XML_FALSE);
}

bool XmlParser::Parse(const char* data, size_t len, bool is_final) {
  if (failed_)
    return false;
  static const char kNothing[] = "";
  if (!data)
    data = kNothing;
  // expat recognises UTF-16 by a byte order mark or by NUL bytes around the first '<' even when
  // told the encoding. Peers send UTF-8, which never holds a NUL byte in a document.
  for (size_t i = 0; i < len && start_len_ < sizeof(start_); ++i)
    start_[start_len_++] = static_cast<unsigned char>(data[i]);
  const bool utf16_mark =
      start_len_ == sizeof(start_) &&
      ((start_[0] == 0xFE && start_[1] == 0xFF) || (start_[0] == 0xFF && start_[1] == 0xFE));
  if (utf16_mark || std::memchr(data, 0, len) != nullptr) {
    failed_ = true;
    error_ = XML_ERROR_INCORRECT_ENCODING;
    handler_->Error(&context_, error_);
    return false;
  }
  do {
    // expat takes an int length; longer input goes in pieces.
    const int piece = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
    const bool last = is_final && static_cast<size_t>(piece) == len;
    if (XML_Parse(expat_, data, piece, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      failed_ = true;
      error_ = raised_ != XML_ERROR_NONE ? raised_ : XML_GetErrorCode(expat_);
      handler_->Error(&context_, error_);
      return false;
    }
    data += piece;
    len -= static_cast<size_t>(piece);
  } while (len > 0);
  return true;
}

void XmlParser::OnStartElement(void* user, const char* name, const char** atts) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->raised_ == XML_ERROR_NONE)
    self->handler_->StartElement(&self->context_, name, atts);
}

void XmlParser::OnEndElement(void* user, const char* name) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->raised_ == XML_ERROR_NONE)
    self->handler_->EndElement(&self->context_, name);
}

void XmlParser::OnCharacterData(void* user, const char* text, int len) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->raised_ == XML_ERROR_NONE)
    self->handler_->CharacterData(&self->context_, text, len);
}

void XmlParser::OnStartDoctype(void* user, const char*, const char*, const char*, int) {
  // A peer's document may not declare entities or load external ones: refuse any DOCTYPE.
  static_cast<XmlParser*>(user)->Fail(XML_ERROR_SYNTAX);
}

}  // namespace buzz
