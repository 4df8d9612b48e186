/*
 * Encodes the 6-byte packet header and builds whole packets. The accessors read and write |type|
 * and |length| as big-endian byte pairs at their offsets, so neither the host's byte order nor the
 * alignment of the packed fields matters. PMBuildPacket fills a zeroed header through them, adds
 * the version globals when asked, and copies header and body into one malloc block.
 */
#include "RERireza/PMPacketHeader.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Defaults until start-up replaces them; PMBuildPacket reads them for every packet built with a
// version.
uint8_t PMProtocol_Version_Major = 2;
uint8_t PMProtocol_Version_Minor = 1;

namespace {

// Assembled byte by byte, so the bytes 0x01 0x2C give 300 on any host.
uint16_t LoadBigEndian16(const void* p) {
  unsigned char b[2];
  std::memcpy(b, p, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

void StoreBigEndian16(void* p, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v & 0xff)};
  std::memcpy(p, b, 2);
}

}  // namespace

// The fields are reached through byte offsets: the struct is packed, so they may be unaligned.
uint16_t PMPacketHeader::GetType() const {
  return LoadBigEndian16(reinterpret_cast<const unsigned char*>(this) +
                         offsetof(PMPacketHeader, type));
}

uint16_t PMPacketHeader::GetLength() const {
  return LoadBigEndian16(reinterpret_cast<const unsigned char*>(this) +
                         offsetof(PMPacketHeader, length));
}

void PMPacketHeader::SetType(uint16_t t) {
  StoreBigEndian16(reinterpret_cast<unsigned char*>(this) + offsetof(PMPacketHeader, type), t);
}

void PMPacketHeader::SetLength(uint16_t len) {
  StoreBigEndian16(reinterpret_cast<unsigned char*>(this) + offsetof(PMPacketHeader, length), len);
}

unsigned char* PMBuildPacket(uint16_t type,
                             bool with_version,
                             const void* body,
                             size_t body_len,
                             size_t* packet_len) {
  // Refusing a body over 65535 bytes keeps the 16-bit cast of the length below from cutting it
  // short.
  if (body_len > PMPACKET_MAX_BODY || (body_len > 0 && !body))
    return nullptr;
  unsigned char* packet = static_cast<unsigned char*>(std::malloc(PMPACKET_HEADER_SIZE + body_len));
  if (!packet)
    return nullptr;
  PMPacketHeader header;
  // Zeroing first leaves both version bytes 0 when |with_version| is false.
  std::memset(&header, 0, sizeof(header));
  header.SetType(type);
  if (with_version) {
    header.major = PMProtocol_Version_Major;
    header.minor = PMProtocol_Version_Minor;
  }
  header.SetLength(static_cast<uint16_t>(body_len));
  std::memcpy(packet, &header, PMPACKET_HEADER_SIZE);
  if (body_len > 0)
    std::memcpy(packet + PMPACKET_HEADER_SIZE, body, body_len);
  if (packet_len)
    *packet_len = PMPACKET_HEADER_SIZE + body_len;
  return packet;
}
