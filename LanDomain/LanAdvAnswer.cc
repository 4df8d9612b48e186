/*
 * Builds the answering side's messages in a caller's LanAdv_Message and reads what a receiver
 * needs from an answer. Compose and ComposeProbeAnswer both go through SetCommon and SetExtension,
 * so the UDP answer and the probe answer hold the same fields at the same offsets. Only Compose
 * adds the type, length, extended flag and extension length. Each builder clears the message
 * first, so any field it does not write, such as the interface address at 140, stays zero.
 */
#include "LanDomain/LanAdvAnswer.h"

namespace {

// The fields that every form carries.
void SetCommon(const LanAdvAnswerInfo& info, LanAdv_Message* m) {
  m->SetLE32(LANADV_ANSWER_FEATURES, info.support_features);
  m->SetBE16(LANADV_ANSWER_DEVICE_ID, static_cast<uint16_t>(info.device_id));
  m->SetU8(LANADV_ANSWER_FLAGS, info.attribute);
  // LanAdvHostName drops trailing line breaks before SetText cuts the name to 63 bytes;
  // IsOwnAnswer writes the name the same way, so the two compare like with like.
  m->SetText(LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE, LanAdvHostName(info.host_name), true);
  m->SetBE16(LANADV_ANSWER_PORT, info.reception_port);
}

// The extended block's contents, without its length word.
void SetExtension(const LanAdvAnswerInfo& info, LanAdv_Message* m) {
  m->SetBlock(LANADV_ANSWER_UID, LANADV_ANSWER_UID_SIZE, info.uid, sizeof(info.uid));
  m->SetU8(LANADV_ANSWER_VERSION_MAJOR, info.version_major);
  m->SetU8(LANADV_ANSWER_VERSION_MINOR, info.version_minor);
  m->SetBlock(LANADV_ANSWER_MAC, LANADV_ANSWER_MAC_SIZE, info.mac, sizeof(info.mac));
  m->SetText(LANADV_ANSWER_DISPLAY_VERSION, LANADV_ANSWER_DISPLAY_VERSION_SIZE,
             info.display_version, true);
}

}  // namespace

uint8_t LanAdvAnswer::AttributeFlags(const std::string& desktop_password,
                                     int32_t support_multicast,
                                     int32_t tx_mirroring) {
  uint8_t flags = 0;
  if (desktop_password.empty())
    flags |= LANADV_ATTR_NO_PASSWORD;
  if (support_multicast == 1)
    flags |= LANADV_ATTR_MULTICAST;
  if (tx_mirroring == 1)
    flags |= LANADV_ATTR_TX_MIRRORING;
  return flags;
}

void LanAdvAnswer::Compose(const LanAdvProtocol& protocol,
                           const LanAdvAnswerInfo& info,
                           bool extended,
                           LanAdv_Message* answer) {
  answer->Clear();
  answer->SetBE16(LANADV_TYPE, protocol.AnswerType());
  // The length word counts the bytes after the first four, so WireLength gives 76 + 4 = 80 for a
  // basic answer or 172 + 4 = 176 for an extended one.
  answer->SetBE16(LANADV_LENGTH,
                  extended ? LANADV_ANSWER_EXTENDED_LENGTH : LANADV_ANSWER_BASIC_LENGTH);
  SetCommon(info, answer);
  answer->SetU8(LANADV_ANSWER_EXTENDED, extended ? 1 : 0);
  // A basic answer stops here: its extension length and block stay zero from Clear and lie beyond
  // the 80 bytes that WireLength sends.
  if (!extended)
    return;
  answer->SetBE32(LANADV_ANSWER_EXTENSION_LENGTH, LANADV_EXTENSION_LENGTH);
  SetExtension(info, answer);
}

void LanAdvAnswer::ComposeProbeAnswer(const LanAdvAnswerInfo& info, LanAdv_Message* answer) {
  answer->Clear();
  SetCommon(info, answer);
  SetExtension(info, answer);
}

uint32_t LanAdvAnswer::InterfaceAddress(const LanAdv_Message& answer) {
  return answer.GetLE32(LANADV_ANSWER_INTERFACE_ADDRESS);
}

void LanAdvAnswer::ApplyInterfaceAddress(const LanAdv_Message& answer,
                                         talk_base::SocketAddress* sender) {
  const uint32_t address = InterfaceAddress(answer);
  // A zero field leaves the datagram's own sender address in place.
  if (address != 0)
    sender->SetIP(address);
}

uint32_t LanAdvAnswer::Version(const LanAdv_Message& answer) {
  // A type-0 answer counts as version 1 whatever its version bytes hold; in a type-2 answer, major
  // 2 and minor 5 give 0x20005.
  if (answer.GetBE16(LANADV_TYPE) == LANADV_TYPE_ANSWER)
    return 1;
  return static_cast<uint32_t>(answer.GetU8(LANADV_ANSWER_VERSION_MAJOR)) << 16 |
         answer.GetU8(LANADV_ANSWER_VERSION_MINOR);
}

bool LanAdvAnswer::IsOwnAnswer(const LanAdv_Message& answer, const std::string& own_host_name) {
  return LanAdvNamesHost(answer, LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE, true, own_host_name);
}
