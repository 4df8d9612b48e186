// Feeds a probe body to the JSON answer reader, as a prober reads a peer's answer of type 18.
// Whatever the body, the reader does not throw; when it takes the body, the record says it came
// from a JSON answer, holds a 6-byte MAC and no UID, and keeps what a JSON answer does not carry;
// when it refuses it, the record is untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LanDomain/LanAdvRecordFill.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1), true);
  (void)quiet;
  // A body is what one packet header can describe.
  if (size > PMPACKET_MAX_BODY)
    return 0;
  BelongingsRecord record;
  record.IP = "192.168.7.9";
  record.Port = 6618;
  record.DisplayVersionNumber = "kept";
  record.PeerUID = static_cast<uint8_t*>(std::malloc(16));
  Check(record.PeerUID != nullptr);
  std::memset(record.PeerUID, 0x5A, 16);
  record.PeerUIDLength = 16;

  const bool ok = LanAdvRecordFill::ProbeAnswerFillRecord(PMMSG_TYPE_PROBE_JSON_ANSWER,
                                                          reinterpret_cast<const char*>(data),
                                                          static_cast<int>(size), record);
  Check(record.IP == "192.168.7.9" && record.Port == 6618 && record.DisplayVersionNumber == "kept");
  if (ok) {
    Check(record.Valid == 1 && record.Source == 3 && record.State == 1);
    Check(record.PeerUIDLength == 0);
    Check(record.MACAddressLength == 6 && record.MACAddress != nullptr);
  } else {
    Check(record.Valid == 0 && record.PeerUIDLength == 16 && record.MACAddressLength == 0);
  }
  return 0;
}
