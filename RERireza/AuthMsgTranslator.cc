/*
 * Renders each number as decimal text with std::to_string, widening the 16-bit value to unsigned
 * int first.
 */
#include "RERireza/AuthMsgTranslator.h"

std::string ConvertToString(uint32_t value) {
  return std::to_string(value);
}

std::string ConvertToString(uint16_t value) {
  return std::to_string(static_cast<unsigned int>(value));
}

std::string ConvertToString(int32_t value) {
  return std::to_string(value);
}
