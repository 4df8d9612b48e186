// The 192-byte LAN discovery message: the query that a scanner broadcasts, the answer and advert
// that an advertiser broadcasts, and the in-memory form of the TCP probe's challenge and response
// that the XML translator reads and writes.
//
// Numbers of more than one byte are big-endian except where marked LE. Bytes that no field covers
// are zero: a message is zero-filled before it is built or read into.
//
// Query (UDP, always 192 bytes):
//   0    u16  type               1, or 3 under the second protocol variant
//   2    u16  length             188: the bytes after the first four
//   4    u32  protocol           1, or 2 when the protocol selector is exactly 1
//   8    60   name               the sender's host name, no terminator, rest zero
//   68   60   user               the login user name, no terminator, rest zero
//   128  20   password digest    SHA-1 of the login password; zero when the password is empty
//   148  40   zero
//   188  u16  device id          low 16 bits of the sender's device id
//   190  u8   extension request  bit 0: the extended answer is asked for
//   191  u8   zero
// Answer and advert (UDP, the first length + 4 bytes: 80 basic, 176 extended):
//   0    u16  type               0, or 2 under the second protocol variant
//   2    u16  length             76 basic, 172 extended
//   4    u32  features (LE)      the sender's supported features
//   8    u16  device id
//   10   u8   extended           1 when the extended block follows
//   11   u8   flags              LANADV_ATTR_* bits
//   12   64   name               the sender's host name, at most 63 characters, terminated
//   76   u16  reception port     TCP port of the sender's probe and authentication service
//   78   u16  zero
//   80   u32  extension length   92 (extended only, as everything below)
//   84   16   UID
//   100  u8   version major
//   101  u8   version minor
//   102  6    MAC address
//   108  32   zero
//   140  u32  interface address (LE): a.b.c.d travels as d c b a; stamped per interface
//   144  32   display version    terminated when shorter than 32 characters (48 in memory)
// In-memory challenge: name at 8, user at 68, the password's MD5 text at 128 (60 bytes), the
// device id word at 188. In-memory response: the answer's offsets. After the XML translator
// has read a document, the type word holds 13 (challenge) or 14 (response) and the length word
// any "payloadsize" given, both in host order.
//
// A plain value: no lock, one thread at a time; every operation is bounded by the 192 bytes
// and never blocks.
#ifndef LANDOMAIN_LANADV_MESSAGE_H_
#define LANDOMAIN_LANADV_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "RERireza/PMPacketTypes.h"

const size_t LANADV_MESSAGE_SIZE = 192;
// A receiver takes at most this much of a datagram, of which it keeps the first 192 bytes.
const size_t LANADV_RECEIVE_LIMIT = 1024;

// Field offsets and widths.
enum {
  LANADV_TYPE = 0,
  LANADV_LENGTH = 2,

  LANADV_QUERY_PROTOCOL = 4,
  LANADV_QUERY_NAME = 8,
  LANADV_QUERY_NAME_SIZE = 60,
  LANADV_QUERY_USER = 68,
  LANADV_QUERY_USER_SIZE = 60,
  LANADV_QUERY_PASSWORD = 128,
  LANADV_QUERY_PASSWORD_SIZE = 60,  // 20 hold the query's digest, 32 the challenge's MD5 text
  LANADV_QUERY_DEVICE_ID = 188,
  LANADV_QUERY_EXTENSION = 190,

  LANADV_ANSWER_FEATURES = 4,
  LANADV_ANSWER_DEVICE_ID = 8,
  LANADV_ANSWER_EXTENDED = 10,
  LANADV_ANSWER_FLAGS = 11,
  LANADV_ANSWER_NAME = 12,
  LANADV_ANSWER_NAME_SIZE = 64,
  LANADV_ANSWER_PORT = 76,
  LANADV_ANSWER_EXTENSION_LENGTH = 80,
  LANADV_ANSWER_UID = 84,
  LANADV_ANSWER_UID_SIZE = 16,
  LANADV_ANSWER_VERSION_MAJOR = 100,
  LANADV_ANSWER_VERSION_MINOR = 101,
  LANADV_ANSWER_MAC = 102,
  LANADV_ANSWER_MAC_SIZE = 6,
  LANADV_ANSWER_INTERFACE_ADDRESS = 140,
  LANADV_ANSWER_DISPLAY_VERSION = 144,
  LANADV_ANSWER_DISPLAY_VERSION_SIZE = 48,  // to the end of the message; 32 travel over UDP
};

