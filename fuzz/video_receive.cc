// Feeds a peer's bytes to the generic video receiver as its video channel delivers them: the
// input after its first byte is what the peer writes on one end of a socket pair (wrapped as a
// LAN stream) before it ends the stream, so every byte passes the receiver's real run loop with
// its framing, its configuration packets and its cap on lengths, until the channel ends. The
// downstream asks for the next frame at once; a configuration change that parks the receiver is
// answered with Resume.
//
// Input: one mode byte (mod 3: 0 plain, 1 packet-typed, 2 RTSP mode; divided by 3, odd: the
// data-container receiver instead of the generic one), then the channel's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSFrameReads.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainer.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReceiverBoards.h"

namespace {

// Checks each record as it is emitted and answers at once.
class Downstream : public sigslot::has_slots<> {
 public:
  explicit Downstream(VSVideoReceiverGeneric* r) : receiver(r) {}
  void OnDataReady(int type, void* record) {
    if (type == 0) {
      VideoData* v = static_cast<VideoData*>(record);
      pmfuzz::Check(v->length > 0 && v->length <= kVSVideoPayloadMax && v->buffer);
      pmfuzz::Check(v->keyFrame == (mode == 2 ? (v->wideTimestamp & 1) : (v->timestamp & 1)));
      receiver->OnDataRequest(0, nullptr);
    } else {
      pmfuzz::Check(mode == 2 && type == 1);
      VS_PipelineData* a = static_cast<VS_PipelineData*>(record);
      pmfuzz::Check(a->length <= 0xFFFFFF);
    }
  }
  void OnStatus(void*, int state) {
    pmfuzz::Check(state == PMCOMPONENT_STATE_ENDED);
    ended = true;
  }
  VSVideoReceiverGeneric* receiver;
  int mode = 0;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static talk_base::Thread* main = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    return talk_base::ThreadManager::WrapCurrentThread();
  }();
  if (size < 1 || size > 1 << 20)
    return 0;
  const int mode = data[0] % 3;
  const bool container = (data[0] / 3) % 2 == 1;
  ++data;
  --size;

  PMSocketManager manager;
  pmfuzz::LanChannels channels;
  if (!channels.Open(&manager))
    return 0;
  channels.in->SetTimeoutInterval(5);

  pmfuzz::ReceiverBoards boards(mode == 1);
  if (mode == 2)
    boards.player.PropertySheet->SetProperty(kVSConfigStreamMode, PMObj(2));

  VSVideoReceiverGeneric* receiver =
      container ? new VSVideoReceiver_DataContainer() : new VSVideoReceiverGeneric();
  pmfuzz::Check(receiver->Init(0, channels.in));
  Downstream downstream(receiver);
  downstream.mode = mode;
  receiver->SignalDataReady.connect(&downstream, &Downstream::OnDataReady);
  receiver->SignalComponentStatus.connect(&downstream, &Downstream::OnStatus);
  // The peer's whole say, then the end of the stream, from a writer thread so that a large
  // input never blocks this one.
  std::thread peer = pmfuzz::WriteThenEnd(channels.peerIn, data, size);
  receiver->Start();
  for (int rounds = 0; !downstream.ended; ++rounds) {
    pmfuzz::Check(rounds < 2000);  // the channel's end ends the loop within seconds
    main->ProcessMessages(5);
    if (receiver->IsSuspended())
      receiver->Resume();
  }
  receiver->Destroy(true);
  // Unblocks a writer that the receiver left behind.
  channels.CloseStreams();
  peer.join();
  return 0;
}
