/*
 * Parses hex text into bytes or a 32-bit number, and formats numbers as fixed-width uppercase hex,
 * keeping no state.
 */
#include "update-tool/TextConvert.h"

namespace {

// Gives the value of one hex digit in either case, or -1, which both parsers take as their signal
// to stop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

int HexPairsToBytes(const char* text, uint8_t* bytes, int capacity) {
  int count = 0;
  // Both characters of a pair are checked before either is read, so an odd trailing digit is
  // dropped: "ABC" yields the single byte 0xAB.
  while (count < capacity && text[0] && text[1]) {
    const int high = HexDigit(text[0]);
    const int low = HexDigit(text[1]);
    if (high < 0 || low < 0)
      break;
    bytes[count++] = static_cast<uint8_t>(high << 4 | low);
    text += 2;
  }
  return count;
}

uint32_t HexTextToNumber(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text += 2;
  uint32_t value = 0;
  // For example, "1Fz" gives 1, then 0x1F (31), and stops at the 'z'.
  for (int digit; (digit = HexDigit(*text)) >= 0; ++text)
    value = value << 4 | static_cast<uint32_t>(digit);
  return value;
}

CString FormatHex2(uint32_t value) {
  CString text;
  text.Format("%02X", value);
  return text;
}

CString FormatHex4(uint32_t value) {
  CString text;
  text.Format("%04X", value);
  return text;
}

CString FormatHex8(uint32_t value) {
  CString text;
  text.Format("%08X", value);
  return text;
}
