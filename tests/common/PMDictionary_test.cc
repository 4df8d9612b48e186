/*
 * Tests PMObj, a tagged value whose kind is one of the OT_ tags, and PMDictionary, a key-ordered
 * map from text to PMObj, along with the NUM_EXCEPT and NUM_ENSURE macros. Small helpers build
 * dictionaries, byte values and one value of each kind, and most tests are tables of cases run
 * under SCOPED_TRACE. Together they fix which kind and size each constructor gives and which
 * accessors and conversions throw "PMObj type not match". They also cover how numbers convert and
 * print, how ==, != and < differ, deep copies and assignment between a value and its own entries,
 * Merge, key order and the assertions of debug builds.
 */
#include "common/PMDictionary.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// gtest calls this to print a PMObj in a failed expectation, as its kind number and its ToStr
// text.
void PrintTo(const PMObj& v, std::ostream* os) {
  *os << "kind " << v.GetType() << " \"" << v.ToStr() << "\"";
}

namespace pm_dictionary_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const unsigned long long kU64Max = std::numeric_limits<unsigned long long>::max();
// The description every kind mismatch throws, as the accessor and conversion tests check.
const char kNotMatch[] = "PMObj type not match";
// The GetSize of texts, wide texts, pointers and dictionaries.
const int kPtrSize = static_cast<int>(sizeof(void*));

// These addresses serve as pointer values; two globals give two distinct addresses to compare.
int g_pointee_a;
int g_pointee_b;
// The two arrays differ only in their last byte, so equal lengths with different contents can be
// compared.
unsigned char g_bytes123[] = {1, 2, 3};
unsigned char g_bytes124[] = {1, 2, 4};

PMDictionary Dic(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary d;
  for (const auto& e : entries)
    d[e.first] = e.second;
  return d;
}

// The constructor copies the bytes, so the globals passed here are never changed through the
// value.
PMObj Bytes(unsigned char* bytes, int count) {
  return PMObj(bytes, count);
}

// Same kind, same bytes or texts, same entries (nil entries included).
bool Same(const PMObj& a, const PMObj& b) {
  // Both orders are needed because != on dictionaries looks only at the right-hand keys and treats
  // a nil entry like a missing one. After that, sizes and entries are compared in step, so nil
  // entries count here.
  if (a != b || b != a)
    return false;
  if (a.GetType() != OT_DIC)
    return true;
  const PMDictionary& x = *a.GetDic();
  const PMDictionary& y = *b.GetDic();
  if (x.size() != y.size())
    return false;
  // Both maps are ordered by key and have the same size, so the iterators meet the same positions
  // and iy never runs past its end.
  for (auto ix = x.begin(), iy = y.begin(); ix != x.end(); ++ix, ++iy) {
    if (ix->first != iy->first || !Same(ix->second, iy->second))
      return false;
  }
  return true;
}

// The description of what `f` throws as NumBaseException; "" when it
// returns.
std::string Thrown(const std::function<void()>& f) {
  // Only NumBaseException is caught; anything else propagates and fails the test.
  try {
    f();
  } catch (const NumBaseException& e) {
    return e.what();
  }
  return "";
}

// One value of every kind; the index is the kind tag.
std::vector<PMObj> OneOfEachKind() {
  // The list must follow the tag order from OT_NIL to OT_BYTES, because callers index it by kind.
  // The dictionary nests another one so that deep copies and nested printing are covered.
  return {PMObj(),
          PMObj(-7),
          PMObj(7u),
          PMObj(-70000000000LL),
          PMObj(70000000000ULL),
          PMObj(1.5f),
          PMObj(-2.25),
          PMObj("text"),
          PMObj(static_cast<void*>(&g_pointee_a)),
          PMObj(true),
          PMObj(Dic({{"a", 1}, {"n", Dic({{"x", "t"}})}})),
          PMObj(L"wide"),
          Bytes(g_bytes123, 3)};
}

// ---------------------------------------------------------------------------
// Construction

struct CtorCase {
  const char* name;
  std::function<PMObj()> make;
  int kind;
  // The GetSize expected: the value's width for numbers and bool, the pointer width for texts,
  // pointers and dictionaries, and the count for bytes.
  int size;
};

