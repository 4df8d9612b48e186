/*
 * Answers LAN discovery queries and TCP probes for this device, and re-advertises it on its own
 * thread when it has been quiet. Init opens the UDP query socket through manager_, so the socket's
 * read events arrive inside Run's message loop, and reads the hardware address. OnReadEvent and
 * OnAdvertise filter each query, check its user name and SHA-1 password digest against the owner
 * domain's login, and broadcast an answer built from AnswerInfo. OnDirectProbe applies the same
 * user check to an XML challenge and returns an XML response instead of broadcasting. last_advert_
 * is the shared clock: every answer or advert restarts it, and AdvertiseWhenQuiet reads it between
 * loop turns.
 */
#include "LanDomain/PMLanAdvertiser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LanDomain/LanAdvProtocol.h"
#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanResponderPort.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/PMLanDomainUtils.h"
#include "LanDomain/PMLanLoginInfo.h"
#include "LanDomain/XMLLanAdvMsgTranslator.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/digest.h"
#include "base/logging.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

namespace {

const char kThreadName[] = "PMLanAdvertiser";
const char kInitSignature[] = "bool PMLanAdvertiser::Init()";
const char kOnAdvertiseSignature[] =
    "void PMLanAdvertiser::OnAdvertise(talk_base::AsyncSocket*, LanAdv_Message&, const "
    "talk_base::SocketAddress&)";
const char kAdvertiseSelfSignature[] = "void PMLanAdvertiser::AdvertiseSelf()";
// Length of a SHA-1 digest, and so of the password field compared in OnAdvertise.
const size_t kSha1Size = 20;

PMLanDomainConfiguration& Config() {
  return PMLanDomainConfiguration::g_LanDomainConfig;
}

LanAdvProtocol Protocol() {
  // Read from the configuration on every call (default 0), so a changed protocol applies from the
  // next query or answer on.
  return LanAdvProtocol(Config().GetIntOr(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, 0));
}

// "PM_Desktop_Password" as the flags byte reads it: only the empty text counts as none. A
// value of another kind counts as a password, as for every other reader.
std::string DesktopPasswordShape() {
  return Config().HasPassword() ? std::string("*") : std::string();
}

// Sends |message| as an answer or advert: its wire length, to |port| on every interface.
int Broadcast(LanAdv_Message* message, int port) {
  // Only the port of the zero address is used here. The full buffer capacity is passed next to the
  // shorter wire length.
  return PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
      message->Bytes, static_cast<unsigned int>(message->WireLength()),
      talk_base::SocketAddress(static_cast<uint32>(0), port), sizeof(message->Bytes));
}

}  // namespace

PMLanAdvertiser::PMLanAdvertiser(int query_port, int reception_port)
    : manager_(new PMSocketManager),
      local_address_(static_cast<uint32>(0), query_port),
      socket_(NULL),
      reception_port_(reception_port),
      process_(false),
      owner_(NULL),
      last_advert_(PMGetTicks()) {
  // Answers carry zeros here until Init reads an address.
  std::memset(mac_, 0, sizeof(mac_));
  set_socketserver(manager_.get());
  SetName(kThreadName, this);
}

PMLanAdvertiser::~PMLanAdvertiser() {
  // The thread is stopped before the socket is closed, so no read event can reach a deleted
  // socket.
  Stop();
  PMLanCloseResponderPort(socket_, "PMLanAdvertiser shutdown socket!");
  socket_ = NULL;
  // The base thread outlives manager_, which is destroyed right after this body, so it must no
  // longer point at it.
  set_socketserver(NULL);
}

bool PMLanAdvertiser::Init() {
  socket_ = PMLanOpenResponderPort(manager_.get(), local_address_, kInitSignature);
  if (!socket_)
    return false;
  LOG(LS_INFO) << kInitSignature << ": "
               << "Successfully bind a lan advertising port!!!";
  socket_->SignalReadEvent.connect(this, &PMLanAdvertiser::OnReadEvent);
  // Cleared again so that a repeated Init whose read fails does not keep an older address.
  std::memset(mac_, 0, sizeof(mac_));
  char mac[LANADV_ANSWER_MAC_SIZE];
  // Copied only when GetMacAddr returns 0. Otherwise mac_ stays all zeros.
  if (PMLanDomainUtils::GetMacAddr(mac, "wlan0") == 0)
    std::memcpy(mac_, mac, sizeof(mac_));
  return true;
}

