// Feeds a peer's bytes to the audio receivers as their audio channel delivers them: the input
// after its first byte is what the peer writes on one end of a socket pair (wrapped as a LAN
// stream) before it ends the stream, through the push receiver's plain or packet-typed loop or
// the pull receiver's requests, with the real frame buffer, drop rule and configuration packets.
// A configuration change that parks the push receiver is answered with Resume.
//
// Input: one mode byte (mod 3: 0 push plain, 1 push packet-typed, 2 pull; divided by 3, odd: the
// data-container receiver instead of the push one), then the channel's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReceiverBoards.h"

namespace {

class Downstream : public sigslot::has_slots<> {
 public:
  void OnDataReady(int type, void* record) {
    pmfuzz::Check(type == 1);
    VS_PipelineData* a = static_cast<VS_PipelineData*>(record);
    pmfuzz::Check(a->length <= VSAudioActiveReceiver::kFrameBufferSize - 4);
    pmfuzz::Check(a->length == 0 || a->buffer);
  }
  void OnStatus(void*, int state) {
    pmfuzz::Check(state == PMCOMPONENT_STATE_ENDED);
    ended = true;
  }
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
  boards.board.m_VideoClock = 1;  // the video render has started

  std::thread peer = pmfuzz::WriteThenEnd(channels.peerIn, data, size);
  if (mode == 2) {
    VSAudioPassiveReceiver* pull = new VSAudioPassiveReceiver();
    pmfuzz::Check(pull->Init(channels.in));
    // Every request takes at least a header's worth or ends the stream.
    for (size_t i = 0; i <= size / 8 + 1; ++i) {
      VS_PipelineData record;
      pull->OnDataRequest(1, &record);
      pmfuzz::Check(record.length <= VSAudioPassiveReceiver::kFrameBufferSize - 4);
      if (record.status < 0)
        break;
    }
    pull->Destroy(true);
  } else {
    VSAudioActiveReceiver* push =
        container ? new VSAudioReceiver_DataContainer() : new VSAudioActiveReceiver();
    pmfuzz::Check(push->Init(channels.in));
    Downstream downstream;
    push->SignalDataReady.connect(&downstream, &Downstream::OnDataReady);
    push->SignalComponentStatus.connect(&downstream, &Downstream::OnStatus);
    push->Start();
    for (int rounds = 0; !downstream.ended; ++rounds) {
      pmfuzz::Check(rounds < 2000);
      main->ProcessMessages(5);
      if (push->IsSuspended())
        push->Resume();
    }
    push->Destroy(true);
  }
  // Unblocks a writer that the receiver left behind.
  channels.CloseStreams();
  peer.join();
  return 0;
}
