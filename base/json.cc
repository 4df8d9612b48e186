#include "base/json.h"

#include <climits>
#include <cstdint>

namespace talk_base {

namespace {

// An optional sign and at least one decimal digit, nothing else; the magnitude saturates just
// above what any 32-bit field can hold, so an overlong text reads as out of range.
bool ParseDecimal(const std::string& text, bool* negative, uint64_t* magnitude) {
  size_t i = 0;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  if (i == text.size())
    return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    if (value <= UINT32_MAX)
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *magnitude = value;
  return true;
}

// The member |key| of |in| when |in| is an object that has it, else null.
const Json::Value* Member(const Json::Value& in, const std::string& key) {
  if (!in.isObject())
    return nullptr;
  return in.find(key.data(), key.data() + key.size());
}

}  // namespace

bool GetIntFromJson(const Json::Value& in, int* out) {
  if (in.isString()) {
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(in.asString(), &negative, &magnitude))
      return false;
    if (negative ? magnitude > static_cast<uint64_t>(INT_MAX) + 1 : magnitude > INT_MAX)
      return false;
    *out =
        negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
  }
  // Booleans and null are not numbers here, though jsoncpp would convert them.
  if (!in.isInt())
    return false;
  *out = in.asInt();
  return true;
}

bool GetUIntFromJson(const Json::Value& in, unsigned int* out) {
  if (in.isString()) {
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(in.asString(), &negative, &magnitude) || negative || magnitude > UINT_MAX)
      return false;
    *out = static_cast<unsigned int>(magnitude);
    return true;
  }
  if (!in.isUInt())
    return false;
  *out = in.asUInt();
  return true;
}

bool GetStringFromJson(const Json::Value& in, std::string* out) {
  if (!in.isString())
    return false;
  *out = in.asString();
  return true;
}

bool GetIntFromJsonObject(const Json::Value& in, const std::string& key, int* out) {
  const Json::Value* member = Member(in, key);
  return member && GetIntFromJson(*member, out);
}

bool GetUIntFromJsonObject(const Json::Value& in, const std::string& key, unsigned int* out) {
  const Json::Value* member = Member(in, key);
  return member && GetUIntFromJson(*member, out);
}

bool GetStringFromJsonObject(const Json::Value& in, const std::string& key, std::string* out) {
  const Json::Value* member = Member(in, key);
  return member && GetStringFromJson(*member, out);
}

}  // namespace talk_base
