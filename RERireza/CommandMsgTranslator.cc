/*
 * Converts between a command (name, PMDictionary of arguments, return flag, optional credentials)
 * and an XML "PMMsg" document holding one "Command" element. Build writes the document through an
 * element tree, and ToBuffer copies it into a malloc'ed block for the buffer forms. Read runs the
 * push parser, whose callbacks IncomingStartElement, HandleCommand and HandleCommandChildren fill
 * the member fields and target_. Build and Read both hold lock_, because one parse's state lives
 * in members shared by every call. The parse state enforces the nesting PMMsg, then Command, then
 * its children, and anything else fails the parse.
 */
#include "RERireza/CommandMsgTranslator.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RERireza/PMPacketHeader.h"
#include "base/base64.h"
#include "base/xmlelement.h"

namespace {

// Marks a "Type" that names no kind in kKindNames, or one not yet seen; HandleCommandChildren
// keeps Value unread while its type is still this.
const int kNoType = -1;

// Parse states: where in the document the parse is.
enum { STATE_OUTSIDE = 0, STATE_IN_PMMSG = 1, STATE_IN_COMMAND = 2 };

struct KindName {
  int kind;
  const char* name;
};

// The kinds that travel, with their "Type" texts.
const KindName kKindNames[] = {
    {OT_S32, "OT_S32"}, {OT_U32, "OT_U32"}, {OT_S64, "OT_S64"},
    {OT_U64, "OT_U64"}, {OT_F32, "OT_F32"}, {OT_F64, "OT_F64"},
    {OT_STR, "OT_STR"}, {OT_BLN, "OT_BLN"}, {OT_WSTR, "OT_WSTR"},
};

// Null for a kind outside the table, which makes Build write the child with its Name alone.
const char* KindToName(int kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind)
      return k.name;
  }
  return nullptr;
}

// Expects upper case; the caller upper-cases, so "ot_s32" also gives OT_S32.
int NameToKind(const std::string& upper_name) {
  for (const KindName& k : kKindNames) {
    if (upper_name == k.name)
      return k.kind;
  }
  return kNoType;
}

