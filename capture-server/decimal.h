// The one reader of numbers in the server's command texts.
#ifndef CAPTURE_SERVER_DECIMAL_H_
#define CAPTURE_SERVER_DECIMAL_H_

#include <cstdint>

// Any thread. Reads an optional sign and the digits that follow from the start of |text| (NUL-
// terminated) and stops at the first other character; 0 when there are no digits. A value past
// the 32-bit range saturates at its end. |*end|, when given, points past what was read.
int32_t parse_decimal(const char* text, const char** end = nullptr);

#endif  // CAPTURE_SERVER_DECIMAL_H_
