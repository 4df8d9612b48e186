// What the answering side of discovery sends: the UDP answer to a query, the unsolicited advert
// and the in-memory probe answer that the XML translator writes as the response; and what a
// receiver reads of an answer before it fills a peer record.
//
// The interface-address field (offset 140) is left zero here: the broadcast stamps each copy with
// the address of the interface it leaves on, and a receiver takes that address over the
// datagram's sender address. Peers rely on it, so it is kept though any sender may set it.
//
// Pure functions: any thread, no blocking; the caller owns every buffer.
#ifndef LANDOMAIN_LANADVANSWER_H_
#define LANDOMAIN_LANADVANSWER_H_

#include <cstdint>
#include <string>

#include "LanDomain/LanAdvProtocol.h"
#include "LanDomain/LanAdv_Message.h"
#include "base/socketaddress.h"

// Who answers: the player bulletin board's identity, the flags from the configuration, the
// reception port and the device's protocol version and Wi-Fi MAC address.
struct LanAdvAnswerInfo {
  uint32_t support_features = 0;
  uint32_t device_id = 0;  // its low 16 bits are sent
  uint8_t attribute = 0;   // LANADV_ATTR_* bits, see AttributeFlags
  std::string host_name;   // at most 63 bytes are sent; a trailing line break is not
  uint16_t reception_port = 0;
  uint8_t uid[LANADV_ANSWER_UID_SIZE] = {};
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint8_t mac[LANADV_ANSWER_MAC_SIZE] = {};
  std::string display_version;  // at most 47 bytes are kept, of which 32 travel over UDP
};

class LanAdvAnswer {
 public:
  // The flags byte from the values of "PM_Desktop_Password", "PM_Desktop_SupportMultiCast" and
  // "PM_DESKTOP_CONFIG_TxMirroring": no password when it is the empty text; multicast and
  // mirroring only when the value is exactly 1.
  static uint8_t AttributeFlags(const std::string& desktop_password,
                                int32_t support_multicast,
                                int32_t tx_mirroring);

  // The answer of |protocol| to a query: basic, or |extended| when the query asked for it
  // (bit 0 of its extension request). An advert is the extended answer. The datagram carries
  // the message's WireLength bytes: 80 or 176.
  static void Compose(const LanAdvProtocol& protocol,
                      const LanAdvAnswerInfo& info,
                      bool extended,
                      LanAdv_Message* answer);
  // Whether |query| asks for the extended answer.
  static bool WantsExtended(const LanAdv_Message& query) {
    return (query.GetU8(LANADV_QUERY_EXTENSION) & 1) != 0;
  }

  // The in-memory probe answer for the XML response: the answer's fields with the extended
  // block, without type, length, extended flag and extension length.
  static void ComposeProbeAnswer(const LanAdvAnswerInfo& info, LanAdv_Message* answer);

  // The address the interface-address field carries, as a host-order number (192.168.1.5 is
  // 0xC0A80105); 0 when the field is zero.
  static uint32_t InterfaceAddress(const LanAdv_Message& answer);
  // Puts the interface address, when there is one, in place of |sender|'s IP; the port stays.
  static void ApplyInterfaceAddress(const LanAdv_Message& answer, talk_base::SocketAddress* sender);

  // The peer's protocol version as a record holds it: 1 for an answer of type 0, otherwise the
  // major byte in bits 16 and up and the minor byte in bits 0 to 7 (0 when both are zero: such
  // an answer names no peer).
  static uint32_t Version(const LanAdv_Message& answer);

  // Whether |answer| names |own_host_name| as its sender, as this device would have written the
  // name: this device's own answer.
  static bool IsOwnAnswer(const LanAdv_Message& answer, const std::string& own_host_name);
};

#endif  // LANDOMAIN_LANADVANSWER_H_
