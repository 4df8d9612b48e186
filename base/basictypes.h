// Fixed-width integer names used throughout the code base, and the copy
// suppression macro.

#ifndef BASE_BASICTYPES_H_
#define BASE_BASICTYPES_H_

#include <cstddef>
#include <cstdint>

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;

// Put in the private section of a class to forbid copies.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  TypeName& operator=(const TypeName&) = delete

#endif  // BASE_BASICTYPES_H_
