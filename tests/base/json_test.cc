// Reading numbers and texts out of peers' JSON: the number kinds and decimal strings accepted,
// everything else refused without touching the output and without an exception.
#include "base/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace json_test {

// Parses text as JSON. A parse failure is flagged as a test failure, but whatever value was filled
// in is still returned.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// The expected outcome for one member value; int_value and uint_value matter only when the
// matching flag is true.
struct Case {
  const char* json;  // the member "v" of an object
  bool int_ok;
  int int_value;
  bool uint_ok;
  unsigned int uint_value;
};

// Both readers accept integral JSON numbers, including 12.0, and decimal strings with an optional
// sign, within their type's range. "2147483648" is one past the int maximum, so only the unsigned
// reader takes it. "4294967296" is one past the unsigned maximum, so neither does. Blanks, hex,
// fractions, empty strings and non-numeric types are refused, and the unsigned reader also refuses
// "-0".
const Case kCases[] = {
    {"7", true, 7, true, 7u},
    {"-7", true, -7, false, 0},
    {"0", true, 0, true, 0},
    {"2147483647", true, 2147483647, true, 2147483647u},
    {"2147483648", false, 0, true, 2147483648u},
    {"-2147483648", true, INT32_MIN, false, 0},
    {"4294967295", false, 0, true, 4294967295u},
    {"4294967296", false, 0, false, 0},
    {"12.0", true, 12, true, 12u},
    {"12.5", false, 0, false, 0},
    {"\"42\"", true, 42, true, 42u},
    {"\"+42\"", true, 42, true, 42u},
    {"\"-42\"", true, -42, false, 0},
    {"\"-0\"", true, 0, false, 0},
    {"\"-2147483648\"", true, INT32_MIN, false, 0},
    {"\"2147483648\"", false, 0, true, 2147483648u},
    {"\"4294967296\"", false, 0, false, 0},
    {"\"99999999999999999999999\"", false, 0, false, 0},
    {"\"\"", false, 0, false, 0},
    {"\"-\"", false, 0, false, 0},
    {"\" 42\"", false, 0, false, 0},
    {"\"42 \"", false, 0, false, 0},
    {"\"4x2\"", false, 0, false, 0},
    {"\"0x10\"", false, 0, false, 0},
    {"true", false, 0, false, 0},
    {"null", false, 0, false, 0},
    {"[1]", false, 0, false, 0},
    {"{\"a\":1}", false, 0, false, 0},
};

TEST(JsonTest, NumbersFromNumbersAndDecimalStrings) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json::Value object = Parse(std::string("{\"v\":") + c.json + "}");
    // The sentinel 12345 checks that a refused read leaves the output untouched.
    int i = 12345;
    EXPECT_EQ(c.int_ok, talk_base::GetIntFromJsonObject(object, "v", &i));
    EXPECT_EQ(c.int_ok ? c.int_value : 12345, i);
    unsigned int u = 12345;
    EXPECT_EQ(c.uint_ok, talk_base::GetUIntFromJsonObject(object, "v", &u));
    EXPECT_EQ(c.uint_ok ? c.uint_value : 12345u, u);
    // The bare value reads the same as the member.
    int bare = 12345;
    // GetIntFromJson reads the value directly, with no member lookup.
    EXPECT_EQ(c.int_ok, talk_base::GetIntFromJson(object["v"], &bare));
  }
}

TEST(JsonTest, Strings) {
  // Member z uses the escape for a zero byte, so its string is three bytes long.
  const Json::Value object = Parse("{\"s\":\"name\",\"n\":5,\"z\":\"a\\u0000b\",\"e\":\"\"}");
  std::string s = "kept";
  EXPECT_TRUE(talk_base::GetStringFromJsonObject(object, "s", &s));
  EXPECT_EQ("name", s);
  EXPECT_TRUE(talk_base::GetStringFromJsonObject(object, "z", &s));
  EXPECT_EQ(std::string("a\0b", 3), s);
  EXPECT_TRUE(talk_base::GetStringFromJsonObject(object, "e", &s));
  EXPECT_EQ("", s);
  // Reset so that the checks below can show failed reads leave it alone.
  s = "kept";
  EXPECT_FALSE(talk_base::GetStringFromJsonObject(object, "n", &s));
  EXPECT_FALSE(talk_base::GetStringFromJsonObject(object, "missing", &s));
  EXPECT_EQ("kept", s);
}

// Members are looked up only in objects: any other root refuses, never throws.
TEST(JsonTest, OnlyObjectsHaveMembers) {
  for (const char* text : {"[1,2]", "5", "\"v\"", "null", "true"}) {
    SCOPED_TRACE(text);
    const Json::Value root = Parse(text);
    int i = 3;
    unsigned int u = 3;
    std::string s = "kept";
    EXPECT_FALSE(talk_base::GetIntFromJsonObject(root, "v", &i));
    EXPECT_FALSE(talk_base::GetUIntFromJsonObject(root, "v", &u));
    EXPECT_FALSE(talk_base::GetStringFromJsonObject(root, "v", &s));
    EXPECT_EQ(3, i);
    EXPECT_EQ(3u, u);
    EXPECT_EQ("kept", s);
  }
}

// A key holding a zero byte is a key of its own, not a prefix match.
TEST(JsonTest, KeysCompareWhole) {
  // Both keys are present, so a lookup that stopped at the NUL or skipped over it would find a
  // value.
  const Json::Value object = Parse("{\"DeviceID\":1,\"Device\":2}");
  int i = 0;
  ASSERT_TRUE(talk_base::GetIntFromJsonObject(object, "Device", &i));
  EXPECT_EQ(2, i);
  // The nine-character key has an embedded NUL and must match neither "Device" nor "DeviceID".
  EXPECT_FALSE(talk_base::GetIntFromJsonObject(object, std::string("Device\0ID", 9), &i));
}

}  // namespace json_test