TEST(PMObjTest, ConstructionGivesKindAndSize) {
  // Static arrays can be used by the capture-free lambdas below.
  static char mutable_text[] = "m";
  static wchar_t mutable_wide[] = L"m";
  static signed char signed_text[] = "s";
  // char, int16_t and uint8_t all promote to S32. A null text stays OT_STR, and a negative byte
  // count gives size 0.
  const CtorCase cases[] = {
      {"none", [] { return PMObj(); }, OT_NIL, 8},
      {"int literal 0", [] { return PMObj(0); }, OT_S32, 4},
      {"char promotes to int", [] { return PMObj('a'); }, OT_S32, 4},
      {"int16_t", [] { return PMObj(static_cast<int16_t>(-3)); }, OT_S32, 4},
      {"uint8_t", [] { return PMObj(static_cast<uint8_t>(3)); }, OT_S32, 4},
      {"unsigned", [] { return PMObj(7u); }, OT_U32, 4},
      {"long long", [] { return PMObj(-7LL); }, OT_S64, 8},
      {"unsigned long long", [] { return PMObj(7ULL); }, OT_U64, 8},
      {"float", [] { return PMObj(1.5f); }, OT_F32, 4},
      {"double", [] { return PMObj(1.5); }, OT_F64, 8},
      {"text literal", [] { return PMObj("x"); }, OT_STR, kPtrSize},
      {"char*", [] { return PMObj(mutable_text); }, OT_STR, kPtrSize},
      {"signed char*", [] { return PMObj(signed_text); }, OT_STR, kPtrSize},
      {"const signed char*", [] { return PMObj(static_cast<const signed char*>(signed_text)); },
       OT_STR, kPtrSize},
      {"null text", [] { return PMObj(static_cast<const char*>(nullptr)); }, OT_STR, kPtrSize},
      {"wide literal", [] { return PMObj(L"w"); }, OT_WSTR, kPtrSize},
      {"wchar_t*", [] { return PMObj(mutable_wide); }, OT_WSTR, kPtrSize},
      {"null wide", [] { return PMObj(static_cast<const wchar_t*>(nullptr)); }, OT_WSTR, kPtrSize},
      {"void*", [] { return PMObj(static_cast<void*>(&g_pointee_a)); }, OT_PTR, kPtrSize},
      {"object pointer", [] { return PMObj(&g_pointee_a); }, OT_PTR, kPtrSize},
      {"bool", [] { return PMObj(true); }, OT_BLN, 1},
      {"dictionary", [] { return PMObj(PMDictionary()); }, OT_DIC, kPtrSize},
      {"3 bytes", [] { return Bytes(g_bytes123, 3); }, OT_BYTES, 3},
      {"0 bytes", [] { return Bytes(g_bytes123, 0); }, OT_BYTES, 0},
      {"negative count", [] { return Bytes(g_bytes123, -1); }, OT_BYTES, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PMObj v = c.make();
    EXPECT_EQ(v.GetType(), c.kind);
    EXPECT_EQ(v.GetSize(), c.size);
    // A copy must keep both the kind and the size.
    PMObj copy(v);
    EXPECT_EQ(copy.GetType(), c.kind);
    EXPECT_EQ(copy.GetSize(), c.size);
  }
}

TEST(PMObjTest, ArgumentsThatWouldPickAPlatformDependentOrWrongKindDoNotCompile) {
  static_assert(!std::is_constructible<PMObj, long>::value, "long is 32 or 64 bits");
  static_assert(!std::is_constructible<PMObj, unsigned long>::value, "likewise");
  static_assert(!std::is_constructible<PMObj, const int*>::value, "would become a bool");
  static_assert(!std::is_constructible<PMObj, std::string>::value, "pass c_str()");
  static_assert(std::is_constructible<PMObj, int*>::value, "a pointer value");
}

// Nil is 8 bytes wide and all of them are zero; a default PMObj equals PMObj::NIL.
TEST(PMObjTest, NilHasZeroValueBytes) {
  PMObj v;
  unsigned char zero[8] = {};
  EXPECT_EQ(memcmp(v.GetRaw(), zero, 8), 0);
  EXPECT_EQ(PMObj::NIL.GetType(), OT_NIL);
  EXPECT_EQ(PMObj::NIL.GetSize(), 8);
  EXPECT_TRUE(v == PMObj::NIL);
  EXPECT_FALSE(v != PMObj::NIL);
  EXPECT_EQ(v.ToStr(), "(nil)");
  EXPECT_EQ(PMObj::NIL.ToStr(), "(nil)");
}

TEST(PMObjTest, OwnedDataIsCopiedIn) {
  char text[] = "abc";
  wchar_t wide[] = L"abc";
  unsigned char bytes[] = {9, 8, 7};
  PMDictionary dic = Dic({{"k", 1}});
  PMObj t(text), w(wide), b(bytes, 3), d(dic);
  // The sources change after construction; the values must still show the originals.
  text[0] = 'X';
  wide[0] = L'X';
  bytes[0] = 0;
  dic["k"] = 2;
  dic["new"] = 3;
  EXPECT_STREQ(t.GetStr(), "abc");
  EXPECT_STREQ(w.GetWStr(), L"abc");
  unsigned char* held = nullptr;
  ASSERT_EQ(b.GetBytes(&held), 3);
  EXPECT_NE(held, bytes);
  EXPECT_EQ(held[0], 9);
  EXPECT_EQ(d.ToStr(), "{k: 1}");
}

// ---------------------------------------------------------------------------
// Accessors

struct AccessorCase {
  const char* name;
  int accepted_kind;
  std::function<void(const PMObj&)> call;
};

// Every accessor is tried on every kind, and only its own kind may return without throwing.
TEST(PMObjTest, AccessorsAcceptOnlyTheirKind) {
  const AccessorCase cases[] = {
      {"GetStr", OT_STR, [](const PMObj& v) { v.GetStr(); }},
      {"GetWStr", OT_WSTR, [](const PMObj& v) { v.GetWStr(); }},
      {"GetPtr", OT_PTR, [](const PMObj& v) { v.GetPtr(); }},
      {"GetDic", OT_DIC, [](const PMObj& v) { v.GetDic(); }},
      {"GetBytes", OT_BYTES,
       [](const PMObj& v) {
         unsigned char* p = nullptr;
         v.GetBytes(&p);
       }},
  };
  const std::vector<PMObj> values = OneOfEachKind();
  for (const auto& c : cases) {
    for (const PMObj& v : values) {
      SCOPED_TRACE(std::string(c.name) + " on kind " + std::to_string(v.GetType()));
      EXPECT_EQ(Thrown([&] { c.call(v); }), v.GetType() == c.accepted_kind ? "" : kNotMatch);
    }
  }
}

// GetDic returns a mutable pointer, so edits through it change the held dictionary.
TEST(PMObjTest, AccessorsReturnTheHeldData) {
  std::vector<PMObj> v = OneOfEachKind();
  EXPECT_STREQ(v[OT_STR].GetStr(), "text");
  EXPECT_STREQ(v[OT_WSTR].GetWStr(), L"wide");
  EXPECT_EQ(v[OT_PTR].GetPtr(), &g_pointee_a);
  EXPECT_EQ(v[OT_DIC].GetDic()->size(), 2u);
  unsigned char* p = nullptr;
  EXPECT_EQ(v[OT_BYTES].GetBytes(&p), 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, g_bytes123, 3), 0);
  // The dictionary may be changed in place through the accessor.
  (*v[OT_DIC].GetDic())["z"] = 5;
  // The new key "z" prints last because keys are kept in order.
  EXPECT_EQ(v[OT_DIC].ToStr(), "{a: 1, n: {x: t}, z: 5}");
}

