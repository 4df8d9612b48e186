/*
 * Zero-fills the message and copies and measures its text fields within their fixed sizes.
 */
#include "RERireza/Broker_MSG_Auth.h"

#include <cstring>

void Broker_MSG_Auth::Clear() {
  std::memset(this, 0, sizeof(*this));
}

size_t Broker_MSG_Auth::CopyText(char* field, size_t field_size, const char* text, size_t len) {
  if (field_size == 0)
    return 0;
  // One byte stays for the terminator: 70 bytes into a 60-byte field keep 59.
  size_t keep = len < field_size - 1 ? len : field_size - 1;
  // A cut inside a multi-byte character would leave bytes that no XML document may carry.
  if (keep < len) {
    // Backs over continuation bytes so the cut lands before a character's first byte.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
      --keep;
  }
  if (keep > 0)
    std::memcpy(field, text, keep);
  std::memset(field + keep, 0, field_size - keep);
  return keep;
}

size_t Broker_MSG_Auth::TextLength(const char* field, size_t field_size) {
  if (field_size == 0)
    return 0;
  const void* end = std::memchr(field, 0, field_size - 1);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - field) : field_size - 1;
}
