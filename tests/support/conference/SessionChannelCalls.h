// The session channels' calls on a conference service in a test: the service hands them to its
// collaborator (PBCSessionChannels.h), which tests reach through these forwarders.
#ifndef TESTS_SUPPORT_CONFERENCE_SESSIONCHANNELCALLS_H_
#define TESTS_SUPPORT_CONFERENCE_SESSIONCHANNELCALLS_H_

#include <cstdint>

#include "common/PMStream.h"

namespace conferencepair {

// |Service| is PBCConferenceService or a class derived from it.
template <class Service>
class SessionChannelCalls : public Service {
 public:
  bool SetupNewChannels(PMStreamTypeFlag extraTypes, PMStreamTypeFlag* opened = nullptr) {
    return this->m_Channels.SetupNewChannels(extraTypes, opened);
  }
  bool NewHostChannels(uint32_t extraTypes) { return this->m_Channels.NewHostChannels(extraTypes); }
  void PrepareChannelVector(uint32_t types) { this->m_Channels.PrepareChannelVector(types); }
  void BeforeChannelAccepted(uint32_t type,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int reason) {
    this->m_Channels.BeforeChannelAccepted(type, accept, mode, reason);
  }
  void AfterChannelAccepted(PMStream* stream, uint32_t type, int reason) {
    this->m_Channels.AfterChannelAccepted(stream, type, reason);
  }
  bool AcceptVTypeChannel(uint32_t type, bool* accepted) {
    return this->m_Channels.AcceptVTypeChannel(type, accepted);
  }
  uint32_t ChannelVector2Flag() { return this->m_Channels.ChannelVector2Flag(); }
  void CloseStreams(uint32_t types) { this->m_Channels.CloseStreams(types); }
  void ReturnStreams(uint32_t types) { this->m_Channels.ReturnStreams(types); }
};

}  // namespace conferencepair

#endif  // TESTS_SUPPORT_CONFERENCE_SESSIONCHANNELCALLS_H_
