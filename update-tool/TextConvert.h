// Small text conversions that the tool carries but does not call. Any thread; no state.
#ifndef UPDATE_TOOL_TEXTCONVERT_H_
#define UPDATE_TOOL_TEXTCONVERT_H_

#include <afxwin.h>

#include <cstdint>

// Pairs of hexadecimal digits ("0A1b..") into at most `capacity` bytes; stops at the first pair
// that is not two hex digits. Returns the number of bytes written.
int HexPairsToBytes(const char* text, uint8_t* bytes, int capacity);
// Hexadecimal text (an optional "0x", then digits up to the first other character) as an
// unsigned 32-bit number; digits past the eighth shift the earlier ones out.
uint32_t HexTextToNumber(const char* text);
CString FormatHex2(uint32_t value);  // "%02X"
CString FormatHex4(uint32_t value);  // "%04X"
CString FormatHex8(uint32_t value);  // "%08X"

#endif  // UPDATE_TOOL_TEXTCONVERT_H_