// ---------------------------------------------------------------------------
// Conversions

struct ConversionCase {
  const char* name;
  PMObj v;
  int i;
  unsigned int u;
  long long ll;
  unsigned long long ull;
  float f;
  double d;
  bool b;
};

// NaN never compares equal, so it is checked with isnan.
void ExpectSameFloat(double got, double want) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_EQ(got, want);
}

TEST(PMObjTest, ConversionsOfNumbersAndBooleans) {
  const long long kLLMax = std::numeric_limits<long long>::max();
  const long long kLLMin = std::numeric_limits<long long>::min();
  // Integer conversions keep the low bits: S64 2^32+5 gives int 5, and S32 -1 gives unsigned
  // 4294967295. Floats truncate toward zero and saturate at the target's limits: 3e9 gives
  // INT32_MAX, and -1.5 gives unsigned 0. NaN converts to 0 yet is true as a bool, while -0.0 is
  // false. U32 max becomes the float 4294967296 after rounding.
  const ConversionCase cases[] = {
      // name, value, int, unsigned, long long, unsigned long long, float, double, bool
      {"S32 5", PMObj(5), 5, 5u, 5, 5, 5.0f, 5.0, true},
      {"S32 0", PMObj(0), 0, 0u, 0, 0, 0.0f, 0.0, false},
      {"S32 -1", PMObj(-1), -1, 4294967295u, -1, kU64Max, -1.0f, -1.0, true},
      {"S32 min", PMObj(INT32_MIN), INT32_MIN, 2147483648u, INT32_MIN, 0xFFFFFFFF80000000ULL,
       -2147483648.0f, -2147483648.0, true},
      {"U32 max", PMObj(4294967295u), -1, 4294967295u, 4294967295LL, 4294967295ULL, 4294967296.0f,
       4294967295.0, true},
      {"U32 2^31", PMObj(2147483648u), INT32_MIN, 2147483648u, 2147483648LL, 2147483648ULL,
       2147483648.0f, 2147483648.0, true},
      {"S64 2^32+5", PMObj(4294967301LL), 5, 5u, 4294967301LL, 4294967301ULL, 4294967296.0f,
       4294967301.0, true},
      {"S64 2^32 (low bits 0)", PMObj(4294967296LL), 0, 0u, 4294967296LL, 4294967296ULL,
       4294967296.0f, 4294967296.0, true},
      {"S64 -1", PMObj(-1LL), -1, 4294967295u, -1, kU64Max, -1.0f, -1.0, true},
      {"U64 max", PMObj(kU64Max), -1, 4294967295u, -1, kU64Max, 18446744073709551616.0f,
       18446744073709551616.0, true},
      {"U64 0", PMObj(0ULL), 0, 0u, 0, 0, 0.0f, 0.0, false},
      {"F32 3.9", PMObj(3.9f), 3, 3u, 3, 3, 3.9f, static_cast<double>(3.9f), true},
      {"F32 -1.5", PMObj(-1.5f), -1, 0u, -1, 0, -1.5f, -1.5, true},
      {"F32 -0.0", PMObj(-0.0f), 0, 0u, 0, 0, -0.0f, -0.0, false},
      {"F32 3e9", PMObj(3e9f), INT32_MAX, 3000000000u, 3000000000LL, 3000000000ULL, 3e9f, 3e9,
       true},
      {"F32 NaN", PMObj(std::numeric_limits<float>::quiet_NaN()), 0, 0u, 0, 0, NAN, kNaN, true},
      {"F64 2147483647.9", PMObj(2147483647.9), INT32_MAX, 2147483647u, 2147483647LL, 2147483647ULL,
       2147483648.0f, 2147483647.9, true},
      {"F64 4294967295.5", PMObj(4294967295.5), INT32_MAX, 4294967295u, 4294967295LL, 4294967295ULL,
       4294967296.0f, 4294967295.5, true},
      {"F64 -3e10", PMObj(-3e10), INT32_MIN, 0u, -30000000000LL, 0, static_cast<float>(-3e10),
       -3e10, true},
      {"F64 1e30", PMObj(1e30), INT32_MAX, 4294967295u, kLLMax, kU64Max, static_cast<float>(1e30),
       1e30, true},
      {"F64 -1e30", PMObj(-1e30), INT32_MIN, 0u, kLLMin, 0, static_cast<float>(-1e30), -1e30, true},
      {"F64 inf", PMObj(kInf), INT32_MAX, 4294967295u, kLLMax, kU64Max, INFINITY, kInf, true},
      {"F64 NaN", PMObj(kNaN), 0, 0u, 0, 0, NAN, kNaN, true},
      {"BLN true", PMObj(true), 1, 1u, 1, 1, 1.0f, 1.0, true},
      {"BLN false", PMObj(false), 0, 0u, 0, 0, 0.0f, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.v), c.i);
    EXPECT_EQ(static_cast<unsigned int>(c.v), c.u);
    EXPECT_EQ(static_cast<long long>(c.v), c.ll);
    EXPECT_EQ(static_cast<unsigned long long>(c.v), c.ull);
    ExpectSameFloat(static_cast<float>(c.v), c.f);
    ExpectSameFloat(static_cast<double>(c.v), c.d);
    EXPECT_EQ(static_cast<bool>(c.v), c.b);
  }
}

