// The pull audio receiver: no thread of its own; the stage below asks for each frame through
// OnDataRequest, on its own thread (the native audio output's), and gets it in the record it hands
// over.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPASSIVERECEIVER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPASSIVERECEIVER_H_

#include <atomic>
#include <cstdint>

#include "PMVideoStream/VideoStreamConsumer/VSAudioFrames.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSLipSyncDrops.h"

class VSBulletinBoard;

// One request at a time, on the caller's thread; a request waits at most a few of the stream's
// time-outs, and PreStop ends it at once. Made with new; Destroy deletes it (no request may be
// running then).
class VSAudioPassiveReceiver : public VSAudioReceiver {
 public:
  // The producer sends payloads of up to 10000 bytes (4096-byte PCM frames among them): the
  // buffer takes them as the push receiver's does.
  static const uint32_t kFrameBufferSize = 10240;
  // Empty waits a request sits out inside a frame or for the transport-stream queue.
  static const int kMaxWaits = 100;

  VSAudioPassiveReceiver();
  ~VSAudioPassiveReceiver() override;

  // Always true.
  bool Init(PMStream* stream) override;
  bool Init() override { return false; }
  // Nothing.
  void Start() override {}
  // Deletes the object.
  void Destroy(bool wait) override;
  // False; nothing.
  bool Suspend() override { return false; }
  bool Resume() override { return false; }
  bool IsSuspended() override { return false; }
  // The owner's thread, before the stage below stops asking; never blocks. The request that waits
  // in a read now ends with what it has, and every later one answers at once with an empty
  // record: the stage below (the native output's thread) is stopped next and must not wait for
  // a channel that stays silent.
  void PreStop() override;

  // |request| is the caller's VS_PipelineData: status 0 and the next frame with the audio clock
  // as its time stamp; status -1 and no buffer when the channel failed; an empty record when
  // nothing arrived within the stream's time-out.
  void OnDataRequest(int type, void* request) override;

  bool ReceiveSingleFrame(void* buffer, unsigned int size, std::atomic<uint32_t>* ts, int& error);
  bool ReceiveMutipleFrames(void* buffer, unsigned int size, std::atomic<uint32_t>* ts, int& error);

 private:
  // The caller's thread. An audio configuration packet that the producer sends on the plain
  // stream: read whole and applied to "PM_VS_AudioStreamConfig", published when it changed; -1
  // when the body did not arrive whole.
  int ApplyConfigPacket(int type, int size);

  VSAudioFrames m_Frames;
  // Frames dropped by the lip-sync rule: noted by requests, told at Destroy.
  VSLipSyncDrops m_LateDrops;
  PMStream* m_Stream;
  VSBulletinBoard* m_BulletinBoard;
  std::atomic<bool> m_Stopping;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPASSIVERECEIVER_H_
