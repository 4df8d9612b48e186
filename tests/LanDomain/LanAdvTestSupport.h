// Shared by the discovery message tests: byte blocks, hex text for python3, and a message made
// from a byte table.
#ifndef TESTS_LANDOMAIN_LANADVTESTSUPPORT_H_
#define TESTS_LANDOMAIN_LANADVTESTSUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanAdv_Message.h"

namespace lanadvtest {

typedef std::vector<uint8_t> Bytes;

inline std::string Hex(const uint8_t* data, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    char h[3];
    std::snprintf(h, sizeof(h), "%02x", data[i]);
    s += h;
  }
  return s;
}

inline std::string Hex(const Bytes& b) {
  return Hex(b.data(), b.size());
}

inline std::string Hex(const std::string& s) {
  return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline Bytes AsBytes(const LanAdv_Message& m, size_t len = LANADV_MESSAGE_SIZE) {
  return Bytes(m.Bytes, m.Bytes + len);
}

inline Bytes Range(const LanAdv_Message& m, size_t offset, size_t len) {
  return Bytes(m.Bytes + offset, m.Bytes + offset + len);
}

// |fields| placed at their offsets in a zero-filled 192-byte message.
struct Field {
  size_t offset;
  Bytes bytes;
};
inline LanAdv_Message Message(const std::vector<Field>& fields) {
  LanAdv_Message m;
  m.Clear();
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.bytes.size(); ++i)
      m.Bytes[f.offset + i] = f.bytes[i];
  }
  return m;
}

inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline LanAdvQueryInfo QueryInfo(const std::string& host,
                                 const std::string& user,
                                 const std::string& password,
                                 uint32_t device_id) {
  LanAdvQueryInfo info;
  info.host_name = host;
  info.user_name = user;
  info.password = password;
  info.device_id = device_id;
  return info;
}

// A receiver's identity: features 0x1807, device id 6, no desktop password and multicast
// (flags 3), host "Brannock-6" read from a file, port 6618, UID 0x10..0x1F, version 5.1, MAC
// 02:11:22:33:44:55, display version "1.0.7".
inline LanAdvAnswerInfo AnswerInfo() {
  LanAdvAnswerInfo info;
  info.support_features = 0x1807;
  info.device_id = 6;
  info.attribute = LanAdvAnswer::AttributeFlags("", 1, 0);
  info.host_name = "Brannock-6\n";
  info.reception_port = 6618;
  for (int i = 0; i < 16; ++i)
    info.uid[i] = static_cast<uint8_t>(0x10 + i);
  info.version_major = 5;
  info.version_minor = 1;
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(info.mac, mac, sizeof(mac));
  info.display_version = "1.0.7";
  return info;
}

}  // namespace lanadvtest

#endif  // TESTS_LANDOMAIN_LANADVTESTSUPPORT_H_