TEST(PMObjTest, ConversionsRefuseNonNumericKinds) {
  const std::function<void(const PMObj&)> conversions[] = {
      [](const PMObj& v) { (void)static_cast<int>(v); },
      [](const PMObj& v) { (void)static_cast<unsigned int>(v); },
      [](const PMObj& v) { (void)static_cast<long long>(v); },
      [](const PMObj& v) { (void)static_cast<unsigned long long>(v); },
      [](const PMObj& v) { (void)static_cast<float>(v); },
      [](const PMObj& v) { (void)static_cast<double>(v); },
      [](const PMObj& v) { (void)static_cast<bool>(v); },
  };
  const std::vector<PMObj> values = OneOfEachKind();
  // Each tag doubles as an index into OneOfEachKind.
  for (int kind : {OT_NIL, OT_STR, OT_PTR, OT_DIC, OT_WSTR, OT_BYTES}) {
    // 7 is the number of conversions listed above.
    for (size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " conversion " + std::to_string(i));
      EXPECT_EQ(Thrown([&] { conversions[i](values[kind]); }), kNotMatch);
    }
  }
  // A text holding a number is still a text.
  EXPECT_EQ(Thrown([] { (void)static_cast<int>(PMObj("12")); }), kNotMatch);
}

struct LenientCase {
  const char* name;
  PMObj v;
  int int_value;
  bool bool_value;
};

