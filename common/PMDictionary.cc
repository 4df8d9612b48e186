#include "common/PMDictionary.h"

#include <assert.h>
#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <type_traits>

namespace {

const char kTypeNotMatch[] = "PMObj type not match";
const size_t kMessageBufferSize = 4096;

// Heap copy of `len` bytes, released with free(). Throws like new on
// exhaustion rather than leaving a null the value would later dereference.
void* DupBlock(const void* src, size_t len) {
  void* block = malloc(len ? len : 1);
  if (!block)
    throw std::bad_alloc();
  if (len)
    memcpy(block, src, len);
  return block;
}

char* DupText(const char* text) {
  if (!text)
    text = "";
  return static_cast<char*>(DupBlock(text, strlen(text) + 1));
}

wchar_t* DupWText(const wchar_t* text) {
  if (!text)
    text = L"";
  return static_cast<wchar_t*>(DupBlock(text, (wcslen(text) + 1) * sizeof(wchar_t)));
}

// atol as the device's C library does it: long is 32 bits there and strtol
// saturates on overflow. Parsing 64 bits and clamping gives the same result
// on a 64-bit build.
int32_t Atol32(const char* text) {
  long long v = strtoll(text, NULL, 10);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Float to integer, truncated toward zero, saturating at the target's limits
// (as the device's float-to-integer instructions do); NaN gives 0.
template <typename I, typename F>
I SaturatingCast(F f) {
  if (std::isnan(f))
    return 0;
  const I lo = std::numeric_limits<I>::min();
  const I hi = std::numeric_limits<I>::max();
  if (f <= static_cast<F>(lo))
    return lo;
  // static_cast<F>(hi) rounds up to a power of two for the wide targets, and
  // every F below that power fits.
  if (f >= static_cast<F>(hi))
    return hi;
  return static_cast<I>(f);
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out->push_back('?');
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back('?');
  }
}

// Each byte becomes the wide character of the same value (Latin-1), whatever
// the locale.
void AppendWidened(std::wstring* out, const char* text) {
  for (; *text; ++text)
    out->push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Exceptions

NumBaseException::NumBaseException(const std::string& message) : message_(message) {}

NumBaseException::~NumBaseException() {}

const char* NumBaseException::what() const noexcept {
  return message_.c_str();
}

void NUM_EXCEPT(const char* format, ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  throw NumBaseException(buffer);
}

void NUM_ENSURE(bool condition, const char* format, ...) {
  if (condition)
    return;
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  NUM_EXCEPT("%s", buffer);
}

// ---------------------------------------------------------------------------
// Construction and ownership

const PMObj PMObj::NIL;

PMObj::PMObj(int v) : type(OT_S32), value{}, size(4) {
  value.s32 = v;
}

PMObj::PMObj(unsigned int v) : type(OT_U32), value{}, size(4) {
  value.u32 = v;
}

PMObj::PMObj(long long v) : type(OT_S64), value{}, size(8) {
  value.s64 = v;
}

PMObj::PMObj(unsigned long long v) : type(OT_U64), value{}, size(8) {
  value.u64 = v;
}

PMObj::PMObj(float v) : type(OT_F32), value{}, size(4) {
  value.f32 = v;
}

PMObj::PMObj(double v) : type(OT_F64), value{}, size(8) {
  value.f64 = v;
}

PMObj::PMObj(const char* text) : type(OT_STR), value{}, size(sizeof(void*)) {
  value.str = DupText(text);
}

PMObj::PMObj(signed char* text) : PMObj(reinterpret_cast<const char*>(text)) {}

PMObj::PMObj(const signed char* text) : PMObj(reinterpret_cast<const char*>(text)) {}

PMObj::PMObj(const wchar_t* text) : type(OT_WSTR), value{}, size(sizeof(void*)) {
  value.wstr = DupWText(text);
}

PMObj::PMObj(void* ptr) : type(OT_PTR), value{}, size(sizeof(void*)) {
  value.ptr = ptr;
}

PMObj::PMObj(bool v) : type(OT_BLN), value{}, size(1) {
  value.bln = v;
}

PMObj::PMObj(const PMDictionary& dic) : type(OT_DIC), value{}, size(sizeof(void*)) {
  value.dic = new PMDictionary(dic);
}

PMObj::PMObj(unsigned char* bytes, int count) : type(OT_BYTES), value{}, size(0) {
  assert(bytes != NULL);
  if (count < 0)
    count = 0;
  value.bytes = static_cast<unsigned char*>(DupBlock(bytes, static_cast<size_t>(count)));
  size = count;
}

PMObj::PMObj(const PMObj& other) : type(other.type), value(other.value), size(other.size) {
  // The scalar kinds are done; the owning kinds must not share the source's
  // storage. Until the duplicate exists this value holds nothing, so a
  // failed copy leaves nothing to free twice.
  switch (other.type) {
    case OT_STR:
    case OT_WSTR:
    case OT_BYTES:
    case OT_DIC:
      type = OT_NIL;
      value.u64 = 0;
      break;
    default:
      return;
  }
  switch (other.type) {
    case OT_STR:
      value.str = DupText(other.value.str);
      break;
    case OT_WSTR:
      value.wstr = DupWText(other.value.wstr);
      break;
    case OT_BYTES:
      value.bytes =
          static_cast<unsigned char*>(DupBlock(other.value.bytes, static_cast<size_t>(other.size)));
      break;
    case OT_DIC:
      value.dic = new PMDictionary(*other.value.dic);
      break;
    default:
      break;
  }
  type = other.type;
}

PMObj::~PMObj() {
  _Tidy();
}

PMObj& PMObj::operator=(const PMObj& other) {
  // Copy first, release after: `other` may be this value or live inside
  // the storage this value is about to release.
  if (this != &other) {
    PMObj copy(other);
    Swap(copy);
  }
  return *this;
}

void PMObj::Swap(PMObj& other) {
  std::swap(type, other.type);
  std::swap(value, other.value);
  std::swap(size, other.size);
}

void PMObj::_Tidy() {
  switch (type) {
    case OT_STR:
    case OT_WSTR:
    case OT_BYTES:
      free(value.ptr);
      break;
    case OT_DIC:
      delete value.dic;
      break;
    default:
      return;
  }
  type = OT_NIL;
  value.u64 = 0;
  size = 8;
}

// ---------------------------------------------------------------------------
// Accessors

const char* PMObj::GetStr() const {
  NUM_ENSURE(type == OT_STR, kTypeNotMatch);
  return value.str;
}

const wchar_t* PMObj::GetWStr() const {
  NUM_ENSURE(type == OT_WSTR, kTypeNotMatch);
  return value.wstr;
}

void* PMObj::GetPtr() const {
  NUM_ENSURE(type == OT_PTR, kTypeNotMatch);
  return value.ptr;
}

PMDictionary* PMObj::GetDic() const {
  NUM_ENSURE(type == OT_DIC, kTypeNotMatch);
  return value.dic;
}

int PMObj::GetBytes(unsigned char** ppBytes) const {
  assert(ppBytes);
  NUM_ENSURE(type == OT_BYTES, kTypeNotMatch);
  *ppBytes = value.bytes;
  return size;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// One stored number as |R|: a float to an integer truncates and saturates (SaturatingCast); any
// other pair converts as the language does (an integer wraps to the target's width).
template <typename R, typename V>
R ConvertNumber(V v) {
  if constexpr (std::is_integral<R>::value && !std::is_same<R, bool>::value &&
                std::is_floating_point<V>::value)
    return SaturatingCast<R>(v);
  else
    return static_cast<R>(v);
}

}  // namespace

template <class F>
bool PMObj::VisitNumber(F&& f) const {
  switch (type) {
    case OT_S32:
      f(value.s32);
      return true;
    case OT_U32:
      f(value.u32);
      return true;
    case OT_S64:
      f(value.s64);
      return true;
    case OT_U64:
      f(value.u64);
      return true;
    case OT_F32:
      f(value.f32);
      return true;
    case OT_F64:
      f(value.f64);
      return true;
  }
  return false;
}

template <class R>
R PMObj::NumberAs() const {
  if (type == OT_BLN)
    return static_cast<R>(value.bln);
  R result{};
  if (!VisitNumber([&result](auto n) { result = ConvertNumber<R>(n); }))
    NUM_EXCEPT("%s", kTypeNotMatch);
  return result;
}

PMObj::operator int() const {
  return NumberAs<int>();
}

PMObj::operator unsigned int() const {
  return NumberAs<unsigned int>();
}

PMObj::operator long long() const {
  return NumberAs<long long>();
}

PMObj::operator unsigned long long() const {
  return NumberAs<unsigned long long>();
}

PMObj::operator float() const {
  return NumberAs<float>();
}

PMObj::operator double() const {
  return NumberAs<double>();
}

PMObj::operator bool() const {
  return NumberAs<bool>();
}

int PMObj::IntValue() {
  if (type == OT_STR)
    return Atol32(value.str);
  // Through the unsigned conversion on purpose: a negative float gives 0.
  return static_cast<int>(static_cast<unsigned int>(*this));
}

bool PMObj::BoolValue() {
  if (type != OT_STR)
    return static_cast<bool>(*this);
  std::string lower(value.str);
  for (char& c : lower)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower == "true")
    return true;
  if (lower == "false")
    return false;
  return Atol32(value.str) != 0;
}

std::string PMObj::StringValue() {
  return ToStr();
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

// Texts in the width of the form being written: 8-bit text widens byte by byte (Latin-1), wide
// text narrows to UTF-8.
std::string TextAs(char, const std::string& text) {
  return text;
}

std::wstring TextAs(wchar_t, const std::string& text) {
  std::wstring wide;
  AppendWidened(&wide, text.c_str());
  return wide;
}

std::string TextAs(char, const wchar_t* text) {
  std::string utf8;
  for (const wchar_t* p = text; *p; ++p)
    AppendUtf8(&utf8, static_cast<uint32_t>(*p));
  return utf8;
}

std::wstring TextAs(wchar_t, const wchar_t* text) {
  return text;
}

}  // namespace

template <class Char>
std::basic_string<Char> PMObj::TextForm() const {
  std::basic_ostringstream<Char> os;
  if (VisitNumber([&os](auto n) { os << n; }))
    return os.str();
  switch (type) {
    case OT_NIL:
      os << TextAs(Char(), "(nil)");
      break;
    case OT_STR:
      os << TextAs(Char(), value.str);
      break;
    case OT_PTR:
      os << reinterpret_cast<uintptr_t>(value.ptr);
      break;
    case OT_BLN:
      os << TextAs(Char(), value.bln ? "true" : "false");
      break;
    case OT_DIC: {
      os << TextAs(Char(), "{");
      const char* sep = "";
      for (const auto& entry : *value.dic) {
        os << TextAs(Char(), sep) << TextAs(Char(), entry.first) << TextAs(Char(), ": ")
           << entry.second.TextForm<Char>();
        sep = ", ";
      }
      os << TextAs(Char(), "}");
      break;
    }
    case OT_WSTR:
      os << TextAs(Char(), value.wstr);
      break;
    case OT_BYTES:
      os << static_cast<const void*>(value.bytes);
      break;
  }
  return os.str();
}

std::string PMObj::ToStr() const {
  return TextForm<char>();
}

std::wstring PMObj::ToWStr() const {
  return TextForm<wchar_t>();
}

// ---------------------------------------------------------------------------
// Comparisons

namespace {

bool IsInt32Kind(int type) {
  return type == OT_S32 || type == OT_U32;
}

bool IsInt64Kind(int type) {
  return type == OT_S64 || type == OT_U64;
}

}  // namespace

bool PMObj::operator==(const PMObj& other) const {
  if (type != other.type && !(IsInt32Kind(type) && IsInt32Kind(other.type)) &&
      !(IsInt64Kind(type) && IsInt64Kind(other.type))) {
    return false;
  }
  switch (type) {
    case OT_NIL:
      return true;
    case OT_S32:
    case OT_U32:
      return value.u32 == other.value.u32;
    case OT_S64:
    case OT_U64:
      return value.u64 == other.value.u64;
    case OT_F32:
      return value.f32 == other.value.f32;
    case OT_F64:
      return value.f64 == other.value.f64;
    case OT_STR:
      return strcmp(value.str, other.value.str) == 0;
    case OT_WSTR:
      return wcscmp(value.wstr, other.value.wstr) == 0;
    case OT_PTR:
      return value.ptr == other.value.ptr;
    case OT_BLN:
      return value.bln == other.value.bln;
    case OT_BYTES:
      return size == other.size &&
             memcmp(value.bytes, other.value.bytes, static_cast<size_t>(size)) == 0;
    case OT_DIC:
      // Only the right-hand keys count, and a look-up must not insert.
      for (const auto& entry : *other.value.dic) {
        auto it = value.dic->find(entry.first);
        const PMObj& mine = it == value.dic->end() ? NIL : it->second;
        if (mine != entry.second)
          return false;
      }
      return true;
  }
  return false;
}

bool PMObj::operator!=(const PMObj& other) const {
  if (type != other.type)
    return true;
  switch (type) {
    case OT_STR:
      return strcmp(value.str, other.value.str) != 0;
    case OT_WSTR:
      return wcscmp(value.wstr, other.value.wstr) != 0;
    case OT_BYTES:
      return size != other.size ||
             memcmp(value.bytes, other.value.bytes, static_cast<size_t>(size)) != 0;
    case OT_DIC:
      for (const auto& entry : *other.value.dic) {
        auto it = value.dic->find(entry.first);
        const PMObj& mine = it == value.dic->end() ? NIL : it->second;
        if (mine != entry.second)
          return true;
      }
      return false;
    default:
      return memcmp(&value, &other.value, static_cast<size_t>(size)) != 0;
  }
}

bool PMObj::operator<(const PMObj& other) const {
  assert(type != OT_BYTES && type != OT_DIC);
  if (type != other.type)
    return type < other.type;
  switch (type) {
    case OT_STR:
      return strcmp(value.str, other.value.str) < 0;
    case OT_WSTR:
      return wcscmp(value.wstr, other.value.wstr) < 0;
    default: {
      // A byte buffer's size exceeds the storage; where the assertion is
      // compiled out, compare no more than the storage holds.
      size_t n =
          static_cast<size_t>(size) < sizeof(value) ? static_cast<size_t>(size) : sizeof(value);
      return memcmp(&value, &other.value, n) < 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Merge

PMObj& PMObj::Merge(const PMObj& other) {
  assert(type != OT_BYTES);
  if (this == &other)
    return *this;  // every entry already holds itself
  // `other` may lie inside this value (an entry of its dictionary), which
  // the merge may replace while walking it: walk a private copy instead,
  // whose entries can then be moved rather than copied again.
  PMObj source(other);
  MergeOwned(source);
  return *this;
}

void PMObj::MergeOwned(PMObj& source) {
  assert(type != OT_BYTES);
  if (type != OT_DIC || source.type != OT_DIC) {
    Swap(source);
    return;
  }
  for (auto& entry : *source.value.dic) {
    auto it = value.dic->find(entry.first);
    if (it == value.dic->end() || it->second == NIL)
      (*value.dic)[entry.first].Swap(entry.second);
    else
      it->second.MergeOwned(entry.second);
  }
}
