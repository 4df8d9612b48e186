// The generic video receiver: one worker thread reads the plain, the packet-typed or the
// RTSP-mode framing from the video channel, hands each frame downstream, asks upstream for the
// next one, applies video configuration packets, paces delivery and measures the rates.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERGENERIC_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERGENERIC_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "PMVideoStream/VideoStreamConsumer/VSFrameReads.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamCommon/VSDefaultDataContainerManager.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "base/event.h"
#include "common/PMSignalThread.h"

class PMConfigurable;
class PMPropertySheet;
class VSBulletinBoard;
class VideoData;

// What tells apart the receivers that share these loops: the signatures that prefix their
// messages, and the few steps in which they differ.
struct VSVideoReceiverFlavour {
  const char* normalSig;
  const char* packetSig;
  const char* rtspSig;
  const char* configSig;
  const char* workDoneSig;
  // The plain and packet-typed loops leave the presentation time stamp at 0.
  bool zeroPresentationTime;
  // A frame of length 0 is logged.
  bool logEmptyFrames;
  // The packet-typed loop logs "In. State:" at its start and "Exit run loop" at its end.
  bool packetLoopStateMessages;
  // A failed payload read of an RTSP-mode audio packet is reported as the video payload's is,
  // and one that only blocked goes on.
  bool rtspAudioAsVideo;
};
extern const VSVideoReceiverFlavour kVSVideoReceiverGenericFlavour;

// Messages on the worker's queue.
enum : uint32_t {
  VS_RECEIVER_MSG_SUSPEND = 200,
  VS_RECEIVER_MSG_RESUME = 201,
};

// Threads: the owner's thread calls Init, Start, Suspend, Resume, IsSuspended, PreStop and
// Destroy; the worker runs the loops and emits every signal; OnDataRequest comes on the thread of
// the downstream stage that asks; OnWorkDone on the creating thread. Made with new; the owner
// gives it up with Destroy, never with delete.
class VSVideoReceiverGeneric : public VSVideoReceiver, public PMSignalThread {
 public:
  VSVideoReceiverGeneric();

  // Always true. Binds the channel, the boards of the calling thread and the player settings;
  // channel 0 also sets the class-wide synchronisation mask from the video channel count.
  bool Init(unsigned char channel, PMStream* stream) override;
  // The stage's Init(): false.
  bool Init() override;
  void Start() override;
  void Destroy(bool wait) override;
  // Blocks until the loop has parked or ended; false unless running. Cuts a pending read short.
  bool Suspend() override;
  // Never blocks; false unless running.
  bool Resume() override;
  // Blocks until the loop has left, at most the lifecycle's stop bound; at once when the loop
  // already ended. Cuts a pending read and the wait for the next request short.
  void PreStop() override;
  bool IsSuspended() override;

  // Ignored: a receiver is the first stage.
  void OnDataReady(int type, void* record) override;
  // Any thread: a downstream stage asks for the next frame.
  void OnDataRequest(int type, void* request) override;

  // Worker thread for its own ids; the creating thread for the done notice.
  void OnMessage(talk_base::Message* msg) override;

  // Any thread; nothing in the system calls it.
  void OnConfigScale(int scale) { m_Scale = scale; }

  // The class-wide synchronisation of side-by-side receivers, by their bit (1 << channel).
  // The waits end when the slot changes to what they wait for, or when this receiver is no
  // longer running.
  void MasterReceiverSync(unsigned char bit);
  void LaborReceiverSync(unsigned char bit);
  void ReceiverSyncStop(unsigned char bit);
  static unsigned char SyncSlot() { return s_SyncSlot.load(); }
  static unsigned char SyncCheck() { return s_SyncCheck.load(); }

  // Worker thread: statistics.
  void ShowStatusInfoEnable(bool on);
  void StartMeasure();
  void StopMeasure() {}
  void AddFrameCount(unsigned frames, unsigned bytes);
  void CheckFPS(unsigned& frames, unsigned& bytes, unsigned& elapsed);

  // Before Start: a file the loops write every delivered payload to while "PM_VSC_Record_Video"
  // is on; owned (closed by the destructor).
  void SetRecordFile(FILE* file) { m_RecordFile = file; }
  int State() const { return m_State.load(); }

