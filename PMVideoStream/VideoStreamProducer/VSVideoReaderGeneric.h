// The video reader stage for frame readers that deliver raw pictures: its worker has the frame
// reader capture each picture into one of the reader's frame buffers at the stream's output size
// (cut to an optional mirror area), paces the pictures to the feature's frame rate and emits one
// per downstream request.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERGENERIC_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERGENERIC_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSScaleInfo.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "base/event.h"
#include "common/PMConfigurable.h"
#include "common/PMDictionary.h"
#include "common/PMPropertyObserver.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;

// Messages of the reader's worker.
enum {
  VSVRG_MSG_MIRROR_AREA_CHANGE = 105,
  VSVRG_MSG_MIRROR_AREA = 106,
  VSVRG_MSG_FPS = 108,
  VSVRG_MSG_BLANK_DESKTOP = 109,
  VSVRG_MSG_SUSPEND = 200,
  VSVRG_MSG_RESUME = 201,
  VSVRG_MSG_HOLD_ON = 202,
  VSVRG_MSG_RESUME_HOLD_ON = 203,
  // A frame reader's event posted from its own thread; the event rides as the payload, so that
  // no event can pass for one of the messages above.
  VSVRG_MSG_SOURCE_EVENT = 300,
};

// Made by the producer (facility "VS_Video_Reader_Generic"), initialised and started on the
// producer's thread, given up with Destroy after PreStop. The worker ("VSVideoReader") runs
// capture, pacing and emission; configuration, property changes, suspension and hold-on reach it
// as posted messages. The geometry and the buffer list are guarded by a lock that AdoptConfig
// (producer's thread) and the worker's capture and emission take, so a new size may be adopted
// while the worker runs.
class VSVideoReaderGeneric : public VSVideoReader,
                             public PMConfigurable,
                             public PMPropertyObserver,
                             public PMSignalThread {
 public:
  VSVideoReaderGeneric();

  using VSVideoReader::Init;
  // The producer's thread with "VS_BulletinBoard" registered on it. Keeps the board, reads the
  // scale-down switch, observes "PM_Feature_Video_FPS" and "PM_DESKTOP_CONFIG_BlankDesktop",
  // then the base's Init. True.
  bool Init(VideoFrameReader* reader) override;
  void InitAbility() override;
  // The producer's thread. Start and stop the worker.
  void Start() override;
  void Destroy(bool wait) override;
  // The downstream stage's thread: lets the next picture through.
  void OnDataRequest(int kind, void* request) override;
  // The producer's thread. Only while running; post the request and wait until the worker has
  // acted or stopped running. True.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  // Post the request; never block.
  void HoldOn() override;
  void ResumeHoldOn() override;
  // The producer's thread, before Destroy: ends the frame loop and waits until the worker has left
  // it, at most the lifecycle's stop bound.
  void PreStop() override;
  // The producer's thread. The size checks and the switch to a new output size (see the .cc).
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  // The frame reader's thread: 0 pauses reading, 107 announces a new row pitch (a u32 at
  // |data|), others go to the worker.
  void OnFrameReaderReconfig(int event, void* data) override;
  // The posting thread: the mirror-area keys become worker messages.
  void OnConfigChanged(const std::string& key, PMObj& value) override;
  // The setter's thread: the observed properties become worker messages.
  void OnPropertyChange(const std::string& name, PMObj& oldValue, PMObj& newValue) override;

  // For tests; any thread.
  int State() const { return m_Life.State(); }
  uint32_t OutputWidth();
  uint32_t OutputHeight();
  // The letterbox of the current geometry: fit size and border.
  void GetLetterbox(uint32_t* fitWidth, uint32_t* fitHeight, uint32_t* borderX, uint32_t* borderY);
  PMSRect SourceRect();
  bool MirrorAreaEnabled() const { return m_MirrorArea.load(); }
  bool SourcePaused() const { return m_SourcePaused.load(); }
  // The frame period in milliseconds and the rate it came from.
  float FramePeriod() const { return m_Period.load(); }
  int FPS() const { return m_FPS.load(); }

 protected:
  ~VSVideoReaderGeneric() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  void OnVideoSourceReconfig(int event);
  void execOnVideoSourceRecofnig(int event);
  void RemoveObservers();
  // Worker, at the start of work: output size, letterbox, rectangles and buffers. False (and
  // 1007 reported) when the buffers cannot be set up.
  bool PrepareWork();
  // With m_Lock held: the letterbox from the source size into the output size.
  void set_border_scale();
  // With m_Lock held: the frame, source and output rectangles for the output size.
  void SetRectangles();
  // Worker: the rate from the property or the board, and its period.
  void ReadFrameRate();
  void SetFPS(int fps);
  // Worker: one pass of the frame loop while not holding; false when the loop must end.
  bool ReadOnePicture();
  // Worker: one pass while holding.
  void HoldPass();
  // Worker: keeps a copy of |frame| for hold-on.
  void KeepHeldCopy();
  void FreeHeldCopy();

  VSBulletinBoard* m_Board;
  bool m_Observing;

  // Guards the geometry, the rectangles, the buffer list's set-up, the current buffer and the
  // buffers-renewed flag: AdoptConfig replaces them while the worker captures and emits.
  std::mutex m_Lock;
  VSFrameBufferList* m_BufferList;
  VSFrameBuffer* m_CurrentBuffer;
  bool m_BuffersRenewed;
  uint32_t m_SourceWidth, m_SourceHeight;
  uint32_t m_OutputWidth, m_OutputHeight;
  uint32_t m_FitWidth, m_FitHeight;
  uint32_t m_BorderX, m_BorderY;
  PMSRect m_FrameRect;
  PMSRect m_OutputRect;
  PMSRect m_SourceRect;

  // The worker's own.
  unsigned char* m_Frame;
  unsigned char* m_HeldCopy;
  int m_HoldCounter;
  uint32_t m_ScheduleTime;

  talk_base::Event m_FrameEvent;
  std::atomic<bool> m_SourcePaused;
  std::atomic<bool> m_RowPitchChanged;
  bool m_ScaleDown;
  std::atomic<bool> m_MirrorArea;
  std::atomic<bool> m_HoldOnRequested;
  std::atomic<bool> m_HoldOnActive;
  std::atomic<int> m_FPS;
  std::atomic<float> m_Period;
  // The state, the stop handshake and the suspension (messages 200 and 201).
  VSStageLifecycle m_Life;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERGENERIC_H_
