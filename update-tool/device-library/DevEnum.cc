/*
 * Holds the extension-unit table and reads the vendor and product ids from a device path. A tag is
 * found case-insensitively, then up to four hex digits are read starting four units after the
 * start of the tag.
 */
#include "update-tool/device-library/DevEnum.h"

#include <cstddef>

// A row's index equals its kind field; the dispatch rows and the extension-unit searches both rely
// on this order.
const VnXuRow kVnXuTable[3] = {
    {{0x5A215226, 0x3289, 0x4156, {0x89, 0x4A, 0x5C, 0x55, 0x7C, 0xDF, 0x96, 0x64}},
     0,
     "VARNEL UVC"},
    {{0xAAB8F252, 0x8ED1, 0x4972, {0x8C, 0xED, 0x96, 0xB1, 0x7F, 0x04, 0x40, 0x8B}},
     1,
     "VN2750 UVC"},
    {{0xC66D125B, 0x0480, 0x0844, {0x8C, 0x26, 0xB8, 0x36, 0x3A, 0x84, 0xDE, 0x63}},
     2,
     "ETRON UVC"},
};

namespace {

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

int HexDigit(char16_t c) {
  c = Upper(c);
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

// Index of the first `tag` (three upper-case letters) in the first `length` units, or -1.
ptrdiff_t Find(const char16_t* path, size_t length, const char16_t* tag) {
  // `i + 3 <= length` keeps the three-unit comparison inside the measured length.
  for (size_t i = 0; i + 3 <= length; ++i) {
    if (Upper(path[i]) == tag[0] && Upper(path[i + 1]) == tag[1] && Upper(path[i + 2]) == tag[2])
      return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// The id whose digits start four units after the tag: up to four hex digits, at least one.
bool IdAfter(const char16_t* path, size_t length, const char16_t* tag, int32_t* id) {
  ptrdiff_t at = Find(path, length, tag);
  // Needs the tag, one separator and four digit positions within the length: "VID_046D" at index 0
  // needs exactly 8 units.
  if (at < 0 || static_cast<size_t>(at) + 8 > length)
    return false;
  int32_t value = 0;
  int digits = 0;
  // Reading stops at the first non-hex unit: "PID_12&" gives 0x12.
  for (; digits < 4; ++digits) {
    int d = HexDigit(path[at + 4 + digits]);
    if (d < 0)
      break;
    value = value * 16 + d;
  }
  if (digits == 0)
    return false;
  *id = value;
  return true;
}

}  // namespace

bool GetVidPidFromPath(const char16_t* path, int32_t* vendor_id, int32_t* product_id) {
  if (!path)
    return false;
  size_t length = 0;
  while (path[length])
    ++length;
  int32_t vid = 0;
  int32_t pid = 0;
  // Both ids must parse before either output is written.
  if (!IdAfter(path, length, u"VID", &vid) || !IdAfter(path, length, u"PID", &pid))
    return false;
  *vendor_id = vid;
  *product_id = pid;
  return true;
}