// Length words and the extension length.
enum {
  LANADV_QUERY_LENGTH = 188,
  LANADV_ANSWER_BASIC_LENGTH = 76,
  LANADV_ANSWER_EXTENDED_LENGTH = 172,
  LANADV_EXTENSION_LENGTH = 92,
};

// Bits of the answer's flags byte.
enum {
  LANADV_ATTR_NO_PASSWORD = 0x01,   // the desktop password is empty
  LANADV_ATTR_MULTICAST = 0x02,     // multicast is supported
  LANADV_ATTR_TX_MIRRORING = 0x08,  // mirroring in the host role
};

struct LanAdv_Message {
  uint8_t Bytes[LANADV_MESSAGE_SIZE];

  void Clear();

  // The first 192 bytes of a received datagram of |len| bytes (at most LANADV_RECEIVE_LIMIT of
  // which a receiver reads), the rest zero. False, with the message zeroed, for a failed
  // receive (negative length or no data).
  bool FromDatagram(const void* data, int len);

  // The bytes an answer or advert puts on the wire: its length word plus 4, at most 192.
  size_t WireLength() const;

  uint8_t GetU8(size_t offset) const { return Bytes[offset]; }
  void SetU8(size_t offset, uint8_t value) { Bytes[offset] = value; }
  uint16_t GetBE16(size_t offset) const;
  void SetBE16(size_t offset, uint16_t value);
  uint32_t GetBE32(size_t offset) const;
  void SetBE32(size_t offset, uint32_t value);
  uint16_t GetLE16(size_t offset) const;
  void SetLE16(size_t offset, uint16_t value);
  uint32_t GetLE32(size_t offset) const;
  void SetLE32(size_t offset, uint32_t value);
  // A word in the order of the machine: the type and length words after an XML read.
  uint16_t GetHost16(size_t offset) const;
  void SetHost16(size_t offset, uint16_t value);

  // The text of the field of |width| bytes at |offset|: up to its first zero byte, at most
  // |width| bytes, or |width| - 1 when |terminated| (the last byte belongs to the terminator).
  std::string GetText(size_t offset, size_t width, bool terminated) const;
  // Writes |text| (up to its first zero byte) into the field and zeroes the rest. A text too
  // long is cut to |width| bytes, or |width| - 1 when |terminated|, and never inside a UTF-8
  // character, so that it stays printable in an XML document. Returns the bytes kept.
  size_t SetText(size_t offset, size_t width, const std::string& text, bool terminated);
  // Copies |len| bytes into the field of |width| bytes, cut to |width|, and zeroes the rest.
  void SetBlock(size_t offset, size_t width, const void* data, size_t len);
};

static_assert(sizeof(LanAdv_Message) == LANADV_MESSAGE_SIZE, "the message is 192 bytes");

// The host name as every discovery message carries it and as own messages are recognised by:
// without the line breaks that a name read from a file ends with. Any thread; does not block.
std::string LanAdvHostName(const std::string& host_name);
// Whether the name field of |width| bytes at |offset| holds |host_name| as this device writes it
// there (see LanAdvHostName and SetText): the test for a device's own query or answer. Any
// thread; does not block.
bool LanAdvNamesHost(const LanAdv_Message& message,
                     size_t offset,
                     size_t width,
                     bool terminated,
                     const std::string& host_name);

#endif  // LANDOMAIN_LANADV_MESSAGE_H_