// For a text, IntValue reads decimal digits after blanks and a sign, stops at the first other
// character, and saturates out of range. For a text, BoolValue is true only for "true" in any case
// or for a nonzero number. A float goes through unsigned: 3e9 becomes 3000000000u, read as int
// that is 3000000000 - 4294967296 = -1294967296, and -1.5 becomes 0.
TEST(PMObjTest, LenientReadersOfNumbersAndTexts) {
  const LenientCase cases[] = {
      {"text 12", PMObj("12"), 12, true},
      {"text 12abc", PMObj("12abc"), 12, true},
      {"text abc", PMObj("abc"), 0, false},
      {"empty text", PMObj(""), 0, false},
      {"leading blanks and sign", PMObj("  -7"), -7, true},
      {"plus sign", PMObj("+3"), 3, true},
      {"hex is not read", PMObj("0x10"), 0, false},
      // A 32-bit atol saturates; plain truncation would give 0 and false.
      {"text 2^32", PMObj("4294967296"), INT32_MAX, true},
      {"text beyond long long", PMObj("99999999999999999999"), INT32_MAX, true},
      {"text below -2^31", PMObj("-99999999999"), INT32_MIN, true},
      {"text TRUE", PMObj("TRUE"), 0, true},
      {"text tRuE", PMObj("tRuE"), 0, true},
      {"text False", PMObj("False"), 0, false},
      {"text 'true ' is not true", PMObj("true "), 0, false},
      {"text 2", PMObj("2"), 2, true},
      {"text 0", PMObj("0"), 0, false},
      {"text yes", PMObj("yes"), 0, false},
      {"S32 -5", PMObj(-5), -5, true},
      {"U32 max", PMObj(4294967295u), -1, true},
      {"S64 2^32+7", PMObj(4294967303LL), 7, true},
      {"S64 2^32 (low bits 0)", PMObj(4294967296LL), 0, true},
      {"F32 -1.5", PMObj(-1.5f), 0, true},
      {"F64 3.9", PMObj(3.9), 3, true},
      {"F64 3e9 through unsigned", PMObj(3e9), -1294967296, true},
      {"F64 -0.0", PMObj(-0.0), 0, false},
      {"F64 NaN", PMObj(kNaN), 0, true},
      {"BLN true", PMObj(true), 1, true},
      {"BLN false", PMObj(false), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PMObj v = c.v;
    EXPECT_EQ(v.IntValue(), c.int_value);
    EXPECT_EQ(v.BoolValue(), c.bool_value);
  }
}

// Unlike the static_cast conversions, these also accept OT_STR, so texts are left out of this
// list.
TEST(PMObjTest, LenientReadersRefuseOtherKinds) {
  std::vector<PMObj> values = OneOfEachKind();
  for (int kind : {OT_NIL, OT_PTR, OT_DIC, OT_WSTR, OT_BYTES}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    EXPECT_EQ(Thrown([&] { values[kind].IntValue(); }), kNotMatch);
    EXPECT_EQ(Thrown([&] { values[kind].BoolValue(); }), kNotMatch);
  }
}

// ---------------------------------------------------------------------------
// Text forms

struct TextCase {
  const char* name;
  PMObj v;
  std::string str;
  std::wstring wstr;
};

// Floats print in the %g style with six significant digits, so 1/3 gives 0.333333 and 2500000
// gives 2.5e+06. StringValue must match ToStr for every case.
TEST(PMObjTest, TextForms) {
  const TextCase cases[] = {
      {"nil", PMObj(), "(nil)", L"(nil)"},
      {"S32", PMObj(-42), "-42", L"-42"},
      {"U32", PMObj(4294967295u), "4294967295", L"4294967295"},
      {"S64", PMObj(std::numeric_limits<long long>::min()), "-9223372036854775808",
       L"-9223372036854775808"},
      {"U64", PMObj(kU64Max), "18446744073709551615", L"18446744073709551615"},
      {"F32 0.1", PMObj(0.1f), "0.1", L"0.1"},
      {"F32 -0", PMObj(-0.0f), "-0", L"-0"},
      {"F64 1.5", PMObj(1.5), "1.5", L"1.5"},
      {"F64 2500000", PMObj(2500000.0), "2.5e+06", L"2.5e+06"},
      {"F64 1/3", PMObj(1.0 / 3), "0.333333", L"0.333333"},
      {"F64 1e-5", PMObj(1e-5), "1e-05", L"1e-05"},
      {"F64 inf", PMObj(kInf), "inf", L"inf"},
      {"text", PMObj("a b"), "a b", L"a b"},
      // Each byte widens to the character of the same value.
      {"text with UTF-8 bytes", PMObj("h\xC3\xA9"), "h\xC3\xA9", L"h\u00C3\u00A9"},
      {"BLN true", PMObj(true), "true", L"true"},
      {"BLN false", PMObj(false), "false", L"false"},
      {"null pointer", PMObj(static_cast<void*>(nullptr)), "0", L"0"},
      // The 8-bit form of a wide text is UTF-8; surrogates and code points
      // past U+10FFFF print as '?'.
      {"wide", PMObj(L"w\u00E9\u20AC\U0001F600"), "w\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       L"w\u00E9\u20AC\U0001F600"},
      {"wide, invalid code points",
       PMObj(std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}
                 .c_str()),
       "a??", std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}},
      {"empty dictionary", PMObj(PMDictionary()), "{}", L"{}"},
      {"dictionary", PMObj(Dic({{"b", Dic({{"x", "t"}, {"y", PMObj()}})}, {"a", 1.5}})),
       "{a: 1.5, b: {x: t, y: (nil)}}", L"{a: 1.5, b: {x: t, y: (nil)}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.ToStr(), c.str);
    EXPECT_EQ(c.v.ToWStr(), c.wstr);
    PMObj v = c.v;
    EXPECT_EQ(v.StringValue(), c.str);
  }
}

// A pointer prints as its address in decimal, while a byte value prints the address of its own
// buffer in %p form, not its contents.
TEST(PMObjTest, TextFormsOfAddresses) {
  PMObj ptr(static_cast<void*>(&g_pointee_a));
  std::string decimal = std::to_string(reinterpret_cast<uintptr_t>(&g_pointee_a));
  EXPECT_EQ(ptr.ToStr(), decimal);
  EXPECT_EQ(ptr.ToWStr(), std::wstring(decimal.begin(), decimal.end()));

  PMObj bytes = Bytes(g_bytes123, 3);
  unsigned char* held = nullptr;
  bytes.GetBytes(&held);
  char hex[32];
  snprintf(hex, sizeof(hex), "%p", static_cast<void*>(held));
  EXPECT_EQ(bytes.ToStr(), hex);
  EXPECT_EQ(bytes.ToWStr(), std::wstring(hex, hex + strlen(hex)));
}

// ---------------------------------------------------------------------------
// Comparisons

struct CompareCase {
  const char* name;
  PMObj lhs;
  PMObj rhs;
  bool eq;
  bool ne;
};

TEST(PMObjTest, EqualAndNotEqual) {
  const float kFNaN = std::numeric_limits<float>::quiet_NaN();
  // == and != are not negations of each other here, so each case states both results; NaN, for
  // instance, is neither equal nor unequal to itself.
  const CompareCase cases[] = {
      {"nil, NIL", PMObj(), PMObj::NIL, true, false},
      {"nil, S32 0", PMObj(), PMObj(0), false, true},
      {"S32 5, S32 5", PMObj(5), PMObj(5), true, false},
      {"S32 5, S32 6", PMObj(5), PMObj(6), false, true},
      // Mixed signedness: == compares the bits, != sees different kinds.
      {"S32 5, U32 5", PMObj(5), PMObj(5u), true, true},
      {"U32 5, S32 5", PMObj(5u), PMObj(5), true, true},
      {"S32 -1, U32 max", PMObj(-1), PMObj(4294967295u), true, true},
      {"S32 5, U32 6", PMObj(5), PMObj(6u), false, true},
      {"S32 5, S64 5", PMObj(5), PMObj(5LL), false, true},
      {"S64 -1, U64 max", PMObj(-1LL), PMObj(kU64Max), true, true},
      {"U64 7, U64 7", PMObj(7ULL), PMObj(7ULL), true, false},
      // Floats: == is numeric, != compares bits.
      {"F32 0, F32 -0", PMObj(0.0f), PMObj(-0.0f), true, true},
      {"F64 0, F64 -0", PMObj(0.0), PMObj(-0.0), true, true},
      {"F32 NaN, same NaN", PMObj(kFNaN), PMObj(kFNaN), false, false},
      {"F64 NaN, same NaN", PMObj(kNaN), PMObj(kNaN), false, false},
      {"F64 1.5, F64 1.5", PMObj(1.5), PMObj(1.5), true, false},
      {"F32 1.5, F64 1.5", PMObj(1.5f), PMObj(1.5), false, true},
      {"text abc, abc", PMObj("abc"), PMObj("abc"), true, false},
      {"text abc, abd", PMObj("abc"), PMObj("abd"), false, true},
      {"text 5, S32 5", PMObj("5"), PMObj(5), false, true},
      {"wide x, x", PMObj(L"x"), PMObj(L"x"), true, false},
      {"wide x, y", PMObj(L"x"), PMObj(L"y"), false, true},
      {"text x, wide x", PMObj("x"), PMObj(L"x"), false, true},
      {"pointer a, a", PMObj(&g_pointee_a), PMObj(&g_pointee_a), true, false},
      {"pointer a, b", PMObj(&g_pointee_a), PMObj(&g_pointee_b), false, true},
      {"BLN true, true", PMObj(true), PMObj(true), true, false},
      {"BLN true, false", PMObj(true), PMObj(false), false, true},
      {"BLN true, S32 1", PMObj(true), PMObj(1), false, true},
      {"bytes 123, 123", Bytes(g_bytes123, 3), Bytes(g_bytes123, 3), true, false},
      {"bytes 123, 124", Bytes(g_bytes123, 3), Bytes(g_bytes124, 3), false, true},
      {"bytes 123, 12", Bytes(g_bytes123, 3), Bytes(g_bytes123, 2), false, true},
      {"bytes empty, empty", Bytes(g_bytes123, 0), Bytes(g_bytes124, 0), true, false},
      // Dictionaries: only the right-hand keys are looked at.
      {"{a:1,b:2}, {a:1}", Dic({{"a", 1}, {"b", 2}}), Dic({{"a", 1}}), true, false},
      {"{a:1}, {a:1,b:2}", Dic({{"a", 1}}), Dic({{"a", 1}, {"b", 2}}), false, true},
      {"{a:1}, {a:2}", Dic({{"a", 1}}), Dic({{"a", 2}}), false, true},
      {"{}, {}", PMDictionary(), PMDictionary(), true, false},
      {"{}, {a:nil}", PMDictionary(), Dic({{"a", PMObj()}}), true, false},
      {"{a:nil}, {}", Dic({{"a", PMObj()}}), PMDictionary(), true, false},
      {"nested equal", Dic({{"a", Dic({{"x", "t"}})}}), Dic({{"a", Dic({{"x", "t"}})}}), true,
       false},
      {"nested differs", Dic({{"a", Dic({{"x", "t"}})}}), Dic({{"a", Dic({{"x", "u"}})}}), false,
       true},
      // Entries compare with !=, so 1 and 1u differ inside a dictionary.
      {"{a:1u}, {a:1}", Dic({{"a", 1u}}), Dic({{"a", 1}}), false, true},
      {"{a:0.0}, {a:-0.0}", Dic({{"a", 0.0}}), Dic({{"a", -0.0}}), false, true},
      {"dictionary, S32", Dic({{"a", 1}}), PMObj(1), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lhs == c.rhs, c.eq);
    EXPECT_EQ(c.lhs != c.rhs, c.ne);
  }
}

// Comparing only looks up keys and adds none; operator[] would have inserted nil entries.
TEST(PMObjTest, ComparingDictionariesAddsNoEntries) {
  PMObj big(Dic({{"a", 1}, {"b", 2}}));
  PMObj small(Dic({{"a", 1}}));
  EXPECT_TRUE(big == small);
  EXPECT_FALSE(small == big);
  EXPECT_TRUE(small != big);
  EXPECT_EQ(big.GetDic()->size(), 2u);
  EXPECT_EQ(small.GetDic()->size(), 1u);
  EXPECT_EQ(small.GetDic()->count("b"), 0u);
}

struct LessCase {
  const char* name;
  PMObj lhs;
  PMObj rhs;
  bool less;
};

// < compares kind tags first, then the raw value bytes. The probe reads the first byte of a 16-bit
// 1, which is 1 only on a little-endian machine. There, 256 starts with byte 0 and 1 starts with
// byte 1, so 256 < 1. The first byte of -1 is 0xFF, so -1 is not less than 0.
TEST(PMObjTest, LessThan) {
  const uint16_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) != 1)
    GTEST_SKIP() << "byte order of the device assumed";
  const LessCase cases[] = {
      {"kinds first: S32 < U32", PMObj(100), PMObj(0u), true},
      {"kinds first: U32 !< S32", PMObj(0u), PMObj(100), false},
      {"S32 < dictionary by kind", PMObj(5), PMObj(PMDictionary()), true},
      {"text < wide by kind", PMObj("z"), PMObj(L"a"), true},
      {"nil, nil", PMObj(), PMObj(), false},
      {"S32 1 < 2", PMObj(1), PMObj(2), true},
      {"S32 2 !< 1", PMObj(2), PMObj(1), false},
      {"S32 equal", PMObj(2), PMObj(2), false},
      // Byte-wise on a little-endian machine, not numeric.
      {"S32 256 < 1", PMObj(256), PMObj(1), true},
      {"S32 -1 !< 0", PMObj(-1), PMObj(0), false},
      {"F64 2.0 < 1.0 byte-wise", PMObj(2.0), PMObj(1.0), true},
      {"text abc < abd", PMObj("abc"), PMObj("abd"), true},
      {"text b !< abc", PMObj("b"), PMObj("abc"), false},
      {"wide a < b", PMObj(L"a"), PMObj(L"b"), true},
      {"BLN false < true", PMObj(false), PMObj(true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lhs < c.rhs, c.less);
  }
}

