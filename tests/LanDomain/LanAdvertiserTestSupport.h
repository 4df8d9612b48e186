// Shared by the tests of the answering side of discovery (the advertiser and the peer
// reception): the answering device's board, its protocol version, queries and expected answers
// written byte by byte from the message tables, and the XML challenges a prober sends.
#ifndef TESTS_LANDOMAIN_LANADVERTISERTESTSUPPORT_H_
#define TESTS_LANDOMAIN_LANADVERTISERTESTSUPPORT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RERireza/PMPacketHeader.h"
#include "RERireza/RERirezaBulletinBoard.h"

namespace advtest {

typedef std::vector<unsigned char> Bytes;

// SHA-1 and MD5 of "secret", as hashlib gives them.
const char kSecretSha1[] = "e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4";
const char kSecretMd5[] = "5ebe2294ecd0e0f08eab7690d2a6ee69";

// The answering device's board for the object's life: host name "Brannock-6" as read from a
// file (with its line break), device id 0x12345 (0x2345 travels), features 0x1807, UID bytes
// 0x10 to 0x1f, display version "1.0.7"; and protocol version 5.1.
class AnswererBoard {
 public:
  AnswererBoard() : major_(PMProtocol_Version_Major), minor_(PMProtocol_Version_Minor) {
    board_.SetHostName("Brannock-6\n");
    board_.DeviceID = 0x12345;
    board_.SetSupportFeatures(0x1807);
    for (int i = 0; i < 16; ++i)
      board_.DeviceUID[i] = static_cast<uint8_t>(0x10 + i);
    board_.DisplayVersion = "1.0.7";
    SetRERirezaBulletinBoard(&board_);
    PMProtocol_Version_Major = 5;
    PMProtocol_Version_Minor = 1;
  }
  ~AnswererBoard() {
    SetRERirezaBulletinBoard(nullptr);
    PMProtocol_Version_Major = major_;
    PMProtocol_Version_Minor = minor_;
  }
  RERirezaBulletinBoard& board() { return board_; }

 private:
  RERirezaBulletinBoard board_;
  const uint8_t major_;
  const uint8_t minor_;
};

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline void Put(Bytes* b, size_t offset, const std::string& text) {
  std::memcpy(b->data() + offset, text.data(), text.size());
}

// A query as a scanner sends it (192 bytes): |digest_hex| is the 20-byte password digest in
// hex, empty for 20 zero bytes.
inline Bytes Query(int type,
                   const std::string& name,
                   const std::string& user,
                   const std::string& digest_hex,
                   int extension_request) {
  Bytes q(192, 0);
  q[0] = static_cast<unsigned char>(type >> 8);  //   0 u16 type
  q[1] = static_cast<unsigned char>(type);
  q[2] = 0;  //                                          2 u16 length 188
  q[3] = 188;
  q[7] = 1;                                  //   4 u32 protocol 1
  Put(&q, 8, name.substr(0, 60));            //   8 60  name
  Put(&q, 68, user.substr(0, 60));           //  68 60  user
  const Bytes digest = FromHex(digest_hex);  // 128 20  SHA-1 of the password
  if (!digest.empty())
    std::memcpy(q.data() + 128, digest.data(), digest.size());
  q[188] = 0x00;  //                                   188 u16 device id 6
  q[189] = 0x06;
  q[190] = static_cast<unsigned char>(extension_request);  // 190 u8 extension request
  return q;
}

// The answer (80 or 176 bytes) of the board above with reception port 7018 (0x1b6a), flags byte
// |flags|, hardware address |mac| (6 bytes) and the interface address |stamp| (a.b.c.d as
// {a, b, c, d}; extended only).
inline Bytes Answer(int type, bool extended, uint8_t flags, const Bytes& mac, const Bytes& stamp) {
  Bytes a(extended ? 176 : 80, 0);
  a[1] = static_cast<unsigned char>(type);  //    0 u16 type
  a[3] = extended ? 172 : 76;               //    2 u16 length
  a[4] = 0x07;                              //    4 u32 features 0x1807, LE
  a[5] = 0x18;
  a[8] = 0x23;  //                                8 u16 device id 0x2345
  a[9] = 0x45;
  a[10] = extended ? 1 : 0;   //                  10 u8  extended
  a[11] = flags;              //                  11 u8  flags
  Put(&a, 12, "Brannock-6");  //                 12 64  name, no line break
  a[76] = 0x1b;               //                 76 u16 reception port 7018
  a[77] = 0x6a;
  if (!extended)
    return a;
  a[83] = 92;  //                                80 u32 extension length
  for (int i = 0; i < 16; ++i)
    a[84 + i] = static_cast<unsigned char>(0x10 + i);  // 84 16 UID
  a[100] = 5;                                          // 100 u8 version major
  a[101] = 1;                                          // 101 u8 version minor
  std::memcpy(a.data() + 102, mac.data(), 6);          // 102 6  MAC
  for (int i = 0; i < 4; ++i)
    a[140 + i] = stamp[3 - i];  //                      140 u32 interface address, LE
  Put(&a, 144, "1.0.7");        //                      144 32  display version
  return a;
}

// The XML challenge of a prober named |name| presenting |user| and |password| (as the prober
// writes it: the MD5 text, or here any text).
inline std::string Challenge(const std::string& name,
                             const std::string& user,
                             const std::string& password) {
  return "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"" + name + "\" UserName=\"" +
         user + "\" Password=\"" + password + "\" DeviceID=\"1536\"/></LanAdvChallenge></PMMsg>";
}

// A whole probe request: the 6-byte header (type 13, version 5.1, the body's length) and the
// challenge.
inline std::string ProbeRequest(const std::string& challenge) {
  std::string p;
  p += '\0';
  p += '\x0d';  // type 13
  p += '\x05';  // major
  p += '\x01';  // minor
  p += static_cast<char>(challenge.size() >> 8);
  p += static_cast<char>(challenge.size() & 0xff);
  return p + challenge;
}

}  // namespace advtest

#endif  // TESTS_LANDOMAIN_LANADVERTISERTESTSUPPORT_H_