  // Worker thread. 0 when handled, -1 when the channel failed.
  int ProcessPacketWithDifferentType(int type, int length);

 protected:
  explicit VSVideoReceiverGeneric(const VSVideoReceiverFlavour& flavour);
  ~VSVideoReceiverGeneric() override;

  // Init's steps shared with a receiver that takes no part in the synchronisation: the channel,
  // the boards, the stream mode and the display view.
  void BindChannel(unsigned char channel, PMStream* stream);
  // Worker thread: the configuration object the loops read when they start.
  virtual PMConfigurable& Config();
  // Worker thread, at the start and at the end of every run loop: where the loop's records come
  // from (m_Containers).
  virtual void AcquireContainers() {}
  virtual void ReleaseContainers() {}

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;

  void Run_NormalStream();
  void Run_PacketTypeStream();
  void Run_RTSPModePacketTypeStream();
  // The body of the packet-typed (|rtsp| false) and the RTSP-mode loop.
  void RunTyped(bool rtsp, const char* signature);

  // Worker thread: the start and the end shared by the three loops.
  void BeginRun(bool normal);
  void EndRun(const char* signature);
  // Steps 1 and 2 of an iteration: false to leave the loop, and |parked| while suspended.
  bool IterationStart(bool* parked);
  // A record from the record source, with the board's buffer functions.
  VideoData* NewRecord();
  void DropRecord(VideoData* record);
  // Hands a filled record downstream and gives it back.
  void Deliver(VideoData* record);
  void Pace();
  // Reads the payload of a type-0 frame of |length| into |record|: false to leave the loop,
  // true with |delivered| false to go on without a frame.
  bool ReadPayload(VideoData* record,
                   uint32_t length,
                   int tries,
                   int seconds,
                   const char* signature,
                   bool* failed);
  // The RTSP-mode audio packet of |length| bytes: false to leave the loop.
  bool ReadRtspAudio(uint32_t length, uint64_t pts);
  // The owner's thread: cuts the worker's read short, telling the reads why.
  void WakeReads();
  // Any thread: the synchronisation waits look at the slot and the state again.
  static void SyncChanged();
  // The loop ends on a failure, unless a stop already ended it.
  void FailRun();
  void LogReadFailure(const char* signature, VSReadOutcome outcome, size_t want, size_t got);
  PMPropertySheet* PlayerSheet();
  bool PacketTypeFlag();

  uint32_t m_ID;
  PMStream* m_Stream;
  VSBulletinBoard* m_BulletinBoard;
  // The state, the stop handshake and the suspension; m_State, m_SuspendRequest and m_Suspended
  // are its words.
  VSStageLifecycle m_Life;
  std::atomic<int>& m_State;
  talk_base::Event m_DataEvent;
  int m_StreamMode;
  uint32_t m_DisplayViewID;
  bool m_RetryForever;
  std::atomic<bool>& m_SuspendRequest;
  std::atomic<bool>& m_Suspended;
  // Set by the owner's handshakes before they wake the read; cleared once the loop parked or
  // went on with the next iteration.
  std::atomic<bool> m_WakeAsked;
  uint32_t m_ControlMode;
  bool m_CheckPointPosted;
  std::atomic<int> m_Scale;
  int m_CurrentFPS;
  bool m_ShowStatusInfo;
  bool m_RecordVideo;
  FILE* m_RecordFile;
  uint32_t m_LastTime, m_Now, m_Elapsed;
  uint32_t m_FrameCount, m_ByteCount;
  float m_FPS, m_BPS, m_FPSMax, m_BPSMax;
  uint32_t m_MaxTime;

  // The worker's run: tries and seconds of the plain reads after the first frame, whether the
  // run delivered its first frame, the pacing mark.
  int m_Tries;
  int m_Seconds;
  bool m_FirstDelivered;
  uint32_t m_PaceMark;
  // The reads of m_Stream, going on with a frame only while the receiver runs.
  std::unique_ptr<VSFrameReads> m_Reads;
  const VSVideoReceiverFlavour& m_Flavour;
  // Where records come from: a later receiver reuses these loops with another source.
  VSDataContainerManager* m_Containers;
  VSDefaultDataContainerManager m_DefaultContainers;

  static std::atomic<unsigned char> s_SyncSlot;
  static std::atomic<unsigned char> s_SyncCheck;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERGENERIC_H_
