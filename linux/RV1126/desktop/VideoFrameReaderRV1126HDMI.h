// The device's video frame reader: it owns the HDMI capture pipeline while the producer runs it,
// takes the encoder's H.264 frames from the media SDK's output callback into a ring of two slots,
// and hands them one per call to the producer's video-packet reader stage. The encoder is paced
// by acknowledgements, so that it runs at most one frame ahead of the producer. Exactly one
// reader exists at a time (its factory refuses a second); the SDK callback reaches it through
// g_RV1126VideoFrameReader.
#ifndef LINUX_RV1126_DESKTOP_VIDEOFRAMEREADERRV1126HDMI_H_
#define LINUX_RV1126_DESKTOP_VIDEOFRAMEREADERRV1126HDMI_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/criticalsection.h"
#include "linux/RV1126/desktop/RV1126HDMIFrameBuffer.h"

// Three threads meet here:
// - the producer's video reader thread: SetupBuffers, Start, CaptureFrameToFrameBuffer, Stop, and
//   through a display reconfiguration the list's SetupBuffers and Reconfigure(101);
// - the HDMI-bridge event thread: isRkSourceChanged, restartRk, through an RV1126FrameReaderHold
//   (the producer may destroy the reader meanwhile);
// - the SDK's output thread: OnImageFrame, through video_packet_cb.
// Start, Stop, restartRk and Reconfigure take the pipeline lock for their whole work, so that the
// pipeline is built and torn down by one of them at a time and rebuilt only while the reader is
// started; the source and output sizes are read and written under it too. The ring has its own
// lock (m_Lock), taken by OnImageFrame and CaptureFrameToFrameBuffer only: the encoder's tear-down
// waits for a callback that is inside OnImageFrame, so the pipeline lock is never taken there.
// Start, Stop and restartRk also switch the HDMI audio reader's capture, inside the pipeline lock
// (see AudioReaderRV1126HDMI.h for the lock order).
class VideoFrameReaderRV1126HDMI : public VideoFrameReader {
 public:
  // m_State.
  enum { kConstructed = 1000, kInitialised = 1001, kStarted = 1002, kStopped = 1003 };

  VideoFrameReaderRV1126HDMI();
  // Tears a started pipeline down first; then no callback reaches the reader any more (it stops
  // being g_RV1126VideoFrameReader before its ring goes). Then waits, holding no lock, until every
  // RV1126FrameReaderHold of it has gone (the bridge event thread's restartRk finds the reader
  // stopped and returns at once). Frees the frames still in the ring.
  ~VideoFrameReaderRV1126HDMI() override;

  // Makes the (empty) frame buffer list; state 1001. True.
  bool Init() override;
  // Reads the HDMI source; when it reports a size and a rate, limits the output size to it, reads
  // the side switch and builds the pipeline, then starts audio input and the audio reader's
  // capture unless it runs; state 1002 (even when a step of the build failed; no frames come
  // then). Without a usable source nothing happens.
  void Start() override;
  // Unless stopped already: switches the audio reader's capture off (waiting for its thread),
  // tears the pipeline down and drops the frames left in the ring. State 1003.
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  // Readers of encoded frames have no raw picture: {0, 0, 0, 0}.
  PMSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override;
  // Replaces the list by one of |count| buffers; the rectangle's width and height become the
  // output size. The list is the reader's.
  VSFrameBufferList* SetupBuffers(int count, PMSRect rect) override;
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                 PMSRect source,
                                 PMSRect region,
                                 PMSRect output) override;
  // Moves the oldest frame of the ring into |buffer| (one of this reader's list; anything else is
  // refused) and returns true; false when the ring is empty. Pays the encoder's acknowledgement
  // once both slots are free. Never blocks beyond the ring's lock.
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) override;
  void Reconfigure(unsigned int what, int code) override;
  // Any thread. Stores |code|; 100 emits SignalFrameReaderReconfig(0), 101 to 103 emit the code
  // itself (null argument), on the calling thread.
  void OnReconfigure(unsigned int what, int code) override;
  // Stored code 101: restartRk. Other codes: nothing.
  void Reconfigure() override;
  void Reconfigure(int code) override;

  // Any thread. True: every stored frame is announced on SignalFrameReady.
  bool AnnouncesFrames() const override;

  // SDK output thread. Takes |data| (new[]) of |size| bytes with its arrival time into the free
  // slot, announces it on SignalFrameReady (on this thread, the ring's lock let go) and returns
  // true; returns false (the caller keeps and frees |data|) when the slot is still full, or for
  // an empty frame, which owes the encoder its acknowledgement at once.
  bool OnImageFrame(unsigned char* data, int size);
  // Any thread. True when |fps| is above 35 and the side switch read video mode at the last
  // Start.
  bool isVideoMode(float fps);
  // HDMI-bridge event thread. False for a source below 640x480 or 20 frames/s (nothing stored),
  // and for the source the pipeline was last built for (frame rates compared to 1/100); otherwise
  // stores it as the new source and returns true.
  bool isRkSourceChanged(int width, int height, float fps);
  // HDMI-bridge event thread, or Reconfigure(101). Only while started: switches audio capture
  // off, tears the pipeline down and builds it again for the stored source at the output size as
  // it stands, then starts audio input and capture again.
  void restartRk();

  // The list's SetupBuffers: the rectangle's width and height (truncated) become the output size.
  void SetFrameSize(PMSRect rect);

  // Any thread; for tests and logs.
  int State();
  int FrameWidth();
  int FrameHeight();

 private:
  struct FrameSlot {
    uint32_t size = 0;  // 0: free
    unsigned char* data = nullptr;
    uint32_t* timestamp = nullptr;
  };

  // OnImageFrame's work under the ring's lock; true when the frame was stored.
  bool StoreFrame(unsigned char* data, int size);
  // Caller holds m_PipelineLock.
  void RebuildPipeline();
  // Frees the frames in the ring and forgets the owed acknowledgement. Only while no pipeline
  // stands: no callback can come.
  void DropFrames();
  // Caller holds m_PipelineLock. With an audio reader whose capture is off: starts audio input
  // and switches capture on. Takes the audio reader lock inside the pipeline lock.
  void SwitchAudioOn();
  // Caller holds m_PipelineLock. With an audio reader whose capture is on: switches it off,
  // which waits for its capture thread to end.
  void SwitchAudioOff();

  // Guards the pipeline's build and tear-down and the fields down to m_State.
  talk_base::CriticalSection m_PipelineLock;
  int m_FrameWidth = 0;
  int m_FrameHeight = 0;
  int m_SrcWidth = 0;
  int m_SrcHeight = 0;
  float m_SrcFps = 0;
  RV1126HDMIFrameBufferList* m_pFrameBufferList = nullptr;  // owned
  int m_ReconfigCode = 0;
  int m_State = kConstructed;
  // Written under the pipeline lock, read by the pipeline routines through isVideoMode.
  std::atomic<bool> m_isVideoMode{false};

  // Guards the ring, its indices, m_bAckPending and the statistics; held across the
  // acknowledgement.
  talk_base::CriticalSection m_Lock;
  FrameSlot m_FrameSlots[2];
  int m_ReadIndex = 0;
  int m_WriteIndex = 0;
  bool m_bAckPending = false;
  // The statistics window: first and last arrival in counts of the system tick's performance
  // counter, frames and bytes.
  int64_t m_StatStart = 0;
  int64_t m_StatEnd = 0;
  uint32_t m_StatFrames = 0;
  uint32_t m_StatBytes = 0;

  // The RV1126FrameReaderHold objects that keep this reader; guarded by the lock that
  // RV1126FrameReaderAccess holds.
  friend class RV1126FrameReaderHold;
  int m_Holds = 0;
};

