// The push audio receiver: a worker of its own reads audio frames from the audio channel as they
// come, drops frames that fell too far behind the video, applies audio configuration packets and
// emits each frame downstream.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOACTIVERECEIVER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOACTIVERECEIVER_H_

#include <atomic>
#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSDefaultDataContainerManager.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioFrames.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSLipSyncDrops.h"
#include "base/event.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;

// The signatures that prefix the messages of a receiver built on this one, and its worker's name.
struct VSAudioReceiverNames {
  const char* threadName;
  const char* startSig;
  const char* destroySig;
  const char* doneSig;
  const char* configSig;
};

// Threads: the owner's thread calls Init, Start, Suspend, Resume, IsSuspended, PreStop and
// Destroy; the worker runs the loops, the fills and the configuration packets and emits the
// records; OnWorkDone runs on the creating thread. Made with new; given up with Destroy.
class VSAudioActiveReceiver : public VSAudioReceiver, public PMSignalThread {
 public:
  static const uint32_t kFrameBufferSize = 10240;

  VSAudioActiveReceiver();

  // Always true.
  bool Init(PMStream* stream) override;
  bool Init() override { return false; }
  void Start() override;
  // Stops and joins the worker whatever |wait| says; the object is gone on return.
  void Destroy(bool wait) override;
  // Blocks until the loop is parked or has ended; false unless running. In stream mode 2 the
  // worker reads nothing, so it counts as parked at once.
  bool Suspend() override;
  // Never blocks; false unless running.
  bool Resume() override;
  // Blocks until the loop has left, at most the lifecycle's stop bound; at once when it already
  // ended or failed. Cuts a pending read short.
  void PreStop() override;
  bool IsSuspended() override { return m_Suspended.load(); }

  void OnMessage(talk_base::Message* msg) override;

  // Worker thread: the fills and the configuration packet (see VSAudioFrames).
  bool ReceiveSingleFrame(void* buffer, unsigned int size, std::atomic<uint32_t>* ts, int& error);
  bool ReceiveSingleFramePacketType(void* buffer,
                                    unsigned int size,
                                    std::atomic<uint32_t>* ts,
                                    int& error);
  bool ReceiveMutipleFrames(void* buffer, unsigned int size, std::atomic<uint32_t>* ts, int& error);
  // 0 when handled, -1 when the channel failed.
  int ProcessPacketWithDifferentType(int type, int size);

  int State() const { return m_State.load(); }

 protected:
  explicit VSAudioActiveReceiver(const VSAudioReceiverNames& names);
  ~VSAudioActiveReceiver() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;

  void Run_NormalStream();
  void Run_PacketTypeStream();
  // The iterations of both loops; the packet-typed loop takes at most one frame per iteration
  // and drops none.
  void RunFrames(bool packetTyped);
  // Take the iteration's frame: false without one (|error| -1 when the channel failed).
  bool TakePlain(const uint8_t** payload, uint32_t* length, int& error);
  bool TakePacketTyped(const uint8_t** payload, uint32_t* length, int& error);
  // Steps of an iteration shared by the loops: false to leave, |parked| while suspended.
  bool IterationStart(bool* parked);
  // Emits the frame in |record| (taking its payload) downstream.
  void Emit(const uint8_t* payload, uint32_t length);
  void StopHandshake();

  const VSAudioReceiverNames& m_Names;
  VSAudioFrames m_Frames;
  // The plain loop's drops by the lip-sync rule; the worker's.
  VSLipSyncDrops m_LateDrops;
  VSBulletinBoard* m_BulletinBoard;
  PMStream* m_Stream;
  int32_t m_ReceivedCount;
  // The state, the stop handshake and the suspension; m_Suspended, m_SuspendRequest and m_State
  // are its words.
  VSStageLifecycle m_Life;
  std::atomic<bool>& m_Suspended;
  std::atomic<bool>& m_SuspendRequest;
  std::atomic<int32_t>& m_State;
  int32_t m_StreamMode;
  // Where records come from: a later receiver reuses these loops with another source.
  VSDataContainerManager* m_Containers;
  VSDefaultDataContainerManager m_DefaultContainers;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOACTIVERECEIVER_H_
