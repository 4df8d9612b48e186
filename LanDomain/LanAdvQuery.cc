/*
 * Builds the asking side's messages: Compose fills a UDP query in place, ComposeChallenge fills
 * the in-memory challenge, and BuildProbeRequest turns that challenge into XML and wraps it in a
 * packet header. Both builders clear the message first and write the host name through
 * LanAdvHostName. IsOwnQuery rebuilds the name the same way to compare it.
 */
#include "LanDomain/LanAdvQuery.h"

#include <cstdlib>
#include <cstring>

#include "LanDomain/XMLLanAdvMsgTranslator.h"
#include "RERireza/PMPacketHeader.h"
#include "base/digest.h"

namespace {

const size_t kSha1Size = 20;

void SetHostName(const std::string& host_name, LanAdv_Message* m) {
  m->SetText(LANADV_QUERY_NAME, LANADV_QUERY_NAME_SIZE, LanAdvHostName(host_name), false);
}

}  // namespace

void LanAdvQuery::Compose(const LanAdvProtocol& protocol,
                          const LanAdvQueryInfo& info,
                          LanAdv_Message* query) {
  query->Clear();
  query->SetBE16(LANADV_TYPE, protocol.QueryType());
  query->SetBE16(LANADV_LENGTH, LANADV_QUERY_LENGTH);
  query->SetBE32(LANADV_QUERY_PROTOCOL, protocol.QueryProtocolWord());
  SetHostName(info.host_name, query);
  // An advertiser compares the first 60 bytes of its own user name with these, byte for byte.
  query->SetBlock(LANADV_QUERY_USER, LANADV_QUERY_USER_SIZE, info.user_name.c_str(),
                  std::strlen(info.user_name.c_str()));
  // The digest of the empty text is never sent: an empty password leaves the field zero.
  if (!info.password.empty()) {
    // The 20-byte digest goes straight into the buffer at 128; the other 40 bytes of the 60-byte
    // field stay zero from Clear.
    talk_base::ComputeDigest(talk_base::DIGEST_SHA_1, info.password.data(), info.password.size(),
                             query->Bytes + LANADV_QUERY_PASSWORD, kSha1Size);
  }
  query->SetBE16(LANADV_QUERY_DEVICE_ID, static_cast<uint16_t>(info.device_id));
  // Setting bit 0 asks each advertiser for the extended answer.
  query->SetU8(LANADV_QUERY_EXTENSION, 1);
}

void LanAdvQuery::ComposeChallenge(const LanAdvQueryInfo& info, LanAdv_Message* challenge) {
  challenge->Clear();
  SetHostName(info.host_name, challenge);
  // Unlike in Compose, the user name is cut as text here, so no UTF-8 character is split.
  challenge->SetText(LANADV_QUERY_USER, LANADV_QUERY_USER_SIZE, info.user_name, false);
  if (!info.password.empty()) {
    challenge->SetText(LANADV_QUERY_PASSWORD, LANADV_QUERY_PASSWORD_SIZE,
                       talk_base::MD5(info.password), false);
  }
  challenge->SetBE16(LANADV_QUERY_DEVICE_ID, static_cast<uint16_t>(info.device_id));
}

unsigned char* LanAdvQuery::BuildProbeRequest(const LanAdvQueryInfo& info, size_t* packet_len) {
  *packet_len = 0;
  LanAdv_Message challenge;
  ComposeChallenge(info, &challenge);
  XMLLanAdvMsgTranslator translator;
  unsigned char* body = nullptr;
  // The translator allocates the body; it is freed below whether or not the packet is built.
  const int body_len = translator.FromLanAdvMsg(LANADV_XML_CHALLENGE, challenge, &body, nullptr);
  // No body means the translation failed; packet_len stays 0.
  if (!body)
    return nullptr;
  unsigned char* packet = PMBuildPacket(PMMSG_TYPE_PROBE_REQUEST, true, body,
                                        static_cast<size_t>(body_len), packet_len);
  std::free(body);
  return packet;
}

bool LanAdvQuery::IsOwnQuery(const LanAdv_Message& query, const std::string& own_host_name) {
  return LanAdvNamesHost(query, LANADV_QUERY_NAME, LANADV_QUERY_NAME_SIZE, false, own_host_name);
}
