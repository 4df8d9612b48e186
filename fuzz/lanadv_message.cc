// Feeds a peer's datagram to the discovery message decoder as a receiver gets it: the first 192
// bytes kept, the interface address put in place of the sender, the answer type judged under
// each protocol selector, and the record filled as the peer tracer fills it. The same bytes are
// also read as a query, as an advertiser reads one. Whatever the bytes, every text and block in
// the record stays within its field, and an answer is reported exactly when it is not this
// device's own and its version is not zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/LanAdvProtocol.h"
#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/LanAdv_Message.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

const char kOwnName[] = "Brannock\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A receiver reads at most this much of one datagram.
  if (size > LANADV_RECEIVE_LIMIT)
    return 0;
  LanAdv_Message m;
  Check(m.FromDatagram(data, static_cast<int>(size)));
  const size_t kept = size < LANADV_MESSAGE_SIZE ? size : LANADV_MESSAGE_SIZE;
  Check(std::memcmp(m.Bytes, data, kept) == 0);
  for (size_t i = kept; i < LANADV_MESSAGE_SIZE; ++i)
    Check(m.Bytes[i] == 0);
  Check(m.WireLength() <= LANADV_MESSAGE_SIZE);

  const uint16_t type = m.GetBE16(LANADV_TYPE);
  for (int32_t selector : {0, 1, 0x10001}) {
    const LanAdvProtocol protocol(selector);
    Check(protocol.TakesAnswer(type, protocol.AcceptsAnyAnswer()) ==
          (protocol.AcceptsAnyAnswer() || type == protocol.AnswerType()));
  }

  talk_base::SocketAddress sender("192.168.7.9", 6619);
  LanAdvAnswer::ApplyInterfaceAddress(m, &sender);
  const uint32_t stamped = LanAdvAnswer::InterfaceAddress(m);
  Check(sender.ip() == (stamped ? stamped : 0xC0A80709u));

  BelongingsRecord record;
  const bool own = LanAdvAnswer::IsOwnAnswer(m, kOwnName);
  const bool reported = LanAdvRecordFill::AdvFillRecord(m, sender, kOwnName, nullptr, record);
  Check(reported == (!own && LanAdvAnswer::Version(m) != 0));
  if (reported) {
    Check(record.Valid == 1 && record.Source == 1 && record.State == 1);
    Check(record.PeerName.size() < LANADV_ANSWER_NAME_SIZE);
    Check(record.PeerName.find('\0') == std::string::npos);
    Check(record.DisplayVersionNumber.size() < LANADV_ANSWER_DISPLAY_VERSION_SIZE);
    Check(record.PeerUIDLength == LANADV_ANSWER_UID_SIZE);
    Check(std::memcmp(record.PeerUID, m.Bytes + LANADV_ANSWER_UID, LANADV_ANSWER_UID_SIZE) == 0);
    Check(record.MACAddressLength == LANADV_ANSWER_MAC_SIZE);
    Check(record.DeviceID <= 0xffff && record.Port <= 0xffff);
    Check(record.IP == sender.IPAsString());
  }

  // As a query: the texts are read within their fields.
  Check(m.GetText(LANADV_QUERY_NAME, LANADV_QUERY_NAME_SIZE, false).size() <=
        LANADV_QUERY_NAME_SIZE);
  Check(m.GetText(LANADV_QUERY_USER, LANADV_QUERY_USER_SIZE, false).size() <=
        LANADV_QUERY_USER_SIZE);
  LanAdvQuery::IsOwnQuery(m, kOwnName);
  LanAdvAnswer::WantsExtended(m);
  return 0;
}
