// The 6-byte header in front of every packet on the command, data, authentication and transporter
// channels, the packet type numbers of the command and data services, and the protocol version
// that commands carry.
//
// Wire layout (multi-byte fields big-endian):
//   offset 0  uint16  type    packet type (PMMSG_TYPE_*, RERireza/PMPacketTypes.h)
//   offset 2  uint8   major   sender's protocol major version, or 0
//   offset 3  uint8   minor   sender's protocol minor version, or 0
//   offset 4  uint16  length  body bytes that follow; 0 for a header-only packet
// The body follows directly; nothing else belongs to a packet. Commands (types 2, 3, 7, 11) carry
// the version globals; returns (4, 5), PING (6), data (8) and data acknowledgements (17) carry 0.
#ifndef RERIREZA_PMPACKETHEADER_H_
#define RERIREZA_PMPACKETHEADER_H_

#include <cstddef>
#include <cstdint>

#include "RERireza/PMPacketTypes.h"

// Protocol version written into the headers of commands. 2.1 until the application's main object
// sets them (to 5.1) at start-up, before any channel exists; written only then, read by any thread
// afterwards.
extern uint8_t PMProtocol_Version_Major;
extern uint8_t PMProtocol_Version_Minor;

const size_t PMPACKET_HEADER_SIZE = 6;
// The largest body that |length| can describe.
const size_t PMPACKET_MAX_BODY = 65535;

// The header exactly as it travels: read 6 bytes into a zeroed header, or write one as the first
// 6 bytes of a packet. |type| and |length| hold network byte order; use the accessors.
#pragma pack(push, 1)
struct PMPacketHeader {
  uint16_t type;
  uint8_t major;
  uint8_t minor;
  uint16_t length;

  uint16_t GetType() const;
  uint16_t GetLength() const;
  void SetType(uint16_t t);
  void SetLength(uint16_t len);
};
#pragma pack(pop)
static_assert(sizeof(PMPacketHeader) == PMPACKET_HEADER_SIZE, "the header is 6 bytes on the wire");

// Builds one packet, header and body in a single block, ready for one write call: |type|, the
// version globals when |with_version| (else 0 and 0), |body_len| as the length and the body
// behind. |body| may be null when |body_len| is 0. Returns a block allocated with malloc (the
// caller frees it with free) and stores its size (|body_len| + 6) in |packet_len|; returns null
// when the body is longer than PMPACKET_MAX_BODY, because the header could not describe it, or
// when the allocation fails. Any thread; does not block.
unsigned char* PMBuildPacket(uint16_t type,
                             bool with_version,
                             const void* body,
                             size_t body_len,
                             size_t* packet_len);

#endif  // RERIREZA_PMPACKETHEADER_H_
