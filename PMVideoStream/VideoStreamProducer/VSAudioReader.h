// The base of the audio reader stages: they take packets from an AudioReader and hand them
// downstream from a worker thread of their own ("VSAudioReader"), whose hooks are those of
// PMSignalThread.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADER_H_

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSReader.h"
#include "base/sigslot.h"
#include "common/PMSignalThread.h"

// Made with new and never deleted by its owner: PMSignalThread::Destroy gives it up. The audio
// source's signals come from its capture thread, so the reader is also a slot holder of the
// locking kind for them.
class VSAudioReader : public VSReader,
                      public PMSignalThread,
                      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // (event, record): the reader's audio configuration changed; the producer connects its
  // OnAudioReconfig.
  sigslot::signal2<int, void*> SignalAudioReconfig;

  VSAudioReader();

  using VSPipelineStage::lock;
  using VSPipelineStage::unlock;

  // False: an audio reader is initialised with its source.
  bool Init() override;
  // The building thread. Fills the audio configuration from |reader| (not owned).
  virtual bool Init(AudioReader* reader) = 0;
  // False by default.
  virtual bool Suspend();
  virtual bool Resume();
  virtual bool IsSuspended() = 0;
  // Nothing by default.
  virtual void HoldOn();
  virtual void ResumeHoldOn();
  virtual void OnAudioReconfig(int event, void* data);
  // False by default.
  virtual bool ConnectUpStream(void* upstream, void* data);

  // Re-emit on the reader's own signal with the same arguments.
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  // Nothing.
  void OnServiceRequest(std::string name, void** service) override;

  // Any thread once Init has run. The reader's output configuration, owned by the reader.
  VSAudioConfig* GetAudioConfig() { return &m_AudioConfig; }

 protected:
  // Only through PMSignalThread's reference count.
  ~VSAudioReader() override;

  VSAudioConfig m_AudioConfig;
  uint32_t m_Reserved;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADER_H_
