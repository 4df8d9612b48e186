// The variant value PMObj and the keyed dictionary PMDictionary built on it.
// They carry every command argument and result, notification payload,
// configuration value and property of the program.
//
// Threading: neither PMObj nor PMDictionary carries a lock. Any thread may use
// a value it owns; a value shared between threads is guarded by its owner.
// Nothing here blocks. PMObj::NIL is constant-initialised, so it may be read
// from any thread, including during static initialisation of other units.
//
// Errors: asking a value for a kind it does not hold throws NumBaseException
// ("PMObj type not match"). Nobody catches it: callers test the kind, or
// compare with PMObj::NIL, before converting.

#ifndef COMMON_PMDICTIONARY_H_
#define COMMON_PMDICTIONARY_H_

#include <stdint.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

// Thrown by NUM_EXCEPT with the formatted message as its description.
class NumBaseException : public std::exception {
 public:
  explicit NumBaseException(const std::string& message);
  ~NumBaseException() override;
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// Formats a printf-style message into a 4096-byte buffer (so at most 4095
// characters survive) and throws NumBaseException with it. Never returns.
// Any thread; does not block.
[[noreturn]] void NUM_EXCEPT(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throws as NUM_EXCEPT("%s", message) when `condition` is false; returns
// otherwise. The message is only formatted when it is thrown: formatting has
// no effect of its own, and the accessors call this on every use.
// Any thread; does not block.
void NUM_ENSURE(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The ordered map with a public constructor, destructor and assignment of its
// own. Keys of PMDictionary are ordered byte-wise, so iteration visits them in
// ascending byte order.
template <class Key,
          class Value,
          class Compare = std::less<Key>,
          class Alloc = std::allocator<std::pair<const Key, Value>>>
class Map : public std::map<Key, Value, Compare, Alloc> {
 public:
  typedef std::map<Key, Value, Compare, Alloc> Base;

  Map() {}
  Map(const Map& other) : Base(other) {}
  ~Map() {}
  Map& operator=(const Map& other) {
    Base::operator=(other);
    return *this;
  }
};

class PMObj;
typedef Map<std::string, PMObj> PMDictionary;

// Kind tags. The XML command codec writes the names of kinds 1 to 7, 9 and 11
// as argument types, so the numbers and names are fixed.
enum PMObjType {
  OT_NIL = 0,
  OT_S32 = 1,
  OT_U32 = 2,
  OT_S64 = 3,
  OT_U64 = 4,
  OT_F32 = 5,
  OT_F64 = 6,
  OT_STR = 7,
  OT_PTR = 8,
  OT_BLN = 9,
  OT_DIC = 10,
  OT_WSTR = 11,
  OT_BYTES = 12,
};

// A tagged value. Texts, wide texts, byte buffers and dictionaries are owned
// by the value and copied deeply with it; a pointer (OT_PTR) is never owned,
// copied or freed: its pointee belongs to whoever stored it.
class PMObj {
 public:
  // Process-wide absent value (kind 0). Look-ups compare with it.
  static const PMObj NIL;

  constexpr PMObj() : type(OT_NIL), value{}, size(8) {}
  PMObj(int v);
  PMObj(unsigned int v);
  PMObj(long long v);
  PMObj(unsigned long long v);
  PMObj(float v);
  PMObj(double v);
  // Texts are copied; the caller keeps its own. A null text gives an empty
  // text rather than a crash.
  PMObj(const char* text);
  PMObj(signed char* text);
  PMObj(const signed char* text);
  PMObj(const wchar_t* text);
  // The pointer is stored as is and never dereferenced or freed.
  PMObj(void* ptr);
  PMObj(bool v);
  // Deep copy of every entry of `dic`.
  PMObj(const PMDictionary& dic);
  // Copies `count` bytes; `bytes` must not be null. A negative count is taken
  // as 0.
  PMObj(unsigned char* bytes, int count);
  PMObj(const PMObj& other);

  // `long` is 64 bits on the build host and 32 bits on the device, so it
  // would give a different kind on each: say which one is meant.
  PMObj(long) = delete;
  PMObj(unsigned long) = delete;
  // Without this, a pointer to const data would silently become a boolean.
  PMObj(const void*) = delete;

  ~PMObj();

  // Deep copy; safe when `other` is this value or lies inside it (for
  // example an entry of this value's own dictionary).
  PMObj& operator=(const PMObj& other);

  int GetType() const { return type; }
  int GetSize() const { return size; }
  // The 8 bytes of value storage, owned by the value.
  void* GetRaw() { return &value; }

  // Accessors of one kind each; any other kind throws. What they return
  // stays owned by the value and lives until it is changed or destroyed.
  const char* GetStr() const;
  const wchar_t* GetWStr() const;
  void* GetPtr() const;
  // The caller may change the dictionary in place.
  PMDictionary* GetDic() const;
  // Stores the buffer's address through `ppBytes` (not null) and returns its
  // size.
  int GetBytes(unsigned char** ppBytes) const;

  // Checked conversions of the numeric and boolean kinds (1 to 6 and 9);
  // every other kind throws. Float to integer truncates toward zero and
  // saturates at the target's limits; NaN gives 0.
  operator int() const;
  operator unsigned int() const;
  operator long long() const;
  operator unsigned long long() const;
  operator float() const;
  operator double() const;
  operator bool() const;

  // Lenient readers: numbers as above, and texts parsed. A text's number is
  // read as atol would on the device (32-bit long): decimal, saturating at
  // the 32-bit limits.
  int IntValue();
  bool BoolValue();
  std::string StringValue();

  // Text forms. A dictionary prints as "{key: value, ...}" in key order; a
  // wide text's 8-bit form is UTF-8 (code points that are not valid print as
  // '?'); a byte buffer prints its address.
  std::string ToStr() const;
  std::wstring ToWStr() const;

  // The comparisons keep their own rules on purpose: == treats 32-bit (and
  // 64-bit) signed and unsigned values as comparable and floats numerically,
  // while != says kinds differ and compares raw bytes. Dictionaries compare
  // only the keys of the right-hand side. See the unit's tests.
  bool operator==(const PMObj& other) const;
  bool operator!=(const PMObj& other) const;
  // The left-hand side must not be a dictionary or a byte buffer.
  bool operator<(const PMObj& other) const;

  // Merges `other` into this value and returns it: two dictionaries merge
  // entry by entry, recursively; anything else replaces this value by a
  // deep copy. This value must not be a byte buffer.
  PMObj& Merge(const PMObj& other);

 private:
  union Storage {
    uint64_t u64;  // first, so that value{} clears all 8 bytes
    int32_t s32;
    uint32_t u32;
    int64_t s64;
    float f32;
    double f64;
    char* str;
    void* ptr;
    bool bln;
    PMDictionary* dic;
    wchar_t* wstr;
    unsigned char* bytes;
  };
  static_assert(sizeof(Storage) == 8, "value storage is 8 bytes");

  // The text form in 8-bit or wide characters (ToStr, ToWStr).
  template <class Char>
  std::basic_string<Char> TextForm() const;
  // Calls |f| with the stored number of the kinds 1 to 6 and returns true; false, calling
  // nothing, for every other kind.
  template <class F>
  bool VisitNumber(F&& f) const;
  // The checked conversions (kinds 1 to 6 and 9; every other kind throws).
  template <class R>
  R NumberAs() const;
  // Releases owned storage and leaves a nil value; other kinds are kept.
  void _Tidy();
  void Swap(PMObj& other);
  // Merge from a value that cannot alias this one; takes what it needs out
  // of `source` instead of copying it.
  void MergeOwned(PMObj& source);

  int type;
  Storage value;
  int size;
};

#endif  // COMMON_PMDICTIONARY_H_
