// Feeds peer bytes to the binary decoder of the authentication message, as the broker does with
// the body of a request whose header carries protocol major version 0, reading it both as a
// request and as an answer. A short body is refused untouched; a whole one reads into fields that
// write back to the same 404 bytes, but for the terminators that the request's texts always get.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RERireza/OrgAuthMsgTranslator.h"

namespace {

bool AllZero(const Broker_MSG_Auth& m) {
  static const Broker_MSG_Auth zero = {};
  return std::memcmp(&m.Payload, &zero.Payload, sizeof(m.Payload)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535)
    return 0;
  const char* body = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);
  OrgAuthMsgTranslator tr;
  for (int type :
       {static_cast<int>(AUTH_TRANSLATE_REQUEST), static_cast<int>(AUTH_TRANSLATE_RESPONSE), 2}) {
    Broker_MSG_Auth m;
    m.Clear();
    const bool ok = tr.ToBrokerMsg(type, m, body, len);
    if (ok != (type != 2 && size >= BROKER_MSG_AUTH_PAYLOAD_SIZE))
      std::abort();
    if (!ok) {
      if (!AllZero(m))
        std::abort();
      continue;
    }
    unsigned char expected[BROKER_MSG_AUTH_PAYLOAD_SIZE];
    std::memcpy(expected, data, sizeof(expected));
    if (type == AUTH_TRANSLATE_REQUEST) {
      // The last byte of UserName, Password, PeerName and PBCName.
      for (size_t end : {size_t{59}, size_t{119}, size_t{267}, size_t{397}}) {
        if (m.Payload.Bytes[end] != 0)
          std::abort();
        expected[end] = 0;
      }
    }
    unsigned char* out = nullptr;
    if (tr.FromBrokerMsg(type, m, &out, nullptr) != static_cast<int>(sizeof(expected)) || !out ||
        std::memcmp(out, expected, sizeof(expected)) != 0)
      std::abort();
    std::free(out);
  }
  return 0;
}
