// How a handler of peer input reads what the peer sent with a command or a return. A key that is
// absent or nil leaves the reader's |present| false and its value alone; a key of another kind
// than the handler asks for is refused (false), so that the command can be answered as a failure
// before anything changes, instead of the value's conversion throwing on the handler's thread.
// The readers in peerargs::required also refuse an absent or nil key.
//
// Kinds taken: texts only as texts; signed integers and bit sets from any of the four integer
// kinds when the number fits (a negative 32-bit value as a bit set keeps its bits); flags as
// flags or integers (non-zero is true). Floats, pointers, dictionaries, wide texts and byte
// buffers are refused everywhere. Any thread; the dictionary is only read.
#ifndef COMMON_PMPEERARGUMENTS_H_
#define COMMON_PMPEERARGUMENTS_H_

#include <cstdint>
#include <limits>
#include <string>

#include "common/PMDictionary.h"

namespace peerargs {

// The entry of |key| when it holds something other than nil, else null.
inline const PMObj* Find(const PMDictionary& args, const char* key) {
  PMDictionary::const_iterator it = args.find(key);
  if (it == args.end() || it->second.GetType() == OT_NIL)
    return nullptr;
  return &it->second;
}

// Whether the request carries |key| at all, nil included.
inline bool Has(const PMDictionary& args, const char* key) {
  return args.find(key) != args.end();
}

// A whole number of one of the integer kinds, widened; false for any other kind.
inline bool Whole(const PMObj& value, long long* number) {
  switch (value.GetType()) {
    case OT_S32:
    case OT_S64:
      *number = static_cast<long long>(value);
      return true;
    case OT_U32:
      *number = static_cast<long long>(static_cast<unsigned int>(value));
      return true;
    case OT_U64: {
      const unsigned long long wide = static_cast<unsigned long long>(value);
      if (wide > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return false;
      *number = static_cast<long long>(wide);
      return true;
    }
    default:
      return false;
  }
}

inline bool Text(const PMDictionary& args, const char* key, bool* present, std::string* value) {
  *present = false;
  const PMObj* found = Find(args, key);
  if (!found)
    return true;
  if (found->GetType() != OT_STR)
    return false;
  *present = true;
  *value = found->GetStr();
  return true;
}

inline bool Int(const PMDictionary& args, const char* key, bool* present, int* value) {
  *present = false;
  const PMObj* found = Find(args, key);
  if (!found)
    return true;
  long long number = 0;
  if (!Whole(*found, &number) || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max())
    return false;
  *present = true;
  *value = static_cast<int>(number);
  return true;
}

inline bool Bits(const PMDictionary& args, const char* key, bool* present, uint32_t* value) {
  *present = false;
  const PMObj* found = Find(args, key);
  if (!found)
    return true;
  long long number = 0;
  if (!Whole(*found, &number) || number < std::numeric_limits<int32_t>::min() ||
      number > static_cast<long long>(std::numeric_limits<uint32_t>::max()))
    return false;
  *present = true;
  *value = static_cast<uint32_t>(number);
  return true;
}

inline bool Flag(const PMDictionary& args, const char* key, bool* present, bool* value) {
  *present = false;
  const PMObj* found = Find(args, key);
  if (!found)
    return true;
  long long number = 0;
  if (found->GetType() == OT_BLN) {
    *value = static_cast<bool>(*found);
  } else if (Whole(*found, &number)) {
    *value = number != 0;
  } else {
    return false;
  }
  *present = true;
  return true;
}

// The same readers for a value that may stay at its default: |value| changes only when the key
// is there.
inline bool Text(const PMDictionary& args, const char* key, std::string* value) {
  bool present = false;
  return Text(args, key, &present, value);
}
inline bool Int(const PMDictionary& args, const char* key, int* value) {
  bool present = false;
  return Int(args, key, &present, value);
}
inline bool Bits(const PMDictionary& args, const char* key, uint32_t* value) {
  bool present = false;
  return Bits(args, key, &present, value);
}
inline bool Flag(const PMDictionary& args, const char* key, bool* value) {
  bool present = false;
  return Flag(args, key, &present, value);
}

// The readers of a value the handler cannot do without: false also when the key is absent or
// nil, |value| then unchanged.
namespace required {

inline bool Text(const PMDictionary& args, const char* key, std::string* value) {
  bool present = false;
  return peerargs::Text(args, key, &present, value) && present;
}
inline bool Int(const PMDictionary& args, const char* key, int* value) {
  bool present = false;
  return peerargs::Int(args, key, &present, value) && present;
}
inline bool Bits(const PMDictionary& args, const char* key, uint32_t* value) {
  bool present = false;
  return peerargs::Bits(args, key, &present, value) && present;
}
inline bool Flag(const PMDictionary& args, const char* key, bool* value) {
  bool present = false;
  return peerargs::Flag(args, key, &present, value) && present;
}

}  // namespace required

}  // namespace peerargs

#endif  // COMMON_PMPEERARGUMENTS_H_
