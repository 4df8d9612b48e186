// The session channels of a controller's features: the channels a feature needs besides the
// command and data channels. The session's client opens them towards the peer
// (SetupNewChannels); the session's host accepts the ones the peer opens (NewHostChannels), with
// the channel vector of the types it expects. Both talk to the feature only through the
// controller's SignalChannelSetupStart and SignalChannelSetupDone, which the caller connects
// around the call; neither keeps the feature, so a caller whose feature may have been stopped
// during the pump looks it up again afterwards.
//
// Threads: the controller's thread, except the accept callbacks, which the outer hub's accepting
// thread runs while NewHostChannels waits; they only touch the vector under its lock and post
// the controller's wake-up.
#ifndef RERIREZA_CONFERENCECONTROL_PBCSESSIONCHANNELS_H_
#define RERIREZA_CONFERENCECONTROL_PBCSESSIONCHANNELS_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "common/PMStream.h"

class PBCSessionController;

// The outer hub's accept signals lock around their slots, so the slots are of the locking kind.
class PBCSessionChannels : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // |controller| (not owned) outlives the channels; its outer hub is the one used.
  explicit PBCSessionChannels(PBCSessionController* controller);
  ~PBCSessionChannels() override;

  // Controller's thread. Asks the feature for its types, pumps the thread's messages for 1000
  // ms, then takes each channel of the types (plus |extraTypes|) from the outer hub or opens it
  // through the peer's channel creator (each open blocks up to the creator's bounds). True, and
  // the done signal with the types obtained, when every channel is there; false and no signal
  // otherwise, after handing back the streams this call opened (a stream the hub held before
  // stays). |opened| (may be null) gets the types this call opened and kept, on success only.
  bool SetupNewChannels(PMStreamTypeFlag extraTypes, PMStreamTypeFlag* opened = nullptr);
  // Controller's thread. Asks the feature for its types; none: true at once. Otherwise accepts
  // the peer's channels of those types for up to 15000 ms (pumping the thread's messages; an
  // empty vector still waits the whole time), then emits the done signal with the accepted
  // types and returns whether every expected channel came.
  bool NewHostChannels(uint32_t extraTypes);
  // Controller's thread, before the accepting window opens. One entry per channel of |types|.
  void PrepareChannelVector(uint32_t types);
  // The outer hub's accepting thread, while NewHostChannels waits. Accepts (mode 0) a channel
  // of the set-up's reason (1) that the vector expects and has not got yet; refuses any other
  // without changing the outcome.
  void BeforeChannelAccepted(uint32_t streamType,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int reason);
  // The accepting thread. The last expected channel is in the hub: marks the set-up ready and
  // wakes the waiting controller's thread.
  void AfterChannelAccepted(PMStream* stream, uint32_t streamType, int reason);
  // Marks |streamType| accepted when expected and not accepted yet (*accepted true); returns
  // whether the vector is now complete. Otherwise *accepted false and false.
  bool AcceptVTypeChannel(uint32_t streamType, bool* accepted);
  // Any thread. The types of the accepted entries, plus 1 when one of them is a video channel.
  uint32_t ChannelVector2Flag();
  // Controller's thread. Close, then hand back to the outer hub, the streams it holds for the
  // channels of |types|; a type the hub holds no stream for is skipped.
  void CloseStreams(uint32_t types);
  void ReturnStreams(uint32_t types);

  // Any thread: the vector's state, for tests.
  bool AllAccepted();
  bool Ready();
  int AcceptedCount();
  size_t VectorSize();

 private:
  PBCSessionController* const controller_;
  // Guards the vector and its outcome: the accepting thread writes them while the controller's
  // thread waits.
  talk_base::CriticalSection m_ChannelLock;
  std::map<uint32_t, bool> m_ChannelVector PM_GUARDED_BY(m_ChannelLock);
  int m_AcceptedVideoChannels PM_GUARDED_BY(m_ChannelLock);
  bool m_isAllChannelsAccepted PM_GUARDED_BY(m_ChannelLock);
  // Also the flag the pump watches: stored with release order, under the lock, before the
  // wake-up is posted.
  bool m_isChannelsReady;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCSESSIONCHANNELS_H_
