// The audio render stage without synchronisation: every packet goes straight to the native
// output, whatever the stream mode.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPACKETRENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPACKETRENDER_H_

#include <atomic>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"

// Threads as VSAudioRender's. Made with new; Destroy deletes it.
class VSAudioPacketRender : public VSAudioRender {
 public:
  VSAudioPacketRender();

  // The consumer's thread. Keeps the sample rate and frame size, and opens the native output;
  // no board, no configuration, no state change.
  bool Init(AudioRender* render, int sampleRate, int frameSize) override;
  // The thread of the stage in front: the packet goes to the native output at once.
  void OnDataReady(int type, void* record) override;
  // Native Start, then started.
  void Start() override;
  // Stops the native output and deletes the stage.
  void Destroy(bool wait) override;
  // The consumer's thread. Keeps a copy of |config| and opens the native output with it.
  virtual bool Init(AudioRender* render, VSAudioConfig& config);
  using VSAudioRender::Init;

  bool Started() const { return m_bStarted.load(); }

 protected:
  ~VSAudioPacketRender() override;

 private:
  std::atomic<bool> m_bStarted;
};

// Registered under "VS_Audio_PacketRender" (no category) while it lives.
class AudioPacketRenderFactory : public FacilityFactory {
 public:
  static AudioPacketRenderFactory g_Factory;
  AudioPacketRenderFactory();
  ~AudioPacketRenderFactory() override;
  // Any thread. A new VSAudioPacketRender (the caller owns it) for its name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOPACKETRENDER_H_
