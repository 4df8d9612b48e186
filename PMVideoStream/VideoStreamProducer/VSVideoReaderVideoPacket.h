// The transmitter's video reader stage: its frame reader hands out frames the hardware encoder
// already compressed, so the stage only walks the reader's buffer ring, asks the producer for
// permission before each frame (the streaming gate's pace control) and emits the frame as a
// VideoPackage that points into the buffer.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERVIDEOPACKET_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERVIDEOPACKET_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "base/event.h"
#include "common/PMDictionary.h"
#include "common/PMPropertyObserver.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;

// Messages of the reader's worker.
enum {
  VSVR_MSG_FPS = 108,
  VSVR_MSG_BLANK_DESKTOP = 109,
  VSVR_MSG_SUSPEND = 200,
  VSVR_MSG_RESUME = 201,
  VSVR_MSG_HOLD_ON = 202,
  VSVR_MSG_RESUME_HOLD_ON = 203,
};

// The feature sheet's thread: posts a change of "PM_Feature_Video_FPS" (108, int) or
// "PM_DESKTOP_CONFIG_BlankDesktop" (109, bool) to |handler| on |worker|; others are ignored.
void VSPostReaderProperty(talk_base::Thread* worker,
                          talk_base::MessageHandler* handler,
                          const std::string& name,
                          PMObj& value);

// Whether the H.264 access unit holds an IDR slice: walks its start codes and stops at the first
// slice, so that a key frame is told from its own NAL units whatever the encoder says.
bool VSAccessUnitIsKeyFrame(const unsigned char* data, uint32_t size);

// Made by the producer (facility "VS_Video_Reader_VideoPacket"), initialised and started on the
// producer's thread, given up with Destroy. The worker thread ("VSVideoReader") runs the frame
// loop, its messages and every emission; control from the producer's thread crosses as posted
// messages. The flags and the state are atomics because both sides write them.
class VSVideoReaderVideoPacket : public VSVideoReader,
                                 public PMPropertyObserver,
                                 public PMSignalThread {
 public:
  // How long the producer's thread waits for the worker to acknowledge a suspension or a stop
  // before it gives up.
  static const int kSuspendWaitMs = VSStageLifecycle::kSuspendWaitMs;
  static const int kPreStopWaitMs = VSStageLifecycle::kStopWaitMs;

  VSVideoReaderVideoPacket();

  using VSVideoReader::Init;
  // The producer's thread with "VS_BulletinBoard" registered on it. Keeps the board, reads the
  // high-resolution cap, observes "PM_Feature_Video_FPS" and "PM_DESKTOP_CONFIG_BlankDesktop",
  // then the base's Init. True.
  bool Init(VideoFrameReader* reader) override;
  // The producer's thread: whether each of "PM_VS_CONFIG_VideoWidth"/"...Height" present in
  // |config| equals the target size; always true; switches the frame reader to the map's size
  // (see the .cc).
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  // Nothing: the reader asks no stage before it.
  void OnDataRequest(int kind, void* request) override;

  // The producer's thread. Sets the buffers up and starts the worker.
  void Start() override;
  void Destroy(bool wait) override;
  // The producer's thread. Only while running: posts the request and waits for the worker's
  // acknowledgement; false when it does not come within kSuspendWaitMs (the source is being
  // reconfigured, and the worker acknowledges nothing then).
  bool Suspend() override;
  // Only while running: posts the request and returns true at once.
  bool Resume() override;
  bool IsSuspended() override;
  // Post the request; never block.
  void HoldOn() override;
  void ResumeHoldOn() override;
  // The producer's thread, before Destroy: asks the frame loop to end and waits for it at most
  // kPreStopWaitMs (logged when it runs out).
  void PreStop() override;
  // The frame reader's thread: event 0 holds the frames back, 107 is ignored, others go to the
  // worker.
  void OnFrameReaderReconfig(int event, void* data) override;
  void InitAbility() override;
  void OnPropertyChange(const std::string& name, PMObj& oldValue, PMObj& newValue) override;

  // For tests. The size the reader asks its frame reader for, and its state.
  uint32_t TargetWidth() const { return m_TargetWidth.load(); }
  uint32_t TargetHeight() const { return m_TargetHeight.load(); }
  int State() const { return m_Life.State(); }

 protected:
  ~VSVideoReaderVideoPacket() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  void OnVideoSourceReconfig(int event);
  void execOnVideoSourceRecofnig(int event);
  void RemoveObservers();
  // One pass of the frame loop; false when the producer refused the frame.
  bool ReadOneFrame();
  // The frame reader's delivering thread: a frame is ready.
  void OnFrameReady();

  VSBulletinBoard* m_Board;
  VSFrameBufferList* m_BufferList;  // the frame reader's; the worker only once started
  VSFrameBuffer* m_CurrentBuffer;   // the worker only
  std::atomic<uint32_t> m_TargetWidth;
  std::atomic<uint32_t> m_TargetHeight;
  PMSRect m_OutputRect;
  bool m_HiDPI;
  bool m_Observing;
  std::atomic<bool> m_BuffersReady;
  std::atomic<bool> m_Wait;
  std::atomic<bool> m_HoldOnRequested;
  std::atomic<bool> m_HoldOnActive;
  int m_VideoFPS;          // the worker only
  VideoPackage m_Package;  // the worker only
  // The state, the stop handshake and the suspension (messages 200 and 201).
  VSStageLifecycle m_Life;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERVIDEOPACKET_H_