void PMLanAdvertiser::SetOwnerDomain(PMLiveDomain* domain) {
  owner_ = domain;
}

void PMLanAdvertiser::SetProcessEvent(bool flag) {
  process_ = flag;
  LOG(LS_INFO) << "advertiser set process flag:" << (flag ? "true" : "false");
}

void PMLanAdvertiser::Stop() {
  talk_base::Thread::Stop();
  // Cleared after the loop has ended, so a restarted thread answers nothing until
  // SetProcessEvent(true) is called again.
  process_ = false;
}

void PMLanAdvertiser::Run() {
  // The clock starts at Run, not at construction. The first check then waits for a full quiet
  // period after Start.
  last_advert_ = PMGetTicks();
  // ProcessMessages returns false once the thread is told to stop. With 3000 ms turns and a 5000
  // ms threshold and no queries: the check at 3000 does nothing, the one at 6000 advertises, and
  // so on, so adverts come about every 6 s.
  while (ProcessMessages(kPMLanAdvertiserTurnMs))
    AdvertiseWhenQuiet();
}

void PMLanAdvertiser::AdvertiseWhenQuiet() {
  if (PMGetTicks() - last_advert_ > kPMLanAdvertiseAfterMs)
    AdvertiseSelf();
}

void PMLanAdvertiser::OnReadEvent(talk_base::AsyncSocket* socket) {
  char datagram[LANADV_RECEIVE_LIMIT];
  talk_base::SocketAddress sender;
  const int received = socket->RecvFrom(datagram, sizeof(datagram), &sender);
  LanAdv_Message query;
  if (!query.FromDatagram(datagram, received))
    return;
  // Only queries of the configured generation are answered. Other message types on this port are
  // ignored.
  if (query.GetBE16(LANADV_TYPE) != Protocol().QueryType())
    return;
  // The answer goes to the configured answer port (default 6619), not to the datagram's source
  // port. OnAdvertise uses only this port.
  const talk_base::SocketAddress reply(sender.ip(),
                                       Config().GetIntOr(PM_LANDOMAIN_CONFIG_DA_PORT, 6619));
  OnAdvertise(socket, query, reply);
}

void PMLanAdvertiser::OnAdvertise(talk_base::AsyncSocket* /*socket*/,
                                  LanAdv_Message& query,
                                  const talk_base::SocketAddress& reply_address) {
  if (!process_ || IsOwnMessage(query))
    return;
  std::string password;
  if (!UserMatches(query, &password))
    return;
  // An empty password is hashed like any other, so the query must still carry that digest.
  uint8_t digest[kSha1Size];
  talk_base::ComputeDigest(talk_base::DIGEST_SHA_1, password.data(), password.size(), digest,
                           sizeof(digest));
  if (std::memcmp(digest, query.Bytes + LANADV_QUERY_PASSWORD, kSha1Size) != 0)
    return;
  LanAdv_Message answer;
  LanAdvAnswer::Compose(Protocol(), AnswerInfo(), LanAdvAnswer::WantsExtended(query), &answer);
  // Stamped as it leaves, whatever the result: once a peer has the answer, the clock has moved.
  last_advert_ = PMGetTicks();
  if (Broadcast(&answer, reply_address.port()) < 0) {
    LOG(LS_INFO) << kOnAdvertiseSignature << ": "
                 << "Lan OnAdvertiser - Sending Adv error";
  }
}

void PMLanAdvertiser::AdvertiseSelf() {
  LanAdv_Message advert;
  // Adverts always use the extended form, whatever any query asked.
  LanAdvAnswer::Compose(Protocol(), AnswerInfo(), true, &advert);
  last_advert_ = PMGetTicks();
  if (Broadcast(&advert, Config().GetIntOr(PM_LANDOMAIN_CONFIG_DA_PORT, 6619)) < 0) {
    LOG(LS_INFO) << kAdvertiseSelfSignature << ": "
                 << "Lan Advertiser - Sending Adv error";
  }
}

