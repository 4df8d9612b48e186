/*
 * Builds and reads the bytes of a channel-create request and response. WriteHeader copies a
 * PMPacketHeader, byte for byte, to the front of the buffer, and the payload follows at offset 6.
 * Request fields are stored little-endian by hand, whatever the host's byte order; the response
 * result is written big-endian.
 */
#include "LanDomain/PMChannelCreateMsg.h"

#include "RERireza/PMPacketHeader.h"

namespace {

void StoreLittleEndian32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t LoadLittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteHeader(uint16_t type, uint8_t major, uint8_t minor, uint16_t length, unsigned char* out) {
  PMPacketHeader header;
  header.SetType(type);
  header.major = major;
  header.minor = minor;
  header.SetLength(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
  for (size_t i = 0; i < PMPACKET_HEADER_SIZE; ++i)
    out[i] = bytes[i];
}

}  // namespace

void PMBuildChannelCreateRequest(const PMChannelCreateRequest& request,
                                 uint8_t major,
                                 uint8_t minor,
                                 unsigned char* out) {
  WriteHeader(PMMSG_TYPE_CHANNEL_CREATE_REQUEST, major, minor,
              static_cast<uint16_t>(PMCHANNEL_CREATE_REQUEST_PAYLOAD), out);
  // The payload fields sit at offsets 6, 10 and 14 of the message; the parser reads them at
  // offsets 0, 4 and 8 of the payload.
  StoreLittleEndian32(out + 6, request.acceptor_token);
  StoreLittleEndian32(out + 10, request.stream_type);
  StoreLittleEndian32(out + 14, request.reason);
}

PMChannelCreateRequest PMParseChannelCreatePayload(const unsigned char* payload) {
  PMChannelCreateRequest request;
  request.acceptor_token = LoadLittleEndian32(payload);
  request.stream_type = LoadLittleEndian32(payload + 4);
  request.reason = LoadLittleEndian32(payload + 8);
  return request;
}

void PMBuildChannelCreateResponse(int result, uint8_t major, uint8_t minor, unsigned char* out) {
  WriteHeader(PMMSG_TYPE_CHANNEL_CREATE_RESPONSE, major, minor,
              static_cast<uint16_t>(PMCHANNEL_CREATE_RESPONSE_PAYLOAD), out);
  // Only the low 16 bits are kept, high byte first: -1 becomes FF FF and 0 becomes 00 00.
  const uint16_t code = static_cast<uint16_t>(result & 0xffff);
  out[6] = static_cast<unsigned char>(code >> 8);
  out[7] = static_cast<unsigned char>(code & 0xff);
  out[8] = 0;
  out[9] = 0;
}

uint16_t PMChannelCreateResponseResult(const unsigned char* response) {
  // Reads bytes 6 and 7 big-endian, so a refusal reads back as 65535, not -1.
  return static_cast<uint16_t>((response[6] << 8) | response[7]);
}
