// Command and data channel packets as a peer writes and reads them, spelled out byte by byte so
// that tests judge the system's packets independently of its own packet code:
//   offset 0  type    16 bits, big-endian
//   offset 2  major   8 bits
//   offset 3  minor   8 bits
//   offset 4  length  16 bits, big-endian: the body bytes that follow
#ifndef TESTS_SUPPORT_PACKETS_H_
#define TESTS_SUPPORT_PACKETS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/PMStream.h"

namespace pmtest {

// The 6 header bytes of a packet of |type| with a body of |bodyLength| bytes.
std::string PacketHeader(uint16_t type, size_t bodyLength, uint8_t major, uint8_t minor);

// The type and the body of a whole packet held in |packet| (header and body).
uint16_t PacketType(const std::string& packet);
std::string PacketBody(const std::string& packet);

// Reads one whole packet (header and body, as they came) from |s|, waiting at most |seconds|
// for the header and as long again for the body. False when either does not arrive whole.
bool ReadPacket(PMStream* s, std::string* packet, int seconds = 20);

// Reads exactly |len| bytes from the raw socket |fd|, waiting at most |ms| for each piece.
// False on time-out or end.
bool RecvAll(int fd, char* out, size_t len, int ms);

// As ReadPacket above, from the raw socket |fd|, waiting at most |ms| for each piece.
bool ReadPacket(int fd, std::string* packet, int ms);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PACKETS_H_
