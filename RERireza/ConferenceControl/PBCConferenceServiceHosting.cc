// The conference service's side of the conference host: the authentication answer, the
// hosting side's request check, and the registration of a hosting session's joiner.
#include <cstring>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/MessageArg.h"
#include "common/PMSystemTick.h"

namespace {

const uint8_t kAdminExistDisabled = 255;
const int kJoinerLeavePollMs = 100;

}  // namespace

void PBCConferenceService::OnAuthDone(BelongingsRecord*, AuthResponseType* response) {
  if (!response)
    return;
  if (m_pBulletinBoard)
    m_pBulletinBoard->PeerDeviceID = response->DeviceID;
  if (response->AdminExist == kAdminExistDisabled)
    m_isConferenceControlDisable = true;
  else
    m_isAdminExist = response->AdminExist != 0;
  m_isHostControlBackChannel = response->BackChannelFlags == 1;
}

void PBCConferenceService::OnPeerRequestCheck(AuthRequestType* request,
                                              AuthResponseType* response,
                                              bool* accept) {
  if (!request || !response)
    return;
  response->Reserved1 = 1;
  response->Reserved2 = 0;
  response->Accept = 0;
  response->DeviceID =
      static_cast<uint16_t>(m_pBulletinBoard ? m_pBulletinBoard->DeviceID & 0xFFFF : 0);
  response->FeatureRequirements = request->FeatureRequirements;
  // The peer may fill the whole field: it ends at its first zero or at its end.
  const void* end = std::memchr(request->PeerName, 0, sizeof(request->PeerName));
  const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - request->PeerName)
                            : sizeof(request->PeerName);
  m_JoinerID.assign(request->PeerName, length);
  m_DefaultFeature = request->DefaultFeature == 0 ? 1 : request->DefaultFeature;
  LOG(LS_INFO) << "m_DefaultFeature from client is " << m_DefaultFeature;
  if (isHoster()) {
    PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
    if (host->IsConferenceControlDisable())
      response->AdminExist = kAdminExistDisabled;
    else
      response->AdminExist = host->IsAdminExist() ? 1 : 0;
    response->BackChannelFlags = host->IsHostControlBackChannel() ? 1 : 0;
  }
  if (accept)
    *accept = true;
}

bool PBCConferenceService::JoinConference(CSInfo info) {
  PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
  const std::string& id = info.JoinerID;
  if (host->IsJoinerExist(id)) {
    LOG(LS_INFO) << "Joiner," << m_JoinerID
                 << " exist!!! Need to kick out the joiner with the same id";
    if (host->KickOutJoiner(id)) {
      // The old session's thread removes its entry as it ends. A joiner whose entry stays (its
      // removal came from another service) is not waited for without end: the registration
      // below then fails and this session ends.
      const uint32_t start = PMGetTicks();
      bool left = !host->IsJoinerExist(id);
      while (!left && PMGetTicks() - start < static_cast<uint32_t>(kJoinerLeaveWaitMs)) {
        PMDelay(kJoinerLeavePollMs);
        left = !host->IsJoinerExist(id);
      }
      if (left)
        LOG(LS_INFO) << "Joiner," << id << " leave";
    }
  }
  LOG(LS_INFO) << "ConferenceService-register joiner:" << id;
  if (!host->JoinConference(&info)) {
    LOG(LS_INFO) << "Join conference failed!!! ";
    return false;
  }
  return true;
}

void PBCConferenceService::LeaveConference(CSInfo info) {
  PMConferenceHost::GetConferenceHost()->LeaveConference(&info);
}

void PBCConferenceService::RequestExchange(uint32_t exchangeId) {
  Post(this, MSG_REQUEST_EXCHANGE, new ExchangeIdArgs(exchangeId));
}

void PBCConferenceService::RequestDataExchange(uint32_t exchangeId) {
  Post(this, MSG_REQUEST_DATA_EXCHANGE, new ExchangeIdArgs(exchangeId));
}
