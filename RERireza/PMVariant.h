// The small value handed to the player's local command entry (RERireza::Command), and its
// conversion into a PMObj for the "Notification_Command" payload.
#ifndef RERIREZA_PMVARIANT_H_
#define RERIREZA_PMVARIANT_H_

#include <cstdint>

#include "common/PMDictionary.h"

// A plain value record; the caller fills it and keeps it. No lock.
class PMVariant {
 public:
  enum Type {
    kNone = 0,
    kUInt = 1,
    kPointer = 2,
    kBool = 3,
  };

  PMVariant() : type_(kNone), uint_(0), ptr_(nullptr), bool_(false) {}
  explicit PMVariant(uint32_t value) : type_(kUInt), uint_(value), ptr_(nullptr), bool_(false) {}
  explicit PMVariant(void* value) : type_(kPointer), uint_(0), ptr_(value), bool_(false) {}
  explicit PMVariant(bool value) : type_(kBool), uint_(0), ptr_(nullptr), bool_(value) {}

  int32_t getType() const { return type_; }
  uint32_t getUINT() const { return uint_; }
  void* getPtr() const { return ptr_; }
  bool getBool() const { return bool_; }

  // Sets the type code as given, also one outside the kinds above.
  void setType(int32_t type) { type_ = type; }

 private:
  int32_t type_;  // 0 none, 1 unsigned integer, 2 pointer, 3 boolean
  uint32_t uint_;
  void* ptr_;
  bool bool_;
};

// Any thread. The variant's value as a PMObj: an unsigned 32-bit integer, a pointer or a
// boolean by its type code; nil for type 0 and for any unknown code.
PMObj Variant2Obj(const PMVariant& variant);

#endif  // RERIREZA_PMVARIANT_H_
