// The authentication messages that the translator tests and fuzz seeds share: one request and
// one answer with every field away from zero, and byte-table helpers.
#ifndef TESTS_RERIREZA_AUTHMSGTESTSUPPORT_H_
#define TESTS_RERIREZA_AUTHMSGTESTSUPPORT_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "RERireza/AuthMsgTranslator.h"
#include "tests/support/python3.h"

namespace authtest {

using Bytes = std::vector<uint8_t>;

// MD5 of "password", as the request carries a password.
const char kDigest[] = "5f4dcc3b5aa765d61d8327deb882cf99";

inline void SetText(char* field, size_t size, const std::string& text) {
  Broker_MSG_Auth::CopyText(field, size, text.data(), text.size());
}

// A request with every field set; |server_dim| and |default_options| pick the optional forms.
inline Broker_MSG_Auth Request(bool server_dim = false, bool default_options = false) {
  Broker_MSG_Auth m;
  m.Clear();
  m.Header.SetType(PMMSG_TYPE_AUTH_REQUEST);
  Broker_MSG_Auth::PayloadType::AuthRequestType& r = m.Payload.AuthRequest;
  SetText(r.UserName, sizeof(r.UserName), "alice");
  SetText(r.Password, sizeof(r.Password), kDigest);
  r.VideoWidth = 1920;
  r.VideoHeight = 1080;
  r.FeatureRequirements = 0x03000001;
  r.FeatureOptions = default_options ? 0 : 0x00010203;
  r.RequestFeature = 1;
  r.DeviceID = 0x1234;
  r.UsingServerVideoDim = server_dim ? 1 : 0;
  SetText(r.PeerName, sizeof(r.PeerName), "Brannock");
  r.FeatureOptionsDefault = default_options ? 1 : 0;
  SetText(r.PBCName, sizeof(r.PBCName), "PBC_ConferenceService");
  r.DefaultFeature = 0x80;
  return m;
}

inline Broker_MSG_Auth Response() {
  Broker_MSG_Auth m;
  m.Clear();
  Broker_MSG_Auth::PayloadType::AuthResponseType& r = m.Payload.AuthResponse;
  r.Accept = 0;
  r.DeviceID = 0xbeef;
  r.FeatureRequirements = 0x01000000;
  r.FeatureOptions = 0x11223344;
  r.Reserved1 = 1;
  r.Reserved2 = 0;
  r.VideoWidthHeight = (1920u << 16) | 1080u;
  r.VideoPort = 7000;
  r.AudioPort = 7001;
  r.AcceptorToken = -2;
  r.AdminExist = 1;
  r.BackChannelFlags = 3;
  return m;
}

// |text| followed by zeros up to |width| bytes.
inline Bytes Text(const std::string& text, size_t width) {
  Bytes b(text.begin(), text.end());
  b.resize(width, 0);
  return b;
}

inline Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The encoding of |type| by |tr| as bytes (empty when it fails); checks the returned length.
inline Bytes Encode(AuthMsgTranslator& tr,
                    int type,
                    Broker_MSG_Auth m,
                    buzz::XmlElement* extra = nullptr) {
  unsigned char* out = nullptr;
  const int len = tr.FromBrokerMsg(type, m, &out, extra);
  Bytes b;
  if (out && len > 0)
    b.assign(out, out + len);
  std::free(out);
  return b;
}

inline std::string AsText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

inline std::string Hex(const Bytes& b) {
  return pmtest::HexOf(AsText(b));
}

}  // namespace authtest

#endif  // TESTS_RERIREZA_AUTHMSGTESTSUPPORT_H_