// ASCII case mapping; names and keywords are ASCII, and the locale must not change the result.
std::string ToLowerAscii(std::string s) {
  // The string is taken by value, so the caller's text stays as it was.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The same six characters isspace accepts in the C locale; ParseU32 skips them before the sign.
bool IsSpaceAscii(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lower-cased so element and attribute names match in any case: "Command", "COMMAND" and "command"
// all give "command".
std::string LowerName(buzz::XmlParseContext* pctx, const char* name, bool is_attr) {
  return ToLowerAscii(pctx->ResolveQName(name, is_attr).Merged());
}

// atol as on the device, where long is 32 bits: decimal, the nearer limit when out of range.
int32_t ParseS32(const char* text) {
  // For example "3000000000" gives INT32_MAX (2147483647), and text with no leading number gives
  // 0.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// strtoul with base 0 as on the device, where unsigned long is 32 bits: a negative number wraps
// modulo 2^32, a magnitude beyond 32 bits gives 4294967295.
uint32_t ParseU32(const char* text) {
  // Whitespace, then an optional sign, are taken off by hand so that range is judged on the
  // magnitude alone.
  const char* p = text;
  while (IsSpaceAscii(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // A space or a second sign after the sign gives 0, so "- 1" and "+-1" both read as 0.
  if (*p < '0' || *p > '9')
    return 0;
  // Cleared so that an ERANGE left by an earlier call is not taken for this one.
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, nullptr, 0);
  // For example "4294967296" exceeds UINT32_MAX and gives 4294967295.
  if (errno == ERANGE || magnitude > UINT32_MAX)
    return UINT32_MAX;
  uint32_t v = static_cast<uint32_t>(magnitude);
  // Negation wraps: "-1" has magnitude 1 and gives 0u - 1 = 4294967295. Base 0 also reads "0x10"
  // as 16.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

// Each unit goes as four little-endian bytes whatever the width of wchar_t, so L"A" becomes 41 00
// 00 00 and then "QQAAAA==".
std::string WideToBase64(const wchar_t* text) {
  std::string bytes;
  for (const wchar_t* p = text; *p; ++p) {
    const uint32_t unit = static_cast<uint32_t>(*p);
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>((unit >> shift) & 0xff));
  }
  return talk_base::Base64::Encode(bytes);
}

// Lenient: foreign characters are skipped, a failure is not reported. Units are read up to the
// first zero unit; a trailing piece shorter than a unit is dropped.
std::wstring Base64ToWide(const std::string& text) {
  std::string bytes;
  talk_base::Base64::DecodeFromArray(text.data(), text.size(), talk_base::Base64::DO_LAX, &bytes,
                                     nullptr);
  std::wstring wide;
  // The test i + 4 <= size keeps clear of unsigned wrap-around; six bytes give one unit and the
  // last two are dropped.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    const uint32_t unit = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    // The result becomes a PMObj through c_str, which would end at a zero unit anyway.
    if (unit == 0)
      break;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return wide;
}

PMObj ValueFromText(int kind, const char* text) {
  switch (kind) {
    case OT_S32:
      // Goes through ParseS32, so out-of-range text is clamped instead of wrapped.
      return PMObj(static_cast<int>(ParseS32(text)));
    case OT_U32:
      return PMObj(static_cast<unsigned int>(ParseU32(text)));
    case OT_S64:
      // Per the C standard, strtoll saturates at the long long limits.
      return PMObj(static_cast<long long>(std::strtoll(text, nullptr, 10)));
    case OT_U64:
      // Base 0 accepts hex and octal, as ParseU32 does, but a negative number wraps modulo 2^64.
      return PMObj(static_cast<unsigned long long>(std::strtoull(text, nullptr, 0)));
    case OT_F32:
      // Parsed as double, then narrowed to float.
      return PMObj(static_cast<float>(std::strtod(text, nullptr)));
    case OT_F64:
      return PMObj(std::strtod(text, nullptr));
    case OT_STR:
      return PMObj(text);
    case OT_BLN:
      // Only "true" in any letter case gives true; "1", "yes" and an empty text give false.
      return PMObj(ToLowerAscii(text) == "true");
    case OT_WSTR:
      return PMObj(Base64ToWide(text).c_str());
    default:
      return PMObj();
  }
}

// The "Value" text of a kind that travels; the kind has been checked, so nothing here throws.
std::string ValueToText(const PMObj& value) {
  // Wide text goes as Base64 of its units; every other travelling kind goes as its ToStr text,
  // which ValueFromText reads back.
  if (value.GetType() == OT_WSTR)
    return WideToBase64(value.GetWStr());
  return value.ToStr();
}

}  // namespace

XMLCommandMsgTranslator::XMLCommandMsgTranslator()
    : parse_handler_(this),
      parser_(&parse_handler_),
      target_(nullptr),
      return_flag_(false),
      message_kind_(0),
      parse_state_(STATE_OUTSIDE) {}

XMLCommandMsgTranslator::~XMLCommandMsgTranslator() {}

// For a form other than command or return, the document is the PMMsg root alone, carrying just its
// version.
std::string XMLCommandMsgTranslator::Build(int form,
                                           const std::string& version,
                                           const std::string& name,
                                           const PMDictionary& arguments,
                                           bool want_return,
                                           bool authorized,
                                           const std::string& user_name,
                                           const std::string& password) {
  // Serialized with Read, since both use the translator's members.
  talk_base::CritScope cs(&lock_);
  buzz::XmlElement root(buzz::QName("PMMsg"));
  root.SetAttr(buzz::QName("version"), version);
  // The return form writes the Command element with Name only; Return, UserName and Password go
  // only on a command.
  if (form == MSG_FORM_COMMAND || form == MSG_FORM_RETURN) {
    buzz::XmlElement* command = new buzz::XmlElement(buzz::QName("Command"));
    root.AddElement(command);
    command->SetAttr(buzz::QName("Name"), name);
    if (form == MSG_FORM_COMMAND) {
      command->SetAttr(buzz::QName("Return"), want_return ? "true" : "false");
      if (authorized) {
        command->SetAttr(buzz::QName("UserName"), user_name);
        command->SetAttr(buzz::QName("Password"), password);
      }
    }
    // The reader tells the forms apart by this child name: "Argument" gives message kind 0 and
    // "Return" gives 1.
    const buzz::QName child_name(form == MSG_FORM_COMMAND ? "Argument" : "Return");
    for (const auto& entry : arguments) {
      buzz::XmlElement* child = new buzz::XmlElement(child_name);
      command->AddElement(child);
      child->SetAttr(buzz::QName("Name"), entry.first);
      // Nil, pointers, dictionaries and byte buffers do not travel: the child carries its name
      // alone and the reading side drops it.
      if (const char* type = KindToName(entry.second.GetType())) {
        child->SetAttr(buzz::QName("Type"), type);
        child->SetAttr(buzz::QName("Value"), ValueToText(entry.second));
      }
    }
  }
  // An over-long document gives an empty text, which ToBuffer turns into a result of 0 and a null
  // buffer.
  std::string text = root.Str();
  // A packet's 16-bit length could not describe a longer body.
  if (text.size() > PMPACKET_MAX_BODY)
    return std::string();
  return text;
}

namespace {

// A null |buffer| gives 0 and is not written. Empty text or a failed malloc gives 0 with *buffer
// null; otherwise the caller owns the block and must release it with free.
int ToBuffer(const std::string& text, unsigned char** buffer) {
  if (!buffer)
    return 0;
  *buffer = nullptr;
  if (text.empty())
    return 0;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(text.size()));
  if (!block)
    return 0;
  std::memcpy(block, text.data(), text.size());
  *buffer = block;
  return static_cast<int>(text.size());
}

}  // namespace

int XMLCommandMsgTranslator::ToCommandMsg(int form,
                                          const std::string& name,
                                          PMDictionary& arguments,
                                          bool want_return,
                                          unsigned char** buffer) {
  // Version "1.0", without credentials.
  return ToBuffer(Build(form, "1.0", name, arguments, want_return, false, "", ""), buffer);
}

std::string XMLCommandMsgTranslator::ToCommandMsg(int form,
                                                  const std::string& name,
                                                  PMDictionary& arguments,
                                                  bool want_return) {
  return Build(form, "1.0", name, arguments, want_return, false, "", "");
}

int XMLCommandMsgTranslator::ToAuthorizedCommandMsg(int form,
                                                    const std::string& name,
                                                    PMDictionary& arguments,
                                                    bool want_return,
                                                    unsigned char** buffer,
                                                    const std::string& user_name,
                                                    const std::string& password) {
  // Version "2.0", with UserName and Password on the Command element.
  return ToBuffer(Build(form, "2.0", name, arguments, want_return, true, user_name, password),
                  buffer);
}

// Every field a parse fills is cleared first, so a name, flag or credentials from an earlier
// message cannot leak into this one. It holds no lock itself; Read calls it under lock_.
bool XMLCommandMsgTranslator::Parse(const char* data, int length, PMDictionary* parsed) {
  target_ = parsed;
  command_name_.clear();
  user_name_.clear();
  password_.clear();
  return_flag_ = false;
  message_kind_ = 0;
  parse_state_ = STATE_OUTSIDE;
  bool ok = false;
  // A peer's body is at most what a packet header can describe.
  if (data && length > 0 && static_cast<size_t>(length) <= PMPACKET_MAX_BODY) {
    parser_.Reset();
    // The last argument tells the parser that the whole document is in this one call.
    ok = parser_.Parse(data, static_cast<size_t>(length), true);
  }
  // Cleared so that target_ does not keep pointing at the caller's dictionary, which is local to
  // Read.
  target_ = nullptr;
  return ok;
}

bool XMLCommandMsgTranslator::Read(const char* data,
                                   int length,
                                   std::string& name,
                                   PMDictionary& arguments,
                                   bool& want_return,
                                   int* kind,
                                   std::string* user_name,
                                   std::string* password) {
  talk_base::CritScope cs(&lock_);
  PMDictionary parsed;
  if (!Parse(data, length, &parsed))
    return false;
  name = command_name_;
  // On success the decoded entries replace whatever |arguments| held; on failure |arguments| and
  // the other outputs are left as they were.
  arguments.swap(parsed);
  want_return = return_flag_;
  if (kind)
    *kind = message_kind_;
  if (user_name)
    *user_name = user_name_;
  if (password)
    *password = password_;
  return true;
}

// |form| is not used; the first child element found decides between argument and return.
bool XMLCommandMsgTranslator::FromCommandMsg(int /*form*/,
                                             const char* data,
                                             int length,
                                             std::string& name,
                                             PMDictionary& arguments,
                                             bool& want_return) {
  return Read(data, length, name, arguments, want_return, nullptr, nullptr, nullptr);
}

// *kind gets 0 for Argument children and 1 for Return children; the last child seen decides, and a
// message with no child gives 0.
bool XMLCommandMsgTranslator::FromCommandMsg(int* kind,
                                             const char* data,
                                             int length,
                                             std::string& name,
                                             PMDictionary& arguments,
                                             bool& want_return) {
  return Read(data, length, name, arguments, want_return, kind, nullptr, nullptr);
}

bool XMLCommandMsgTranslator::FromAuthorizedCommandMsg(int /*form*/,
                                                       const char* data,
                                                       int length,
                                                       std::string& name,
                                                       PMDictionary& arguments,
                                                       bool& want_return,
                                                       std::string& user_name,
                                                       std::string& password) {
  return Read(data, length, name, arguments, want_return, nullptr, &user_name, &password);
}

// An element other than PMMsg or Command that appears outside a Command fails the whole parse
// through RaiseError.
void XMLCommandMsgTranslator::IncomingStartElement(buzz::XmlParseContext* pctx,
                                                   const char* name,
                                                   const char** atts) {
  const std::string element = LowerName(pctx, name, false);
  if (element == "pmmsg") {
    // Only as the root: expat allows one root, and a nested one is out of place.
    if (parse_state_ != STATE_OUTSIDE) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    parse_state_ = STATE_IN_PMMSG;
  } else if (element == "command") {
    if (parse_state_ != STATE_IN_PMMSG) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    parse_state_ = STATE_IN_COMMAND;
    HandleCommand(pctx, name, atts);
  } else {
    if (parse_state_ != STATE_IN_COMMAND) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    HandleCommandChildren(pctx, name, atts);
  }
}

// The end of an unknown child leaves the state unchanged, so it stays inside the Command.
void XMLCommandMsgTranslator::IncomingEndElement(buzz::XmlParseContext* pctx, const char* name) {
  const std::string element = LowerName(pctx, name, false);
  if (element == "pmmsg")
    parse_state_ = STATE_OUTSIDE;
  else if (element == "command")
    parse_state_ = STATE_IN_PMMSG;
}

void XMLCommandMsgTranslator::IncomingCharacterData(buzz::XmlParseContext*, const char*, int) {
  // Values travel in attributes only.
}

void XMLCommandMsgTranslator::IncomingError(buzz::XmlParseContext*, XML_Error) {
  // The caller sees the failure as the false result and reports it in its own words.
}

void XMLCommandMsgTranslator::HandleCommand(buzz::XmlParseContext* pctx,
                                            const char* /*name*/,
                                            const char** atts) {
  // The attribute array is null-terminated and holds name and value pairs in turn.
  for (const char** a = atts; a[0]; a += 2) {
    const std::string attr = LowerName(pctx, a[0], true);
    if (attr == "name")
      command_name_ = a[1];
    else if (attr == "return")
      return_flag_ = ToLowerAscii(a[1]) == "true";
    else if (attr == "username")
      user_name_ = a[1];
    else if (attr == "password")
      password_ = a[1];
  }
}

// Children other than Argument and Return are skipped without error, and so are their attributes.
void XMLCommandMsgTranslator::HandleCommandChildren(buzz::XmlParseContext* pctx,
                                                    const char* name,
                                                    const char** atts) {
  const std::string element = LowerName(pctx, name, false);
  if (element == "argument")
    message_kind_ = 0;
  else if (element == "return")
    message_kind_ = 1;
  else
    return;  // other children are ignored, attributes included
  std::string key;
  int type = kNoType;
  // Attributes are handled in document order: Value is stored only when a known Type came before
  // it, using the key Name set before it. Build writes Name, Type and Value in that order; a
  // repeated key overwrites the earlier entry.
  for (const char** a = atts; a[0]; a += 2) {
    const std::string attr = LowerName(pctx, a[0], true);
    if (attr == "name") {
      key = a[1];
    } else if (attr == "type") {
      // Peers write children for kinds that do not travel (nil among them): such a "Type" adds
      // nothing, and the rest of the document still decodes.
      const int named = NameToKind(ToUpperAscii(a[1]));
      if (named != kNoType)
        type = named;
    } else if (attr == "value") {
      if (type != kNoType)
        (*target_)[key] = ValueFromText(type, a[1]);
    }
  }
}
