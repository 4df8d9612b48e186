// How each kind of discovery answer fills a peer record: the UDP answer (the peer tracer's answer
// handler), the XML probe response through its in-memory message (ProbeFillRecord, of the peer
// tracer and of the direct prober alike), and the JSON probe answer (ProbeJsonFillRecord).
//
//   member                UDP answer            XML response            JSON answer
//   Valid, State          1                     1                       1
//   Source                1                     1                       3
//   PeerName              name (12)             "PeerName"              "ServerName"
//   DeviceID              word at 8             "DeviceID", bytes       "DeviceID"
//                                               exchanged back
//   SupportFeatures       word at 4             "SupportFeatures"       "SupportFeatures"
//   Version               type 0: 1; else       major << 16 | minor     "VersionMajor" << 16 |
//                         major << 16 | minor   (8 bits each)           ("VersionMinor" & 0xffff)
//   PeerUID               16 bytes (84)         first 16 of "PeerUID"   none (length 0)
//   MACAddress            6 bytes (102)         first 6 of "MACAddress" "MACAddress0".."5"
//   DisplayVersionNumber  text at 144           "DisplayVersionNumber"  unchanged
//   Attribute             flags (11)            "Attribute"             "Attribute" (8 bits)
//   IP, Port, Domain      sender, port (76),    unchanged               unchanged
//                         the tracer's domain
// A reader that sets a block replaces the block the record held. Every text and block is cut to
// its field; a record is changed only when the reader succeeds.
//
// Pure functions on the caller's thread; the record belongs to the caller. No blocking.
#ifndef LANDOMAIN_LANADVRECORDFILL_H_
#define LANDOMAIN_LANADVRECORDFILL_H_

#include <cstdint>
#include <string>

#include "LanDomain/LanAdv_Message.h"
#include "RERireza/BelongingsRecord.h"
#include "base/socketaddress.h"

class PMLiveDomain;

class LanAdvRecordFill {
 public:
  // The UDP answer |answer| from |sender| (with the interface address already put in, see
  // LanAdvAnswer::ApplyInterfaceAddress) as a record of |domain|. False, and the record
  // untouched, when the answer names no peer to report: this device's own answer (its name is
  // |own_host_name|), or an answer of another type than 0 whose version bytes are both zero.
  static bool AdvFillRecord(const LanAdv_Message& answer,
                            const talk_base::SocketAddress& sender,
                            const std::string& own_host_name,
                            PMLiveDomain* domain,
                            BelongingsRecord& record);

  // Fills |record| from an in-memory response that the XML translator has read. IP, Port and
  // Domain are the caller's.
  static void ProbeFillRecord(const LanAdv_Message& response, BelongingsRecord& record);

  // Parses |length| bytes at |text| as a JSON object and fills |record| from its members, each
  // optional (0 or empty when missing or unreadable). False, with "ParseJSONCommand fail"
  // logged and the record untouched, when the text is not JSON or its root is not an object.
  static bool ProbeJsonFillRecord(const char* text, int length, BelongingsRecord& record);

  // A probe answer as a prober reads it: a packet of |header_type| whose body is |length| bytes
  // at |body|. Type 18 is read as JSON; any other as the XML response, which must parse and
  // hold a response with its Payload. True when |record| was filled; false, and the record
  // untouched, when the answer does not decode: the host is not a found peer.
  static bool ProbeAnswerFillRecord(uint16_t header_type,
                                    const char* body,
                                    int length,
                                    BelongingsRecord& record);
};

#endif  // LANDOMAIN_LANADVRECORDFILL_H_
