// A stand-in for the device's HDMI video frame reader (linux/RV1126/desktop) for the tests below the
// device's folder (the media pipelines, the generic desktop and camera features) and the road
// benchmark of the media pipelines: it builds the media SDK's capture pipeline, takes the
// encoder's frames from the SDK callback into a two-slot ring, and hands them to the producer one
// per call, acknowledging to the encoder when the ring has room again, as the device's reader
// does. Unlike that reader it takes its source and the encoder's settings (the key-frame interval
// above all) from the test, and keeps the frames it refused. Tests of the device's own road use
// the device's reader itself.
#ifndef TESTS_SUPPORT_MEDIA_HDMIVIDEOFRAMEREADERDOUBLE_H_
#define TESTS_SUPPORT_MEDIA_HDMIVIDEOFRAMEREADERDOUBLE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/criticalsection.h"

// What the double builds its pipeline for: the HDMI source and the encoder's settings.
struct HdmiCaptureOptions {
  int sourceWidth = 1920;
  int sourceHeight = 1080;
  int fps = 60;
  uint32_t gop = 3000;
  uint32_t profile = 100;
  uint32_t bitRate = 7000000;
};

// One frame slot of the list: owns the frame it was handed until it gets the next one.
class HdmiFrameBufferDouble : public VSFrameBuffer {
 public:
  HdmiFrameBufferDouble();
  ~HdmiFrameBufferDouble() override;

  // Producer's thread. Frees the frame held so far and takes ownership of |data| (new[]) and
  // |timestamp| (new).
  void SetData(unsigned char* data, uint32_t size, uint32_t* timestamp);
  // Null while the buffer holds no frame.
  VSFramePacketData* GetPacketData() override;

 private:
  VSFramePacketData packet_;
};

class HdmiFrameBufferListDouble : public VSFrameBufferList {
 public:
  HdmiFrameBufferListDouble();
  ~HdmiFrameBufferListDouble() override;

  bool Init() override;
  bool SetupBuffers(int count, PMSRect source, PMSRect output) override;
  // Null from both while the list has no buffers.
  VSFrameBuffer* GetFirst() override;
  VSFrameBuffer* GetCurrent() override;
  void Next() override;

 private:
  // The list is set up again on the producer's thread (a display reconfiguration) while the
  // suspended reader's worker still looks at it.
  std::mutex mu_;  // guards the fields below
  std::vector<HdmiFrameBufferDouble*> buffers_;
  int current_ = 0;
};

// At most one exists at a time: the SDK callback reaches it through a process-wide pointer.
// SetupBuffers, Start, Stop and the capture calls come from the producer's video reader thread,
// OnReconfigure and Reconfigure from an event thread; frames arrive on the SDK's output thread.
class HdmiVideoFrameReaderDouble : public VideoFrameReader {
 public:
  // States.
  enum { kCreated = 1000, kInitialised = 1001, kStarted = 1002, kStopped = 1003 };

  explicit HdmiVideoFrameReaderDouble(const HdmiCaptureOptions& options);
  // Tears a running pipeline down first, so that no callback reaches the reader once it is gone.
  ~HdmiVideoFrameReaderDouble() override;

  // Any thread. True when a reader exists.
  static bool Exists();

  bool Init() override;
  // Builds the pipeline for the list's size limited to the source's.
  void Start() override;
  // Tears the pipeline down, once.
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  PMSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override;
  // Replaces the list by one of |count| buffers; the rectangle's size becomes the output size.
  VSFrameBufferList* SetupBuffers(int count, PMSRect output) override;
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                 PMSRect source,
                                 PMSRect region,
                                 PMSRect output) override;
  // Hands the oldest frame of the ring to |buffer| (one of this reader's); false when the ring is
  // empty. Never blocks beyond the ring's lock.
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) override;
  // True: every stored frame is announced on SignalFrameReady.
  bool AnnouncesFrames() const override { return true; }
  void Reconfigure(unsigned int what, int code) override;
  // 100 emits event 0; 101 to 103 are passed on as they are; the code is stored.
  void OnReconfigure(unsigned int what, int code) override;
  // 101 rebuilds the pipeline at the output size.
  void Reconfigure() override;
  void Reconfigure(int code) override;

  // SDK output thread. Stores the frame (taking ownership of |data|, new[]) with its arrival time,
  // announces it and returns true, or returns false when its slot is still full.
  bool OnImageFrame(unsigned char* data, uint32_t size);

  int State() const { return m_State; }
  int FrameWidth() const { return m_FrameWidth; }
  int FrameHeight() const { return m_FrameHeight; }
  // Any thread. Frames the SDK delivered while their slot was still full, hence dropped.
  int DroppedFrames() const { return m_Dropped.load(); }
  // Any thread. The MD5s (lowercase hex) of the frames dropped so: a receiver's run of the
  // capture's units has a gap there that no reader made.
  std::set<std::string> DroppedDigests();

 private:
  struct Slot {
    uint32_t size = 0;  // 0: free
    unsigned char* data = nullptr;
    uint32_t* timestamp = nullptr;
  };

  void BuildPipeline();
  void TearDownPipeline();

  const HdmiCaptureOptions m_Options;
  int m_FrameWidth = 0;
  int m_FrameHeight = 0;
  HdmiFrameBufferListDouble* m_pFrameBufferList = nullptr;
  int m_ReconfigCode = 0;
  int m_State = kCreated;

  // Guards the ring, its indices and m_bAckPending; held across the acknowledgement.
  talk_base::CriticalSection m_Lock;
  Slot m_FrameSlots[2];
  int m_ReadIndex = 0;
  int m_WriteIndex = 0;
  std::atomic<int> m_Dropped{0};
  std::set<std::string> m_DroppedDigests;
  bool m_bAckPending = false;
};

#endif  // TESTS_SUPPORT_MEDIA_HDMIVIDEOFRAMEREADERDOUBLE_H_
