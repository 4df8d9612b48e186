/*
 * Reads and writes fixed-offset fields of the 192-byte buffer. The BE and LE accessors are built
 * from byte shifts, so their results do not depend on the machine. The Host16 pair copies raw
 * bytes for the words that the XML translator stores natively. SetText cuts at a UTF-8 boundary
 * and hands the bytes to SetBlock, which zero-fills the rest of the field. LanAdvNamesHost reuses
 * SetText and GetText to compare names as a sender would have written them.
 */
#include "LanDomain/LanAdv_Message.h"

#include <cstring>

void LanAdv_Message::Clear() {
  std::memset(Bytes, 0, sizeof(Bytes));
}

bool LanAdv_Message::FromDatagram(const void* data, int len) {
  Clear();
  if (!data || len < 0)
    return false;
  const size_t keep =
      static_cast<size_t>(len) < sizeof(Bytes) ? static_cast<size_t>(len) : sizeof(Bytes);
  std::memcpy(Bytes, data, keep);
  return true;
}

size_t LanAdv_Message::WireLength() const {
  // A length word of 0xFFFF gives 65539, capped at 192; a word of 76 gives 80.
  const size_t len = static_cast<size_t>(GetBE16(LANADV_LENGTH)) + 4;
  return len < sizeof(Bytes) ? len : sizeof(Bytes);
}

uint16_t LanAdv_Message::GetBE16(size_t offset) const {
  return static_cast<uint16_t>(Bytes[offset] << 8 | Bytes[offset + 1]);
}

void LanAdv_Message::SetBE16(size_t offset, uint16_t value) {
  Bytes[offset] = static_cast<uint8_t>(value >> 8);
  Bytes[offset + 1] = static_cast<uint8_t>(value);
}

uint32_t LanAdv_Message::GetBE32(size_t offset) const {
  return static_cast<uint32_t>(GetBE16(offset)) << 16 | GetBE16(offset + 2);
}

void LanAdv_Message::SetBE32(size_t offset, uint32_t value) {
  SetBE16(offset, static_cast<uint16_t>(value >> 16));
  SetBE16(offset + 2, static_cast<uint16_t>(value));
}

uint16_t LanAdv_Message::GetLE16(size_t offset) const {
  return static_cast<uint16_t>(Bytes[offset + 1] << 8 | Bytes[offset]);
}

void LanAdv_Message::SetLE16(size_t offset, uint16_t value) {
  Bytes[offset] = static_cast<uint8_t>(value);
  Bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t LanAdv_Message::GetLE32(size_t offset) const {
  // The low word comes first: bytes 05 01 A8 C0 at 140 read as 0xC0A80105.
  return static_cast<uint32_t>(GetLE16(offset + 2)) << 16 | GetLE16(offset);
}

void LanAdv_Message::SetLE32(size_t offset, uint32_t value) {
  SetLE16(offset, static_cast<uint16_t>(value));
  SetLE16(offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t LanAdv_Message::GetHost16(size_t offset) const {
  uint16_t value;
  std::memcpy(&value, Bytes + offset, sizeof(value));
  return value;
}

void LanAdv_Message::SetHost16(size_t offset, uint16_t value) {
  std::memcpy(Bytes + offset, &value, sizeof(value));
}

std::string LanAdv_Message::GetText(size_t offset, size_t width, bool terminated) const {
  // A width of 0 with |terminated| set stays 0 rather than wrapping below zero.
  const size_t limit = terminated && width > 0 ? width - 1 : width;
  const char* field = reinterpret_cast<const char*>(Bytes + offset);
  const void* end = std::memchr(field, 0, limit);
  return std::string(field,
                     end ? static_cast<size_t>(static_cast<const char*>(end) - field) : limit);
}

size_t LanAdv_Message::SetText(size_t offset,
                               size_t width,
                               const std::string& text,
                               bool terminated) {
  // strlen stops at an embedded zero byte, so only the text before it is written.
  const size_t len = std::strlen(text.c_str());
  const size_t limit = terminated && width > 0 ? width - 1 : width;
  size_t keep = len < limit ? len : limit;
  if (keep < len) {
    // Back to the first byte of the character that would be split.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
      --keep;
  }
  SetBlock(offset, width, text.data(), keep);
  return keep;
}

void LanAdv_Message::SetBlock(size_t offset, size_t width, const void* data, size_t len) {
  const size_t keep = len < width ? len : width;
  if (keep > 0)
    std::memcpy(Bytes + offset, data, keep);
  std::memset(Bytes + offset + keep, 0, width - keep);
}

std::string LanAdvHostName(const std::string& host_name) {
  size_t len = host_name.size();
  while (len > 0 && (host_name[len - 1] == '\n' || host_name[len - 1] == '\r'))
    --len;
  return host_name.substr(0, len);
}

bool LanAdvNamesHost(const LanAdv_Message& message,
                     size_t offset,
                     size_t width,
                     bool terminated,
                     const std::string& host_name) {
  LanAdv_Message own;
  own.Clear();
  own.SetText(offset, width, LanAdvHostName(host_name), terminated);
  // Both sides go through GetText, so bytes past the cut or after a zero do not count. A name
  // longer than the field matches a message that holds its cut form.
  return message.GetText(offset, width, terminated) == own.GetText(offset, width, terminated);
}