// The one reader, or null. Guarded by the lock that RV1126FrameReaderAccess holds.
extern VideoFrameReaderRV1126HDMI* g_RV1126VideoFrameReader;

// Holds the process-wide reader lock for its scope, during which g_RV1126VideoFrameReader neither
// changes nor goes away. Any thread; hold it only for short work that takes neither the pipeline
// lock nor waits for the SDK: the frame callback and the pipeline routines' video-mode question
// use it, and the reader's destructor waits for them. Longer work holds the reader with
// RV1126FrameReaderHold instead.
class RV1126FrameReaderAccess {
 public:
  RV1126FrameReaderAccess();
  ~RV1126FrameReaderAccess();
  VideoFrameReaderRV1126HDMI* get() const { return g_RV1126VideoFrameReader; }
  // The factory and the reader's destructor.
  void Set(VideoFrameReaderRV1126HDMI* reader) { g_RV1126VideoFrameReader = reader; }

 private:
  std::unique_lock<std::mutex> lock_;
  RV1126FrameReaderAccess(const RV1126FrameReaderAccess&) = delete;
  RV1126FrameReaderAccess& operator=(const RV1126FrameReaderAccess&) = delete;
};

// Keeps the reader that is g_RV1126VideoFrameReader when the hold is made from being destroyed
// until the hold goes: its destructor waits for the holds once it has stopped being
// g_RV1126VideoFrameReader. Unlike RV1126FrameReaderAccess it holds no lock while it lives, so
// that calls which take the pipeline lock (isRkSourceChanged, restartRk) can be made through it.
// Any thread but the one that destroys the reader (which would wait for itself), and not inside
// an RV1126FrameReaderAccess; it blocks only on the reader lock, briefly. The held reader may be
// stopped, and no longer the one, while it is held.
class RV1126FrameReaderHold {
 public:
  RV1126FrameReaderHold();
  ~RV1126FrameReaderHold();
  // The held reader; null when there was none.
  VideoFrameReaderRV1126HDMI* get() const { return reader_; }
  VideoFrameReaderRV1126HDMI* operator->() const { return reader_; }

 private:
  VideoFrameReaderRV1126HDMI* reader_;
  RV1126FrameReaderHold(const RV1126FrameReaderHold&) = delete;
  RV1126FrameReaderHold& operator=(const RV1126FrameReaderHold&) = delete;
};

// Tests only: |held| runs on the holding thread when a hold of a reader has been made, before
// the holder uses it; |waits| runs on the destroying thread when a reader's destructor finds it
// held, before it waits. Neither runs under a lock. Empty functions for none.
void SetRV1126FrameReaderHoldHooksForTest(std::function<void()> held, std::function<void()> waits);

#endif  // LINUX_RV1126_DESKTOP_VIDEOFRAMEREADERRV1126HDMI_H_
