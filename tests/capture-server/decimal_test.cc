/*
 * Checks that parse_decimal reads an optional sign and then digits, returns the value clamped to
 * INT32_MIN or INT32_MAX, and sets end just past what it read.
 */
#include "capture-server/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace decimal_test {

TEST(ParseDecimal, SignDigitsAndSaturation) {
  struct Case {
    const char* text;
    int32_t value;
    // Characters consumed; zero when no digit follows the sign, as with "-" or "+-3". Overflowing
    // digits are still consumed.
    size_t used;
  } cases[] = {
      {"0", 0, 1},
      {"42,", 42, 2},
      {"+7x", 7, 2},
      {"-1", -1, 2},
      {"", 0, 0},
      {"-", 0, 0},
      {"+-3", 0, 0},
      {" 5", 0, 0},  // no leading blanks
      {"abc", 0, 0},
      {"2147483647", 2147483647, 10},
      {"2147483648", 2147483647, 10},
      {"99999999999999999999999", 2147483647, 23},
      {"-2147483648", INT32_MIN, 11},
      {"-2147483649", INT32_MIN, 11},
      {"-99999999999999999999999", INT32_MIN, 24},
      {"0004", 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* end = nullptr;
    EXPECT_EQ(parse_decimal(c.text, &end), c.value);
    // For "+7x", parsing stops at 'x', so end - text is 2.
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
  }
}

}  // namespace decimal_test