void PMLanAdvertiser::OnDirectProbe(PMPacketHeader& header,
                                    unsigned char* body,
                                    int body_len,
                                    unsigned char** reply,
                                    int& reply_len) {
  // The outputs are cleared before any check, so every early return leaves a null reply and a zero
  // length.
  if (reply)
    *reply = NULL;
  reply_len = 0;
  if (!reply || !body || body_len <= 0)
    return;
  XMLLanAdvMsgTranslator translator;
  LanAdv_Message challenge;
  challenge.Clear();
  // Only a whole challenge is judged: a response or a broken document names nobody.
  if (!translator.ToLanAdvMsg(LANADV_XML_CHALLENGE, challenge, reinterpret_cast<char*>(body),
                              body_len) ||
      challenge.GetHost16(LANADV_TYPE) != LANADV_TYPE_CHALLENGE) {
    return;
  }
  if (IsOwnMessage(challenge))
    return;
  std::string password;
  if (!UserMatches(challenge, &password))
    return;
  // Peers send the password's MD5 text; some send the password itself, which is taken too.
  const std::string presented =
      challenge.GetText(LANADV_QUERY_PASSWORD, LANADV_QUERY_PASSWORD_SIZE, false);
  if (presented != password && presented != talk_base::MD5(password))
    return;
  LanAdv_Message answer;
  LanAdvAnswer::ComposeProbeAnswer(AnswerInfo(), &answer);
  unsigned char* encoded = NULL;
  // FromLanAdvMsg allocates the buffer and leaves it null on failure.
  const int encoded_len = translator.FromLanAdvMsg(LANADV_XML_RESPONSE, answer, &encoded, NULL);
  if (!encoded)
    return;
  *reply = encoded;
  reply_len = encoded_len;
  header.SetType(PMMSG_TYPE_PROBE_XML_ANSWER);
  // The length is narrowed to 16 bits for the header.
  header.SetLength(static_cast<uint16_t>(encoded_len));
}

LanAdvAnswerInfo PMLanAdvertiser::AnswerInfo() const {
  LanAdvAnswerInfo info;
  if (RERirezaBulletinBoard* board = GetRERirezaBulletinBoard()) {
    info.support_features = board->GetSupportFeatures();
    info.device_id = board->DeviceID;
    info.host_name = board->GetHostName();
    std::memcpy(info.uid, board->DeviceUID, sizeof(info.uid));
    info.display_version = board->DisplayVersion;
  } else {
    // Without a board only the device id is set. The other board fields keep LanAdvAnswerInfo's
    // defaults.
    info.device_id = 0xffff;
  }
  // Multicast defaults to 1 and mirroring to 0 when they are not configured.
  info.attribute = LanAdvAnswer::AttributeFlags(
      DesktopPasswordShape(), Config().GetIntOr(PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST, 1),
      Config().GetIntOr(PM_LANDOMAIN_CONFIG_TX_MIRRORING, 0));
  info.reception_port = static_cast<uint16_t>(reception_port_);
  info.version_major = PMProtocol_Version_Major;
  info.version_minor = PMProtocol_Version_Minor;
  std::memcpy(info.mac, mac_, sizeof(info.mac));
  return info;
}

bool PMLanAdvertiser::UserMatches(const LanAdv_Message& message, std::string* password) const {
  // A null owner, or a domain that is not a PMLanLoginInfo, yields null here, and nothing is
  // answered.
  PMLanLoginInfo* login = dynamic_cast<PMLanLoginInfo*>(owner_.load());
  if (!login)
    return false;
  std::string user;
  login->GetLoginInfo(user, *password);
  // strlen stops at the first NUL, so a name with an embedded NUL counts only up to it.
  const size_t user_len = std::strlen(user.c_str());
  if (user_len == 0)
    return false;
  // The first 60 bytes of the name, zero-padded: a longer name has no terminator here.
  uint8_t expected[LANADV_QUERY_USER_SIZE] = {0};
  // For the user "bob", the bytes are 'b','o','b' followed by 57 zeros. The query must carry
  // exactly those 60 bytes, zeros included.
  std::memcpy(expected, user.c_str(), std::min<size_t>(user_len, sizeof(expected)));
  return std::memcmp(expected, message.Bytes + LANADV_QUERY_USER, sizeof(expected)) == 0;
}

bool PMLanAdvertiser::IsOwnMessage(const LanAdv_Message& message) {
  RERirezaBulletinBoard* board = GetRERirezaBulletinBoard();
  // With no board, the query is judged against an empty host name.
  return LanAdvQuery::IsOwnQuery(message, board ? board->GetHostName() : std::string());
}
