// Feeds peer bytes to the command document decoder, as a command receiver does with a packet
// body, through every reading operation. A document that decodes must survive being written and
// read again: after one such normalisation (attribute white space, float digits, escaping),
// writing and reading are each other's inverse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RERireza/CommandMsgTranslator.h"

namespace {

XMLCommandMsgTranslator& Translator() {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  return *translator;
}

// Writes a decoded command in the form it was read as; empty when it does not fit a packet.
std::string Reencode(int form, const std::string& name, PMDictionary& args, bool want_return) {
  unsigned char* buffer = nullptr;
  const int len = Translator().ToCommandMsg(form, name, args, want_return, &buffer);
  if (len < 1)
    return std::string();
  std::string text(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
  std::free(buffer);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX))
    return 0;
  XMLCommandMsgTranslator& tr = Translator();
  const char* text = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);

  std::string name = "unchanged";
  PMDictionary args;
  args["unchanged"] = PMObj(1);
  bool want_return = true;
  int kind = -1;
  if (!tr.FromCommandMsg(&kind, text, len, name, args, want_return)) {
    // A failed read leaves every output as it was.
    if (name != "unchanged" || args.size() != 1 || !want_return || kind != -1)
      std::abort();
    return 0;
  }
  if (kind != 0 && kind != 1)
    std::abort();

  std::string user, password;
  std::string name2;
  PMDictionary args2;
  bool return2 = false;
  if (!tr.FromAuthorizedCommandMsg(0, text, len, name2, args2, return2, user, password) ||
      name2 != name || return2 != want_return || args2.size() != args.size())
    std::abort();

  // Round trip: normalise once, then the text must be stable.
  const int form = kind == 1 ? 1 : 0;
  const std::string first = Reencode(form, name, args, want_return);
  if (first.empty())
    return 0;  // escaping made it longer than a packet body
  std::string name3;
  PMDictionary args3;
  bool return3 = false;
  if (!tr.FromCommandMsg(0, first.data(), static_cast<int>(first.size()), name3, args3, return3))
    std::abort();
  const std::string second = Reencode(form, name3, args3, return3);
  std::string name4;
  PMDictionary args4;
  bool return4 = false;
  if (second.empty() ||
      !tr.FromCommandMsg(0, second.data(), static_cast<int>(second.size()), name4, args4,
                         return4) ||
      Reencode(form, name4, args4, return4) != second)
    std::abort();
  return 0;
}
