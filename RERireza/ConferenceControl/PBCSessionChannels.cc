#include "RERireza/ConferenceControl/PBCSessionChannels.h"

#include <vector>

#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "RERireza/LanDomain/PMChannelCreateMsg.h"
#include "base/logging.h"
#include "common/PMSystemTick.h"

namespace {

// The client lets the service serve its queue this long before the first request, so that the
// peer has answered the start and opened its accepting window.
const int kSetupPumpMs = 1000;
// The host's accepting window.
const int kAcceptWindowMs = 15000;
const unsigned int kGroupPauseMs = 1;

bool IsVideoChannel(uint32_t type) {
  for (int i = 0; i < kPMMaxVideoChannels; ++i) {
    if (type == PMVideoChannelType(i))
      return true;
  }
  return false;
}

}  // namespace

PBCSessionChannels::PBCSessionChannels(PBCSessionController* controller)
    : controller_(controller),
      m_AcceptedVideoChannels(0),
      m_isAllChannelsAccepted(false),
      m_isChannelsReady(false) {}

PBCSessionChannels::~PBCSessionChannels() {
  disconnect_all();
}

bool PBCSessionChannels::SetupNewChannels(PMStreamTypeFlag extraTypes, PMStreamTypeFlag* opened) {
  LOG(LS_INFO) << "SetupNewChannels -- start!";
  unsigned int types = 0;
  controller_->SignalChannelSetupStart(&types);
  types |= extraTypes;

  // Nothing sets this flag: the pump only lets the service serve its queue meanwhile.
  bool never = false;
  controller_->ProcessMessagesUntil(never, kSetupPumpMs);

  // Streams the hub held before this set-up may serve a running feature: a failure hands back
  // only what this set-up opened.
  std::vector<PMStream*> ownStreams;
  PMStreamTypeFlag ownTypes = 0;
  PMStreamTypeFlag obtained = 0;
  int error = 0;
  PMStreamHub* hub = controller_->GetOuterStreamHub();
  // True when the channel of |type| is there.
  auto obtain = [&](PMStreamTypeFlag type) {
    PMStream* stream = hub ? hub->GetStream(type) : nullptr;
    if (!stream) {
      LOG(LS_INFO) << "Request stream - type : " << type;
      int requestError = 0;
      if (hub) {
        stream = hub->RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, type, type,
                                             PMCHANNEL_REASON_SETUP, &requestError);
      }
      if (!stream) {
        error = -1;
        LOG(LS_ERROR) << "RequestConnectedStream with error: " << error;
        return false;
      }
      ownStreams.push_back(stream);
      ownTypes |= type;
    }
    obtained |= type;
    return true;
  };

  bool walk = !(types & PMSTREAM_TYPE_HID) || obtain(PMSTREAM_TYPE_HID);
  if (walk) {
    if (types & PMSTREAM_TYPE_VIDEO) {
      const int count = PMVideoChannelCount(types);
      int got = 0;
      while (got < count && obtain(PMVideoChannelType(got)))
        ++got;
      if (count > 0 && got == count)
        obtained |= PMSTREAM_TYPE_VIDEO;
    }
    PMDelay(kGroupPauseMs);
    if (types & PMSTREAM_TYPE_AUDIO)
      walk = obtain(PMSTREAM_TYPE_AUDIO);
    PMDelay(kGroupPauseMs);
    if (walk && (types & PMSTREAM_TYPE_EXTRA))
      obtain(PMSTREAM_TYPE_EXTRA);
  }

  if (error == -1) {
    for (PMStream* stream : ownStreams)
      hub->ReturnConnectedStream(stream);
    return false;
  }
  if (opened)
    *opened = ownTypes;
  controller_->SignalChannelSetupDone(obtained);
  return true;
}

bool PBCSessionChannels::NewHostChannels(uint32_t extraTypes) {
  unsigned int types = 0;
  controller_->SignalChannelSetupStart(&types);
  types |= extraTypes;
  if (types == 0)
    return true;
  PrepareChannelVector(types);

  PMStreamHub* hub = controller_->GetOuterStreamHub();
  if (hub) {
    // Cleared before the slots are connected: a vector completed by the first channels to
    // arrive must not lose its wake-up.
    {
      talk_base::CritScope lock(&m_ChannelLock);
      m_isChannelsReady = false;
    }
    hub->SignalBeforeChannelAccepted.connect(this, &PBCSessionChannels::BeforeChannelAccepted);
    hub->SignalAfterChannelAccepted.connect(this, &PBCSessionChannels::AfterChannelAccepted);
    LOG(LS_INFO) << "Waiting for channels connected!";
    if (hub->BeginWaitStreamConnected()) {
      // The flag is stored under the lock with release order before the wake-up is posted;
      // the pump loads it with acquire order.
      if (!controller_->ProcessMessagesUntil(m_isChannelsReady, kAcceptWindowMs))
        LOG(LS_ERROR) << "Wait for channel ready failed - time out!!!";
    }
    hub->EndWaitStreamConnected();
    // Waits for an acceptance in progress on the creator's thread: no slot runs afterwards.
    hub->SignalBeforeChannelAccepted.disconnect(this);
    hub->SignalAfterChannelAccepted.disconnect(this);
  } else {
    LOG(LS_ERROR) << "NewHostChannels - no stream hub";
  }

  controller_->SignalChannelSetupDone(ChannelVector2Flag());
  talk_base::CritScope lock(&m_ChannelLock);
  return m_isAllChannelsAccepted;
}

