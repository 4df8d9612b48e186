// Every packet type this system speaks, in one table: the type word of the 6-byte packet header
// (RERireza/PMPacketHeader.h) on the authentication, command, data, transporter, channel-create
// and probe channels, and the type word that opens a discovery datagram, which has no packet
// header. Peers and older builds rely on the values: they never change. Media, pace-control and
// HID channels carry no typed packets of this kind.
//
// Packet header types:
// type  name                                channel: direction or use         body
//   0   PMMSG_TYPE_AUTH_RESPONSE            authentication: host to client    XML or 404 bytes
//   1   PMMSG_TYPE_AUTH_REQUEST             authentication: client to host    XML or 404 bytes
//   2   PMMSG_TYPE_DIRECT_COMMAND           command; authentication (an       XML command
//                                           authorized command)
//   3   PMMSG_TYPE_COMMAND                  command                           XML command
//   4   PMMSG_TYPE_DIRECT_RETURN            back where a 2 came from          XML return
//   5   PMMSG_TYPE_COMMAND_RETURN           command: the answer to a 3        XML return
//   6   PMMSG_TYPE_PING                     command: every 2.5 s              none
//   7   PMMSG_TYPE_DELIVER_MESSAGE          command                           "DeliverMessage"
//   8   PMMSG_TYPE_DATA                     data                              ticket, data
//   9   PMMSG_TYPE_CHANNEL_CREATE_REQUEST   a new channel's first packet      12 bytes
//  10   PMMSG_TYPE_CHANNEL_CREATE_RESPONSE  the answer to a 9                 4 bytes
//  11   PMMSG_TYPE_JOB                      command                           XML command
//  12   PMMSG_TYPE_COMMAND_RESERVED         command: routed so by the transporter, sent by nothing
//  13   PMMSG_TYPE_PROBE_REQUEST            probe: prober to peer             XML challenge
//  14   PMMSG_TYPE_PROBE_XML_ANSWER         probe: peer to prober             XML response
//  15   PMMSG_TYPE_ALIVE_CHECK              transporter                       none
//  16   PMMSG_TYPE_ALIVE_ANSWER             transporter: the answer to a 15   none
//  17   PMMSG_TYPE_DATA_ACK                 data: back where an 8 came from   ticket
//  18   PMMSG_TYPE_PROBE_JSON_ANSWER        probe: peer to prober             JSON answer
// A data packet's body opens with its 2-byte receiver ticket and 2-byte exchange id, an
// acknowledgement's with the ticket and 2 zero bytes.
//
// Discovery datagram types (the first word of the 192-byte message, LanDomain/LanAdv_Message.h):
// type  name                   meaning
//   0   LANADV_TYPE_ANSWER     answer or advert
//   1   LANADV_TYPE_QUERY      query
//   2   LANADV_TYPE_ANSWER_V2  answer or advert, second protocol variant
//   3   LANADV_TYPE_QUERY_V2   query, second protocol variant
//  13   LANADV_TYPE_CHALLENGE  in memory only: a probe challenge as the XML translator read it
//  14   LANADV_TYPE_RESPONSE   in memory only: a probe response as the XML translator read it
#ifndef RERIREZA_PMPACKETTYPES_H_
#define RERIREZA_PMPACKETTYPES_H_

#include <cstdint>

const uint16_t PMMSG_TYPE_AUTH_RESPONSE = 0;
const uint16_t PMMSG_TYPE_AUTH_REQUEST = 1;
const uint16_t PMMSG_TYPE_DIRECT_COMMAND = 2;
const uint16_t PMMSG_TYPE_COMMAND = 3;
const uint16_t PMMSG_TYPE_DIRECT_RETURN = 4;
const uint16_t PMMSG_TYPE_COMMAND_RETURN = 5;
const uint16_t PMMSG_TYPE_PING = 6;
const uint16_t PMMSG_TYPE_DELIVER_MESSAGE = 7;
const uint16_t PMMSG_TYPE_DATA = 8;
const uint16_t PMMSG_TYPE_CHANNEL_CREATE_REQUEST = 9;
const uint16_t PMMSG_TYPE_CHANNEL_CREATE_RESPONSE = 10;
const uint16_t PMMSG_TYPE_JOB = 11;
const uint16_t PMMSG_TYPE_COMMAND_RESERVED = 12;
const uint16_t PMMSG_TYPE_PROBE_REQUEST = 13;
const uint16_t PMMSG_TYPE_PROBE_XML_ANSWER = 14;
const uint16_t PMMSG_TYPE_ALIVE_CHECK = 15;
const uint16_t PMMSG_TYPE_ALIVE_ANSWER = 16;
const uint16_t PMMSG_TYPE_DATA_ACK = 17;
const uint16_t PMMSG_TYPE_PROBE_JSON_ANSWER = 18;

const uint16_t LANADV_TYPE_ANSWER = 0;
const uint16_t LANADV_TYPE_QUERY = 1;
const uint16_t LANADV_TYPE_ANSWER_V2 = 2;
const uint16_t LANADV_TYPE_QUERY_V2 = 3;
const uint16_t LANADV_TYPE_CHALLENGE = PMMSG_TYPE_PROBE_REQUEST;
const uint16_t LANADV_TYPE_RESPONSE = PMMSG_TYPE_PROBE_XML_ANSWER;

#endif  // RERIREZA_PMPACKETTYPES_H_
