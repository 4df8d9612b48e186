// The base of the video reader stages: they take frames from a VideoFrameReader and hand them
// downstream, each on a worker thread of its own (a concrete reader also derives from
// PMSignalThread and routes that base's hooks to the worker operations declared here).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADER_H_

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/VSReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/sigslot.h"

namespace talk_base {
struct Message;
}

// The frame reader's reconfiguration signal is emitted on the capture side's threads, so the
// reader is also a slot holder of the locking kind; its destructor drops that connection before
// anything of the reader is gone.
class VSVideoReader : public VSReader, public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // (geometry record): the reader's output geometry changed; the producer connects its
  // OnVideoReconfig.
  sigslot::signal1<void*> SignalVideoReconfig;

  // The feature properties the video readers observe: kVSFeatureVideoFPS (VSConfigKeys.h) and
  static const char kBlankDesktopProperty[];  // "PM_DESKTOP_CONFIG_BlankDesktop"

  VSVideoReader();
  // The owner's thread (through Destroy in concrete readers).
  ~VSVideoReader() override;

  using VSPipelineStage::lock;
  using VSPipelineStage::unlock;

  // False: a video reader is initialised with its frame reader.
  bool Init() override;
  // The building thread. InitAbility, then SetVideoFrameReader(reader); true.
  virtual bool Init(VideoFrameReader* reader);
  virtual void Start() = 0;
  // Stops the worker (waiting for it with |wait|) and frees the reader.
  virtual void Destroy(bool wait) = 0;
  // False by default.
  virtual bool Suspend();
  virtual bool Resume();
  virtual bool IsSuspended() = 0;
  // Nothing by default.
  virtual void HoldOn();
  virtual void ResumeHoldOn();
  virtual void PreStop();
  // Slot of the frame reader's reconfiguration signal, on the thread that emits it.
  virtual void OnFrameReaderReconfig(int event, void* data) = 0;
  // Nothing by default.
  virtual void OnVideoReconfig(void* data);
  // False by default.
  virtual bool ConnectUpStream(void* upstream);
  // The worker's hooks; nothing by default.
  virtual void OnWorkStart();
  virtual void OnWorkStop();
  virtual void OnWorkDone();
  virtual void DoWork();
  virtual void OnMessage(talk_base::Message* msg);
  // Sets the ability flag where the reader has the ability.
  virtual void InitAbility() = 0;

  // Re-emit on the reader's own signal with the same arguments.
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  // Nothing.
  void OnServiceRequest(std::string name, void** service) override;

  // The building thread. Keeps |reader| (not owned; may be null) and, when it is not null,
  // connects its reconfiguration signal to OnFrameReaderReconfig.
  void SetVideoFrameReader(VideoFrameReader* reader);
  VideoFrameReader* GetVideoFrameReader() const { return m_FrameReader; }

 protected:
  // 1 in the readers that have the ability (set by InitAbility), else 0.
  uint8_t m_Ability;
  VideoFrameReader* m_FrameReader;
  // Kept for the record's layout; no stage reads them.
  uint64_t m_Reserved1;
  uint64_t m_Reserved2;
  uint8_t m_ReservedFlag1;
  uint8_t m_ReservedFlag2;
  float m_ReservedScale;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADER_H_
