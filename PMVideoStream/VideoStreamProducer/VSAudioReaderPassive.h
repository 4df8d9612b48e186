// The transmitter's audio reader stage: the platform source pushes each packet on its own
// capture thread and the stage forwards it there, synchronously, to the next stage. Its worker
// only starts and stops the source and waits for the end.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERPASSIVE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERPASSIVE_H_

#include <atomic>

#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"

// Made by the producer (facility "VS_Audio_Reader_Passive"), initialised and started on the
// producer's thread, given up with Destroy. Packets cross the stage on the source's capture
// thread without a lock or a queue of its own; the suspended flag and the state are atomics
// because the producer's, the worker's and the capture thread read and write them.
class VSAudioReaderPassive : public VSAudioReader {
 public:
  VSAudioReaderPassive();

  using VSAudioReader::Init;
  // The producer's thread. Connects to |reader| (not owned), then the source's Init; on success
  // copies its configuration. False at once for a null source.
  bool Init(AudioReader* reader) override;
  // Any thread. Suspend and HoldOn drop every packet from now on; Resume and ResumeHoldOn let
  // them through again.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void HoldOn() override;
  void ResumeHoldOn() override;
  // The capture thread: forwards the packet unless suspended.
  void OnDataReady(int kind, void* record) override;
  // Forwards the event unchanged.
  void OnAudioReconfig(int event, void* config) override;

  // The building thread. Keeps |reader| and connects its three signals.
  void SetAudioReader(AudioReader* reader);
  // Any thread: the source's 1007 ends the worker, once.
  void OnComponentStatusChanged(void* source, int state);

  int State() const { return m_State.load(); }

 protected:
  ~VSAudioReaderPassive() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  AudioReader* m_Source;
  std::atomic<bool> m_Suspended;
  // The state (m_State is its word) and the worker's wake-up.
  VSStageLifecycle m_Life;
  std::atomic<int>& m_State;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERPASSIVE_H_