// ---------------------------------------------------------------------------
// Copies and assignment

TEST(PMObjTest, AssignmentBetweenEveryPairOfKindsCopiesDeeply) {
  // Every source kind is assigned over every target kind. Assignment must return the target and
  // copy all owned data.
  const std::vector<PMObj> sources = OneOfEachKind();
  for (const PMObj& source : sources) {
    for (int target_kind = OT_NIL; target_kind <= OT_BYTES; ++target_kind) {
      SCOPED_TRACE("kind " + std::to_string(target_kind) + " <- kind " +
                   std::to_string(source.GetType()));
      // A fresh list each time gives a new target, unaffected by earlier assignments.
      PMObj target = OneOfEachKind()[target_kind];
      PMObj& result = (target = source);
      EXPECT_EQ(&result, &target);
      EXPECT_EQ(target.GetType(), source.GetType());
      EXPECT_EQ(target.GetSize(), source.GetSize());
      EXPECT_TRUE(Same(target, source));
      const int kind = source.GetType();
      // Different addresses show that the text was copied, not shared.
      if (kind == OT_STR) {
        EXPECT_NE(target.GetStr(), source.GetStr());
      }
      if (kind == OT_WSTR) {
        EXPECT_NE(target.GetWStr(), source.GetWStr());
      }
      if (kind == OT_DIC) {
        EXPECT_NE(target.GetDic(), source.GetDic());
      }
      if (kind == OT_BYTES) {
        unsigned char *a = nullptr, *b = nullptr;
        target.GetBytes(&a);
        source.GetBytes(&b);
        EXPECT_NE(a, b);
      }
    }
  }
}

// Nested dictionaries are copied deeply, while a pointer value copies only the address.
TEST(PMObjTest, CopyOfDictionaryIsIndependentButPointerIsShared) {
  PMObj first(Dic({{"n", Dic({{"x", 1}})}, {"s", "t"}}));
  PMObj second(first);
  (*(*second.GetDic())["n"].GetDic())["x"] = 2;
  (*second.GetDic())["s"] = "changed";
  EXPECT_EQ(first.ToStr(), "{n: {x: 1}, s: t}");
  EXPECT_EQ(second.ToStr(), "{n: {x: 2}, s: changed}");

  PMDictionary plain = *first.GetDic();  // the map's own copy is deep too
  (*plain["n"].GetDic())["x"] = 3;
  EXPECT_EQ(first.ToStr(), "{n: {x: 1}, s: t}");

  PMObj p(&g_pointee_a);
  PMObj q(p);
  EXPECT_EQ(q.GetPtr(), &g_pointee_a);
}

