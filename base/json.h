// Reading members of JSON values parsed with jsoncpp, as peers send them: a number may come as a
// JSON number or as a string that holds a decimal number.
//
// Pure functions: any thread, no blocking; the caller owns every value. No function throws,
// whatever the value's kind.
#ifndef BASE_JSON_H_
#define BASE_JSON_H_

#include <json/json.h>

#include <string>

namespace talk_base {

// An int from a JSON number that is an integer within the int range (a real with an integral
// value counts), or from a string of an optional sign and decimal digits alone whose value fits.
// False for anything else (booleans, null, fractions, texts with other characters, overflow),
// and |out| is then left alone.
bool GetIntFromJson(const Json::Value& in, int* out);
// The same for an unsigned int; a negative number or a string with a minus sign gives false.
bool GetUIntFromJson(const Json::Value& in, unsigned int* out);
// The text of a JSON string; false for any other kind.
bool GetStringFromJson(const Json::Value& in, std::string* out);

// The member |key| of the object |in| read as above. False when |in| is not an object, has no
// such member, or the member does not read; |out| is then left alone.
bool GetIntFromJsonObject(const Json::Value& in, const std::string& key, int* out);
bool GetUIntFromJsonObject(const Json::Value& in, const std::string& key, unsigned int* out);
bool GetStringFromJsonObject(const Json::Value& in, const std::string& key, std::string* out);

}  // namespace talk_base

#endif  // BASE_JSON_H_
