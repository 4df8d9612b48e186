/*
 * Parses an optional sign and decimal digits into an int32. The magnitude is clamped at 2^31 while
 * reading, so it never overflows.
 */
#include "capture-server/decimal.h"

#include <limits>

int32_t parse_decimal(const char* text, const char** end) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char* digits = p;
  // Magnitude up to one past INT32_MAX, so that INT32_MIN is reached exactly.
  const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Example: "-2147483648" reaches limit and negates exactly; "2147483648" saturates to
    // INT32_MAX; "-99999999999" clamps to limit and gives INT32_MIN.
    if (value > limit)
      value = limit;
    ++p;
  }
  // A lone sign also counts as nothing read, so *end goes back to text.
  if (p == digits) {
    if (end)
      *end = text;
    return 0;
  }
  if (end)
    *end = p;
  if (negative)
    return static_cast<int32_t>(-value);
  return value >= limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}
