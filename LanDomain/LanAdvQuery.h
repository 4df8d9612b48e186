// What the asking side of discovery sends: the UDP query that a scanner broadcasts and the XML
// challenge that a prober sends to one host's probe port; and how an advertiser recognises its
// own device's query.
//
// The credentials travel as the peers expect them: the query carries the SHA-1 digest of the
// password and the challenge its MD5 text, both unsalted.
//
// Pure functions: any thread, no blocking beyond the hashing; the caller owns every buffer.
#ifndef LANDOMAIN_LANADVQUERY_H_
#define LANDOMAIN_LANADVQUERY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "LanDomain/LanAdvProtocol.h"
#include "LanDomain/LanAdv_Message.h"

// Who asks: the player bulletin board's host name and device id, and the domain's login.
struct LanAdvQueryInfo {
  std::string host_name;  // a trailing line break is not sent
  std::string user_name;
  std::string password;    // in plain text; only a digest of it leaves
  uint32_t device_id = 0;  // its low 16 bits are sent
};

class LanAdvQuery {
 public:
  // The 192-byte query of |protocol| (every byte of it goes on the wire), with the extended
  // answer asked for. A host name of 60 bytes or more is cut to 60 without splitting a UTF-8
  // character; a user name to its first 60 bytes, as an advertiser compares it.
  static void Compose(const LanAdvProtocol& protocol,
                      const LanAdvQueryInfo& info,
                      LanAdv_Message* query);

  // The in-memory challenge that the XML translator writes: host name at 8, user name at 68,
  // the password's MD5 as 32 lower-case hexadecimal characters at 128 (nothing for an empty
  // password), the device id big-endian at 188. Texts are cut as in Compose, and never inside a
  // UTF-8 character, since they travel in XML.
  static void ComposeChallenge(const LanAdvQueryInfo& info, LanAdv_Message* challenge);

  // The whole probe request: the packet header (type 13, this device's protocol version, the
  // body's length) and the XML challenge behind it, in one block allocated with malloc that the
  // caller frees with free; its size goes to |packet_len|. Null when the allocation fails.
  static unsigned char* BuildProbeRequest(const LanAdvQueryInfo& info, size_t* packet_len);

  // Whether |query| (or an in-memory challenge) names |own_host_name| as its sender, as this
  // device would have written the name.
  static bool IsOwnQuery(const LanAdv_Message& query, const std::string& own_host_name);
};

#endif  // LANDOMAIN_LANADVQUERY_H_