void PBCSessionChannels::PrepareChannelVector(uint32_t types) {
  talk_base::CritScope lock(&m_ChannelLock);
  m_ChannelVector.clear();
  m_AcceptedVideoChannels = 0;
  m_isAllChannelsAccepted = false;
  for (PMStreamTypeFlag type : PMStreamChannelTypes(types))
    m_ChannelVector[type] = false;
  if (m_ChannelVector.empty())
    m_isAllChannelsAccepted = true;
}

void PBCSessionChannels::BeforeChannelAccepted(uint32_t streamType,
                                               bool* accept,
                                               PMStream::OperationMode* mode,
                                               int reason) {
  if (reason != PMCHANNEL_REASON_SETUP || !accept)
    return;
  talk_base::CritScope lock(&m_ChannelLock);
  bool accepted = false;
  const bool complete = AcceptVTypeChannel(streamType, &accepted);
  // A stray or second channel is refused; it does not undo a set-up that is complete.
  if (!accepted)
    return;
  m_isAllChannelsAccepted = complete;
  *accept = true;
  if (mode)
    *mode = PMStream::OPERATION_MODE_SYNC;
}

void PBCSessionChannels::AfterChannelAccepted(PMStream*, uint32_t, int reason) {
  if (reason != PMCHANNEL_REASON_SETUP)
    return;
  {
    talk_base::CritScope lock(&m_ChannelLock);
    if (!m_isAllChannelsAccepted || m_isChannelsReady)
      return;
    __atomic_store_n(&m_isChannelsReady, true, __ATOMIC_RELEASE);
  }
  controller_->Post(controller_, PBCSessionController::MSG_WAKE_UP);
}

bool PBCSessionChannels::AcceptVTypeChannel(uint32_t streamType, bool* accepted) {
  talk_base::CritScope lock(&m_ChannelLock);
  std::map<uint32_t, bool>::iterator it = m_ChannelVector.find(streamType);
  if (it == m_ChannelVector.end() || it->second) {
    *accepted = false;
    return false;
  }
  it->second = true;
  *accepted = true;
  LOG(LS_INFO) << "Accept stream - type : " << streamType;
  ++m_AcceptedVideoChannels;
  return m_AcceptedVideoChannels == static_cast<int>(m_ChannelVector.size());
}

uint32_t PBCSessionChannels::ChannelVector2Flag() {
  talk_base::CritScope lock(&m_ChannelLock);
  uint32_t types = 0;
  for (const auto& entry : m_ChannelVector) {
    if (!entry.second)
      continue;
    types |= entry.first;
    if (IsVideoChannel(entry.first))
      types |= PMSTREAM_TYPE_VIDEO;
  }
  return types;
}

void PBCSessionChannels::CloseStreams(uint32_t types) {
  PMStreamHub* hub = controller_->GetOuterStreamHub();
  if (!hub)
    return;
  for (PMStreamTypeFlag type : PMStreamChannelTypes(types)) {
    if (PMStream* stream = hub->GetStream(type))
      stream->Close();
  }
}

void PBCSessionChannels::ReturnStreams(uint32_t types) {
  PMStreamHub* hub = controller_->GetOuterStreamHub();
  if (!hub)
    return;
  for (PMStreamTypeFlag type : PMStreamChannelTypes(types)) {
    if (PMStream* stream = hub->GetStream(type))
      hub->ReturnConnectedStream(stream);
  }
}

bool PBCSessionChannels::AllAccepted() {
  talk_base::CritScope lock(&m_ChannelLock);
  return m_isAllChannelsAccepted;
}

bool PBCSessionChannels::Ready() {
  talk_base::CritScope lock(&m_ChannelLock);
  return m_isChannelsReady;
}

int PBCSessionChannels::AcceptedCount() {
  talk_base::CritScope lock(&m_ChannelLock);
  return m_AcceptedVideoChannels;
}

size_t PBCSessionChannels::VectorSize() {
  talk_base::CritScope lock(&m_ChannelLock);
  return m_ChannelVector.size();
}
