/*
 * Turns each kind of discovery answer into a BelongingsRecord. The UDP path checks the answer with
 * LanAdvAnswer before it writes anything. The XML path decodes the body into a LanAdv_Message with
 * the translator and reads the answer's offsets through ProbeFillRecord. The JSON path parses with
 * jsoncpp and reads named members. UID and MAC blocks are heap copies held by the record, and
 * ReplaceBlock replaces them after freeing the old block.
 */
#include "LanDomain/LanAdvRecordFill.h"

#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/XMLLanAdvMsgTranslator.h"
#include "base/json.h"
#include "base/logging.h"

namespace {

// Replaces the record's block with a copy of |len| bytes; no block when they cannot be had.
void ReplaceBlock(uint8_t** block, uint32_t* block_len, const uint8_t* data, size_t len) {
  // The old block is freed even when the copy below fails, so a failed malloc leaves the record
  // with no block and length 0 rather than the earlier one.
  std::free(*block);
  *block = nullptr;
  *block_len = 0;
  // Length 0 only clears the block; ProbeJsonFillRecord uses this to drop any UID.
  if (len == 0)
    return;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
  if (!copy)
    return;
  std::memcpy(copy, data, len);
  *block = copy;
  *block_len = static_cast<uint32_t>(len);
}

void SetUID(BelongingsRecord& record, const uint8_t* uid) {
  ReplaceBlock(&record.PeerUID, &record.PeerUIDLength, uid, LANADV_ANSWER_UID_SIZE);
}

void SetMAC(BelongingsRecord& record, const uint8_t* mac) {
  ReplaceBlock(&record.MACAddress, &record.MACAddressLength, mac, LANADV_ANSWER_MAC_SIZE);
}

std::string PeerName(const LanAdv_Message& m) {
  return m.GetText(LANADV_ANSWER_NAME, LANADV_ANSWER_NAME_SIZE, true);
}

std::string DisplayVersion(const LanAdv_Message& m) {
  return m.GetText(LANADV_ANSWER_DISPLAY_VERSION, LANADV_ANSWER_DISPLAY_VERSION_SIZE, true);
}

}  // namespace

bool LanAdvRecordFill::AdvFillRecord(const LanAdv_Message& answer,
                                     const talk_base::SocketAddress& sender,
                                     const std::string& own_host_name,
                                     PMLiveDomain* domain,
                                     BelongingsRecord& record) {
  // Both checks come before any write, so a rejected answer leaves the record as it was.
  if (LanAdvAnswer::IsOwnAnswer(answer, own_host_name))
    return false;
  const uint32_t version = LanAdvAnswer::Version(answer);
  if (version == 0)
    return false;
  record.Valid = 1;
  record.Source = BELONGINGS_SOURCE_ADV;
  record.State = BELONGINGS_STATE_PRESENT;
  record.Domain = domain;
  // The IP comes from |sender|, which holds the stamped interface address when the answer carried
  // one.
  record.IP = sender.IPAsString();
  record.Port = answer.GetBE16(LANADV_ANSWER_PORT);
  record.DeviceID = answer.GetBE16(LANADV_ANSWER_DEVICE_ID);
  record.PeerName = PeerName(answer);
  record.SupportFeatures = answer.GetLE32(LANADV_ANSWER_FEATURES);
  record.Version = version;
  // Fixed widths: 16 UID bytes at 84 and 6 MAC bytes at 102 are copied as they stand, zeros
  // included.
  SetUID(record, answer.Bytes + LANADV_ANSWER_UID);
  SetMAC(record, answer.Bytes + LANADV_ANSWER_MAC);
  record.DisplayVersionNumber = DisplayVersion(answer);
  record.Attribute = answer.GetU8(LANADV_ANSWER_FLAGS);
  return true;
}

