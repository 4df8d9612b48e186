// A stand-in for the device's HDMI audio reader, for tests of the producer until the real one is
// built: a capture thread fetches the media SDK's audio input buffers and pushes each as an
// AudioPackage on the data-ready signal while holding the reader's lock.
#ifndef TESTS_SUPPORT_MEDIA_HDMIAUDIOREADERDOUBLE_H_
#define TESTS_SUPPORT_MEDIA_HDMIAUDIOREADERDOUBLE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "base/criticalsection.h"

class HdmiAudioReaderDouble : public AudioReader {
 public:
  // Largest packet, in bytes: 1024 stereo 16-bit frames.
  static const uint32_t kPacketBytes = 4096;

  // |sourceRate|: the HDMI source's sampling rate, 0 when it reports none.
  explicit HdmiAudioReaderDouble(uint32_t sourceRate);
  // Stops capturing first, so that the capture thread never outlives the reader.
  ~HdmiAudioReaderDouble() override;

  // Any thread. True when a reader exists.
  static bool Exists();

  // {15, the source rate or 48000, 16, 2, 2, 1024, 1}; true.
  bool Init() override;
  // Producer's audio thread. Starts audio input and the capture thread, then lets packets go.
  void Start() override;
  // Producer's audio thread, never the capture thread. Packets stop before it returns (it waits
  // for one being handed out), then capture stops and its thread is joined.
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  unsigned int GetBufferSize() override;
  // The pull queue is never filled: emits nothing, returns 0.
  int Read(void* unused) override;
  unsigned int GetNextPacketSize() override;
  void SelectSource(int id, std::string name) override;

 private:
  void CaptureLoop();
  // Capture thread: hands one packet out when the producer wants packets.
  void OnAudioFrame(unsigned char* data, uint32_t size, uint32_t time);
  void StopCapture();

  const uint32_t m_SourceRate;
  int m_SourceId = 0;
  std::string m_SourceName;
  std::thread m_CaptureThread;  // producer's audio thread only
  std::atomic<bool> m_bCapturing{false};
  // Held while a packet is handed out; guards m_bStarted.
  talk_base::CriticalSection m_Lock;
  bool m_bStarted = false;
};

#endif  // TESTS_SUPPORT_MEDIA_HDMIAUDIOREADERDOUBLE_H_