// An 8-byte integer is replaced by a 3-byte buffer that the value now owns.
TEST(PMObjTest, BytesOverAnInteger) {
  PMObj v(-70000000000LL);
  unsigned char source[] = {7, 8, 9};
  v = Bytes(source, 3);
  source[0] = 0;
  EXPECT_EQ(v.GetType(), OT_BYTES);
  EXPECT_EQ(v.GetSize(), 3);
  unsigned char* held = nullptr;
  EXPECT_EQ(v.GetBytes(&held), 3);
  EXPECT_NE(held, source);
  EXPECT_EQ(held[0], 7);
  EXPECT_EQ(held[2], 9);
}

TEST(PMObjTest, SelfAssignmentKeepsTheValue) {
  std::vector<PMObj> values = OneOfEachKind();
  const std::vector<PMObj> expected = OneOfEachKind();
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE("kind " + std::to_string(i));
    PMObj& v = values[i];
    const PMObj& same = values[i];
    // Assigning a value to itself must keep every kind intact, including owned texts, bytes and
    // dictionaries.
    v = same;
    EXPECT_TRUE(Same(v, expected[i]));
  }
}

TEST(PMObjTest, AssignmentBetweenAValueAndItsOwnEntries) {
  // The whole value into one of its entries: the entry is added (nil)
  // before the copy is taken.
  PMObj v(Dic({{"a", 1}}));
  (*v.GetDic())["self"] = v;
  EXPECT_EQ(v.ToStr(), "{a: 1, self: {a: 1, self: (nil)}}");

  // An entry into the value that holds it: the entry dies with the old
  // dictionary, after it was copied.
  PMObj w(Dic({{"a", Dic({{"x", "t"}})}, {"b", 2}}));
  w = (*w.GetDic())["a"];
  EXPECT_EQ(w.ToStr(), "{x: t}");

  // A nested entry into the entry that holds it.
  PMObj n(Dic({{"a", Dic({{"b", Dic({{"c", 3}})}})}}));
  PMObj& a = (*n.GetDic())["a"];
  // The 3 held two levels down inside a is copied before a's old dictionary, which holds it, is
  // released, giving {a: 3}.
  a = (*(*a.GetDic())["b"].GetDic())["c"];
  EXPECT_EQ(n.ToStr(), "{a: 3}");
}

// ---------------------------------------------------------------------------
// Merge

struct MergeCase {
  const char* name;
  PMObj target;
  PMObj other;
  PMObj expected;
};

