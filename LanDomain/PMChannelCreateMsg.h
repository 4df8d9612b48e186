// The channel-create exchange that opens every channel between two peers: the client's first
// bytes on a new connection name the acceptor token, the stream type the accepting side gives
// the channel and a reason; the accepting side answers with a result.
//
// Request, 18 bytes (header big-endian, payload in the device's own order, little-endian):
//   offset 0   uint16  type      9
//   offset 2   uint8   major     sender's protocol major version
//   offset 3   uint8   minor     sender's protocol minor version
//   offset 4   uint16  length    12
//   offset 6   uint32  token     acceptor token (little-endian)
//   offset 10  uint32  type      stream type the accepting side gives the channel (little-endian)
//   offset 14  uint32  reason    handed to the acceptor unchanged (little-endian)
// Response, 10 bytes (big-endian):
//   offset 0   uint16  type      10
//   offset 2   uint8   major     responder's protocol major version
//   offset 3   uint8   minor     responder's protocol minor version
//   offset 4   uint16  length    4
//   offset 6   uint16  result    0 accepted, 0xFFFF refused
//   offset 8   uint16  zero
//
// Everything here is plain data and pure functions: any thread, never blocks.
#ifndef LANDOMAIN_PMCHANNELCREATEMSG_H_
#define LANDOMAIN_PMCHANNELCREATEMSG_H_

#include <cstddef>
#include <cstdint>

#include "RERireza/PMPacketTypes.h"

const size_t PMCHANNEL_CREATE_REQUEST_SIZE = 18;
const size_t PMCHANNEL_CREATE_REQUEST_PAYLOAD = 12;
const size_t PMCHANNEL_CREATE_RESPONSE_SIZE = 10;
const size_t PMCHANNEL_CREATE_RESPONSE_PAYLOAD = 4;

// Results of a response.
const int PMCHANNEL_CREATE_ACCEPTED = 0;
const int PMCHANNEL_CREATE_REFUSED = -1;  // 0xFFFF on the wire

// Reasons of a request.
const int PMCHANNEL_REASON_SETUP = 1;              // a channel of a channel set-up
const int PMCHANNEL_REASON_REPLACE_TRANSPORT = 2;  // a replacement transporter channel

// The request payload as a record.
struct PMChannelCreateRequest {
  uint32_t acceptor_token;
  uint32_t stream_type;
  uint32_t reason;
};

// What an acceptor learns of a request: the stream type and the peer's protocol version from
// the request's header.
struct PMChannelCreateInfo {
  uint32_t stream_type;
  uint32_t peer_major;
  uint32_t peer_minor;
};

// Writes the 18 request bytes into |out|.
void PMBuildChannelCreateRequest(const PMChannelCreateRequest& request,
                                 uint8_t major,
                                 uint8_t minor,
                                 unsigned char* out);

// Reads the 12 payload bytes at |payload|.
PMChannelCreateRequest PMParseChannelCreatePayload(const unsigned char* payload);

// Writes the 10 response bytes into |out|; |result| goes out as its low 16 bits (-1: 0xFFFF).
void PMBuildChannelCreateResponse(int result, uint8_t major, uint8_t minor, unsigned char* out);

// The result field of the 10 response bytes at |response|, as an unsigned 16-bit value.
uint16_t PMChannelCreateResponseResult(const unsigned char* response);

#endif  // LANDOMAIN_PMCHANNELCREATEMSG_H_