void LanAdvRecordFill::ProbeFillRecord(const LanAdv_Message& response, BelongingsRecord& record) {
  record.Valid = 1;
  record.Source = BELONGINGS_SOURCE_ADV;
  SetMAC(record, response.Bytes + LANADV_ANSWER_MAC);
  // The translator stored the number least-significant byte first: read big-endian it is the
  // device id again.
  record.DeviceID = response.GetBE16(LANADV_ANSWER_DEVICE_ID);
  record.PeerName = PeerName(response);
  SetUID(record, response.Bytes + LANADV_ANSWER_UID);
  record.DisplayVersionNumber = DisplayVersion(response);
  // Unlike AdvFillRecord there is no type-0 rule here: major 1 and minor 2 give 0x10002.
  record.Version = static_cast<uint32_t>(response.GetU8(LANADV_ANSWER_VERSION_MAJOR)) << 16 |
                   response.GetU8(LANADV_ANSWER_VERSION_MINOR);
  record.State = BELONGINGS_STATE_PRESENT;
  record.SupportFeatures = response.GetLE32(LANADV_ANSWER_FEATURES);
  record.Attribute = response.GetU8(LANADV_ANSWER_FLAGS);
}

bool LanAdvRecordFill::ProbeJsonFillRecord(const char* text, int length, BelongingsRecord& record) {
  Json::Value root;
  bool parsed = false;
  if (text && length > 0) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
      parsed = reader->parse(text, text + length, &root, &errors);
    } catch (const std::exception&) {
      // jsoncpp throws when the nesting goes past its stack limit.
      parsed = false;
    }
  }
  // Members are read from an object only; any other root names no peer.
  if (!parsed || !root.isObject()) {
    LOG(LS_WARNING) << "ParseJSONCommand fail";
    return false;
  }
  int device_id = 0;
  int major = 0;
  int minor = 0;
  int features = 0;
  int attribute = 0;
  std::string name;
  uint8_t mac[LANADV_ANSWER_MAC_SIZE] = {};
  talk_base::GetIntFromJsonObject(root, "DeviceID", &device_id);
  talk_base::GetIntFromJsonObject(root, "VersionMajor", &major);
  talk_base::GetIntFromJsonObject(root, "VersionMinor", &minor);
  talk_base::GetIntFromJsonObject(root, "SupportFeatures", &features);
  talk_base::GetStringFromJsonObject(root, "ServerName", &name);
  // The MAC arrives as six members, MACAddress0 to MACAddress5, each cut to its low byte: 300
  // becomes 44.
  for (int i = 0; i < LANADV_ANSWER_MAC_SIZE; ++i) {
    unsigned int byte = 0;
    talk_base::GetUIntFromJsonObject(root, "MACAddress" + std::to_string(i), &byte);
    mac[i] = static_cast<uint8_t>(byte);
  }
  talk_base::GetIntFromJsonObject(root, "Attribute", &attribute);

  record.Valid = 1;
  record.Source = BELONGINGS_SOURCE_JSON;
  SetMAC(record, mac);
  record.DeviceID = static_cast<uint32_t>(device_id);
  record.PeerName = name;
  // A JSON answer carries no UID, so any UID the record held is freed and its length set to 0.
  ReplaceBlock(&record.PeerUID, &record.PeerUIDLength, nullptr, 0);
  // Only the minor value is masked to its low 16 bits, and the major is shifted whole: major 3 and
  // minor 0x10001 give 0x30001.
  record.Version = static_cast<uint32_t>(major) << 16 | (static_cast<uint32_t>(minor) & 0xffff);
  record.State = BELONGINGS_STATE_PRESENT;
  record.SupportFeatures = static_cast<uint32_t>(features);
  record.Attribute = static_cast<uint8_t>(attribute);
  return true;
}

bool LanAdvRecordFill::ProbeAnswerFillRecord(uint16_t header_type,
                                             const char* body,
                                             int length,
                                             BelongingsRecord& record) {
  if (header_type == PMMSG_TYPE_PROBE_JSON_ANSWER)
    return ProbeJsonFillRecord(body, length, record);
  LanAdv_Message response;
  response.Clear();
  XMLLanAdvMsgTranslator translator;
  // The type word is read in host order because the translator stores 14 that way after reading a
  // response. A document that parses but holds another type is refused before the record is
  // touched.
  if (!translator.ToLanAdvMsg(LANADV_XML_RESPONSE, response, body, length) ||
      response.GetHost16(LANADV_TYPE) != LANADV_TYPE_RESPONSE)
    return false;
  ProbeFillRecord(response, record);
  return true;
}