// When both sides are dictionaries, Merge combines them entry by entry, recursively. Otherwise the
// other value replaces the target whole, even when that value is nil. An empty dictionary leaves
// the target as it is.
TEST(PMObjTest, Merge) {
  const MergeCase cases[] = {
      {"nested dictionaries", Dic({{"a", Dic({{"x", 1}})}}),
       Dic({{"a", Dic({{"y", 2}})}, {"b", 3}}), Dic({{"a", Dic({{"x", 1}, {"y", 2}})}, {"b", 3}})},
      {"number into dictionary", Dic({{"a", 1}}), PMObj(5), PMObj(5)},
      {"dictionary into number", PMObj(5), Dic({{"a", 1}}), Dic({{"a", 1}})},
      {"into nil", PMObj(), Dic({{"a", 1}}), Dic({{"a", 1}})},
      {"nil into text", PMObj("x"), PMObj(), PMObj()},
      {"entry holding nil", Dic({{"a", PMObj()}}), Dic({{"a", 1}}), Dic({{"a", 1}})},
      {"entry replaced", Dic({{"a", 1}, {"b", 2}}), Dic({{"a", "s"}}), Dic({{"a", "s"}, {"b", 2}})},
      {"entry dictionary by number", Dic({{"a", Dic({{"x", 1}})}}), Dic({{"a", 7}}),
       Dic({{"a", 7}})},
      {"entry number by dictionary", Dic({{"a", 7}}), Dic({{"a", Dic({{"x", 1}})}}),
       Dic({{"a", Dic({{"x", 1}})}})},
      {"nil replaces a nested entry", Dic({{"a", Dic({{"x", 1}})}}),
       Dic({{"a", Dic({{"x", PMObj()}})}}), Dic({{"a", Dic({{"x", PMObj()}})}})},
      {"empty dictionary changes nothing", Dic({{"a", 1}}), PMDictionary(), Dic({{"a", 1}})},
      {"bytes into dictionary entry", Dic({{"a", 1}}), Dic({{"a", Bytes(g_bytes123, 3)}}),
       Dic({{"a", Bytes(g_bytes123, 3)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PMObj target = c.target;
    // Merge returns the object it was called on.
    PMObj& result = target.Merge(c.other);
    EXPECT_EQ(&result, &target);
    EXPECT_TRUE(Same(target, c.expected)) << target.ToStr();
  }
}

// Changing the source after the merge must not reach the merged copy.
TEST(PMObjTest, MergedEntriesAreCopies) {
  PMObj target(Dic({{"a", 1}}));
  PMObj other(Dic({{"n", Dic({{"x", 1}})}}));
  target.Merge(other);
  (*(*other.GetDic())["n"].GetDic())["x"] = 2;
  EXPECT_EQ(target.ToStr(), "{a: 1, n: {x: 1}}");
}

TEST(PMObjTest, MergeWithItselfOrItsOwnEntry) {
  PMObj v(Dic({{"a", Dic({{"x", 1}})}, {"b", PMObj()}}));
  // Merging a value into itself must leave it unchanged, its nil entry included.
  v.Merge(v);
  EXPECT_EQ(v.ToStr(), "{a: {x: 1}, b: (nil)}");

  // The entry merged in is replaced while it is being walked.
  PMObj w(Dic({{"a", Dic({{"a", 1}})}}));
  // The merged entry {a: 1} has a number under "a", and that number replaces w's dictionary under
  // "a", so the result is {a: 1}.
  w.Merge((*w.GetDic())["a"]);
  EXPECT_EQ(w.ToStr(), "{a: 1}");

  // A value merged into one of its own entries.
  PMObj u(Dic({{"k", Dic({{"z", 0}})}}));
  (*u.GetDic())["k"].Merge(u);
  // k holds {z: 0}, and u is {k: {z: 0}}. Merging u into k adds "k" with a copy of {z: 0} and
  // keeps z, which nests to the result shown.
  EXPECT_EQ(u.ToStr(), "{k: {k: {z: 0}, z: 0}}");
}

// ---------------------------------------------------------------------------
// The dictionary

TEST(PMDictionaryTest, KeysAreOrderedByteWise) {
  // Keys sort by byte value: digits, then upper case, underscore and lower case, with high bytes
  // last.
  PMDictionary d;
  for (const char* key : {"b", "aa", "B", "a", "_", "\xC3\xA9", "1"})
    d[key] = 1;
  std::string order;
  for (const auto& entry : d)
    order += entry.first + ",";
  EXPECT_EQ(order, "1,B,_,a,aa,b,\xC3\xA9,");
}

// As with std::map, reading a missing key through operator[] inserts it, here as nil, so the size
// grows to 2.
TEST(PMDictionaryTest, SubscriptOfAMissingKeyInsertsNil) {
  PMDictionary d = Dic({{"present", 0}});
  EXPECT_TRUE(d["present"] != PMObj::NIL);
  PMObj missing = d["missing"];
  EXPECT_TRUE(missing == PMObj::NIL);
  EXPECT_EQ(d.size(), 2u);

  PMDictionary copy;
  copy = d;
  EXPECT_EQ(copy.size(), 2u);
}

// ---------------------------------------------------------------------------
// Exceptions and preconditions

TEST(NumExceptionTest, MessagesAreFormattedAndCut) {
  // Messages are formatted printf-style. NUM_ENSURE throws only when its condition is false.
  EXPECT_EQ(Thrown([] { NUM_EXCEPT("%s %d", "abc", 5); }), "abc 5");
  EXPECT_EQ(Thrown([] { NUM_ENSURE(true, "%s", "never"); }), "");
  EXPECT_EQ(Thrown([] { NUM_ENSURE(false, "v=%d", 3); }), "v=3");
  // The formatted message is not taken as a format a second time.
  EXPECT_EQ(Thrown([] { NUM_ENSURE(false, "%s", "100%s%n"); }), "100%s%n");

  const std::string long_text(5000, 'x');
  // A 5000-character message is cut to 4095 characters by either macro.
  EXPECT_EQ(Thrown([&] { NUM_EXCEPT("%s", long_text.c_str()); }), std::string(4095, 'x'));
  EXPECT_EQ(Thrown([&] { NUM_ENSURE(false, "%s", long_text.c_str()); }), std::string(4095, 'x'));

  // The exception can also be caught as std::exception.
  try {
    NUM_EXCEPT("as std::exception");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "as std::exception");
  }
}

#ifndef NDEBUG
TEST(PMObjDeathTest, PreconditionsAreAsserted) {
  // In the threadsafe style, gtest re-executes the binary for each death check instead of forking
  // the running process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(PMObj(static_cast<unsigned char*>(nullptr), 3), "bytes != NULL");
  EXPECT_DEATH(Bytes(g_bytes123, 3).GetBytes(nullptr), "ppBytes");
  // Merging is refused when the target is a byte value, including a nested byte entry, as the next
  // check shows.
  EXPECT_DEATH(Bytes(g_bytes123, 3).Merge(PMObj(1)), "type != OT_BYTES");
  // The nested entry is merged by the same operation.
  EXPECT_DEATH(PMObj(Dic({{"a", Bytes(g_bytes123, 3)}})).Merge(Dic({{"a", 1}})),
               "type != OT_BYTES");
  // < refuses dictionaries and bytes on the left-hand side.
  EXPECT_DEATH((void)(PMObj(PMDictionary()) < PMObj(1)), "type != OT_BYTES && type != OT_DIC");
  EXPECT_DEATH((void)(Bytes(g_bytes123, 3) < PMObj(1)), "type != OT_BYTES && type != OT_DIC");
}
#endif

}  // namespace pm_dictionary_test

namespace pm_dictionary_test {

// The device is 32-bit: the pointer kinds must report 4 there, 8 on the PC.
TEST(PMObjPointerWidth, PointerKindsReportTheBuildsPointerWidth) {
#if defined(__arm__)
  // On ARM builds the pointer width must be 4 bytes.
  ASSERT_EQ(4u, sizeof(void*));
#endif
  int pointee = 0;
  PMDictionary dic;
  // These are the four kinds whose size follows the pointer width.
  const PMObj values[] = {PMObj("text"), PMObj(static_cast<void*>(&pointee)), PMObj(dic),
                          PMObj(L"wide")};
  for (const PMObj& v : values)
    EXPECT_EQ(static_cast<int>(sizeof(void*)), v.GetSize()) << "kind " << v.GetType();
  // The width is recorded in gtest's XML report and printed, so a run's output shows which build
  // it came from.
  RecordProperty("pointer_width", static_cast<int>(sizeof(void*)));
  printf("pointer width of this build: %d bytes\n", static_cast<int>(sizeof(void*)));
}

}  // namespace pm_dictionary_test
