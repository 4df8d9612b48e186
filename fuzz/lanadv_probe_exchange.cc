// Feeds a peer's answer to a TCP discovery probe through the prober's own exchange: the request
// goes out on one end of a socket pair and the input comes back as the peer's whole byte stream
// (closed at its end), so every byte passes through the answer header's read, the body read of
// the announced length and the decoding by the header's type. A probe finds a peer exactly when
// the body that arrived decodes; the record then holds only what fits its fields, and a probe
// that finds nothing leaves the record alone.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/LanAdv_Message.h"
#include "LanDomain/PMLanProbeExchange.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"

namespace {

using pmfuzz::Check;

// The request of a device "Brannock" logged in as alice/secret.
const std::string& Request() {
  static const std::string* request = [] {
    LanAdvQueryInfo info;
    info.host_name = "Brannock";
    info.user_name = "alice";
    info.password = "secret";
    info.device_id = 6;
    size_t len = 0;
    unsigned char* packet = LanAdvQuery::BuildProbeRequest(info, &len);
    std::string* text = new std::string(reinterpret_cast<char*>(packet), len);
    std::free(packet);
    return text;
  }();
  return *request;
}

// Whether the input holds a whole answer of its header, and that answer decodes.
bool Decodes(const uint8_t* data, size_t size) {
  if (size < PMPACKET_HEADER_SIZE)
    return false;
  PMPacketHeader header;
  std::memcpy(&header, data, sizeof(header));
  const size_t length = header.GetLength();
  if (size - PMPACKET_HEADER_SIZE < length || length == 0)
    return false;
  BelongingsRecord scratch;
  return LanAdvRecordFill::ProbeAnswerFillRecord(
      header.GetType(), reinterpret_cast<const char*>(data) + PMPACKET_HEADER_SIZE,
      static_cast<int>(length), scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1), true);
  (void)quiet;
  static PMSocketManager* manager = new PMSocketManager;
  // More than an answer can be, and no more than the socket pair holds without a reader.
  if (size > PMPACKET_HEADER_SIZE + PMPACKET_MAX_BODY + 64)
    return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
    return 0;
  int one = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof(one));
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(pair[1], data + sent, size - sent);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  std::unique_ptr<PMLanStream> stream(new PMLanStream(manager->WrapSocket(pair[0])));

  BelongingsRecord record;
  record.IP = "192.168.1.9";
  record.Port = 6618;
  record.PeerName = "before";
  const std::string& request = Request();
  const bool found =
      PMLanProbeExchange::Run(stream.get(), reinterpret_cast<const unsigned char*>(request.data()),
                              request.size(), 0, 100000, nullptr, record);
  stream.reset();
  close(pair[1]);

  Check(found == (sent == size && Decodes(data, size)));
  Check(record.IP == "192.168.1.9" && record.Port == 6618);
  if (!found) {
    Check(record.PeerName == "before" && record.Valid == 0 && record.PeerUIDLength == 0);
    return 0;
  }
  Check(record.Valid == 1 && record.State == 1);
  Check(record.Source == 1 || record.Source == 3);
  Check(record.PeerName.size() < LANADV_ANSWER_NAME_SIZE || record.Source == 3);
  Check(record.DisplayVersionNumber.size() < LANADV_ANSWER_DISPLAY_VERSION_SIZE);
  Check(record.PeerUIDLength == (record.Source == 1 ? uint32_t{LANADV_ANSWER_UID_SIZE} : 0u));
  Check(record.MACAddressLength == LANADV_ANSWER_MAC_SIZE);
  Check(record.DeviceID <= 0xffff || record.Source == 3);
  return 0;
}
