// The pull-mode audio reader stage: its worker polls a source that queues packets, has it emit
// them, turns each into interleaved stereo with the down-mix its channel count needs, and hands
// the stereo packet downstream.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERGEN_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERGEN_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioFilter.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "base/event.h"
#include "common/FacilityManager.h"

extern const char kGenericAudioReaderName[];  // "VS_Audio_ReaderGeneric"
// The facility category of the generic audio reader.
enum { VS_AUDIO_READER_CATEGORY = 10 };

// Made by the producer (category 10, "VS_Audio_ReaderGeneric"), initialised and started on the
// producer's thread, given up with Destroy. The worker ("VSAudioReader") polls the source, and
// the source's Read emits into OnDataReady on the worker, which converts into the one output
// buffer and emits downstream before returning: the next stage consumes the data during the
// call. The suspended flag and the state are atomics because the producer's thread, the worker
// and the source's status report write them.
class VSAudioReaderGen : public VSAudioReader {
 public:
  VSAudioReaderGen();

  using VSAudioReader::Init;
  // The producer's thread. Connects to |reader| (not owned), then the source's Init; on success
  // takes its configuration and announces stereo of the same sample format. False at once for a
  // null source.
  bool Init(AudioReader* reader) override;
  // Any thread; never block. Suspend and HoldOn drop every packet from now on; Resume and
  // ResumeHoldOn let them through again.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void HoldOn() override;
  void ResumeHoldOn() override;
  // The worker, from the source's Read: converts and forwards the packet (kind, AudioPackage*)
  // unless suspended. A packet of more frames than the source's buffer size is cut to it, and
  // every packet with data is stamped with getTimestamp() as it goes, in place of the source's
  // own time stamp: the stream keeps the video's time base and never goes back.
  void OnDataReady(int kind, void* record) override;

  // The building thread. Keeps |reader| and connects its data and status signals.
  void SetAudioReader(AudioReader* reader);
  // Any thread: the source's 1007 stops the worker.
  void OnComponentStatusChanged(void* source, int state);

  // For tests: the state, the channel count of the source and the polling period in 100-ns
  // units.
  int State() const { return m_State.load(); }
  uint16_t SourceChannels() const { return m_SourceChannels; }
  int64_t Period() const { return m_Period; }

 protected:
  ~VSAudioReaderGen() override;

  // The caller of Start's thread: period, output buffer and filter.
  void OnWorkStart() override;
  // Destroy's thread, or the source's status report.
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  // Nothing.
  void OnMessage(talk_base::Message* msg) override;

 private:
  AudioReader* m_Source;
  uint16_t m_SourceChannels;
  int64_t m_Period;
  // Frames the output buffer holds.
  unsigned int m_BufferFrames;
  std::unique_ptr<unsigned char[]> m_Buffer;
  std::unique_ptr<VSAudioFilter> m_Filter;
  std::atomic<bool> m_Suspended;
  // The state; m_State is its word.
  VSStageLifecycle m_Life;
  std::atomic<int>& m_State;
  // The worker's empty packet.
  AudioPackage m_EmptyPackage;
};

// Category 10 and "VS_Audio_ReaderGeneric": a new VSAudioReaderGen for exactly that name, null
// otherwise. Any thread.
class GenVSAudioReaderFactory : public FacilityFactory {
 public:
  GenVSAudioReaderFactory();
  ~GenVSAudioReaderFactory() override;
  void* CreateFacility(const std::string& name) override;

  static GenVSAudioReaderFactory g_Factory;
};

// The down-mix for |channels| source channels of |bytesPerSample|-byte (or float) samples.
// Caller owns it.
VSAudioFilter* VSMakeAudioFilter(int channels, int bytesPerSample, bool floatSamples);

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERGEN_H_
