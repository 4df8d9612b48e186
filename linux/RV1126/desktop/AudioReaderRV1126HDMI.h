// The device's audio reader for the sound that comes with the HDMI picture: a capture thread takes
// PCM buffers from the media SDK's audio input channel 0 and pushes each, as an AudioPackage, to
// the producer's passive audio reader stage. Two switches decide what flows: capture (owned by
// the HDMI frame reader, which starts audio input with its pipeline) and delivery (owned by the
// producer, through Start and Stop). Packets flow only while both are on. Exactly one reader
// exists at a time; its factory makes it and it is reachable through g_RV1126AudioReader.
#ifndef LINUX_RV1126_DESKTOP_AUDIOREADERRV1126HDMI_H_
#define LINUX_RV1126_DESKTOP_AUDIOREADERRV1126HDMI_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"

class PMFeatureBulletinBoard;
class RV1126HDMIAudioReaderFactory;

// Threads that meet here:
// - the producer's building thread: Init (and SelectSource);
// - the producer's audio worker: Start, Stop (and a pulling stage's Read);
// - the frame reader's callers, under the frame reader's pipeline lock: the producer's video
//   reader thread (the frame reader's Start and Stop) and the HDMI-bridge event thread
//   (restartRk) switch capture with SetRkAudioRunning;
// - the capture thread: Thread_Process_Audio, OnAudioFrame.
//
// Lock order, outermost first: the frame reader's pipeline lock, the reader lock of
// RV1126AudioReaderAccess, m_SwitchLock. The capture thread takes none of the three (only m_Lock,
// and the SDK's own lock inside its calls), so switching off may hold all three while it waits
// for the capture thread: disabling audio input wakes the thread's blocked fetch, and it ends.
// m_Lock is a leaf for this class: nothing here takes another lock while holding it.
class AudioReaderRV1126HDMI : public AudioReader,
                              public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Bytes of the largest packet: 1024 stereo frames of 16 bits.
  static const int kPacketBytes = 4096;
  // Entries of the pull queue.
  static const int kQueueEntries = 5;

  // Any thread but the capture thread. Switches capture off (waiting for the capture thread, which
  // ends at once), stops being g_RV1126AudioReader and frees the queue, with the error line
  // "AudioReaderRV1126HDMI  set g_RV1126AudioReader = NULL".
  ~AudioReaderRV1126HDMI() override;

  // Building thread. Takes the thread's feature board, reads the bridge's sampling rate and
  // fills the configuration: {15, rate or 48000, 16, 2, 2, 1024, 1, 0}. Makes the pull queue's
  // five empty 4096-byte entries. True.
  bool Init() override;
  // Producer's audio worker. Packets flow from now on while capture runs.
  void Start() override;
  // Producer's audio worker. Waits for a packet being handed out; none flows after it returns.
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  // Any thread. The capacity of the queue's next entry: 4096 after Init, 0 before.
  unsigned int GetBufferSize() override;
  // Any thread. Hands the queue's filled entries out while started. Capture never fills the
  // queue, so this emits nothing. 0.
  int Read(void* unused) override;
  // Any thread. The filled size of the queue's next entry: always 0 (see Read).
  unsigned int GetNextPacketSize() override;
  // Building thread. Keeps both; the device has one source.
  void SelectSource(int id, std::string name) override;

  // Posting thread of the reader's configuration object. "PM_Cam_Config_Audio_Source" goes to
  // SetSelectedAudioDevice; other keys are ignored.
  void OnConfigChanged(const std::string& key, PMObj& value);
  // The device's audio input is fixed: nothing.
  void SetSelectedAudioDevice(const char* device);

  // Any thread. Whether capture is switched on.
  bool GetRkAudioRunning();
  // The frame reader's callers, under its pipeline lock; never the capture thread. The current
  // value: nothing. On: the capture thread starts (when it cannot be made, a line on standard
  // output; capture counts as on and a later switch-off joins no thread). Off: disables audio
  // input, which ends the capture thread's fetch, and joins the thread; returns once no packet
  // is being handed out any more.
  void SetRkAudioRunning(bool running);

  // Capture thread. Hands one captured buffer of |size| bytes taken at |time| out while the
  // producer wants packets; drops it otherwise. True.
  bool OnAudioFrame(unsigned char* data, int size, unsigned int time);

  // The capture thread's entry: runs Thread_Process_Audio of the reader |reader| points to.
  static void* Event_Thread_Process_Audio(void* reader);

 private:
  friend class RV1126HDMIAudioReaderFactory;
  // The factory only: the capture thread hands its packets to g_RV1126AudioReader, which must be
  // the reader the thread belongs to.
  AudioReaderRV1126HDMI();

  // Capture thread. Fetches audio input's buffers while capture is on.
  void Thread_Process_Audio();

  // Building thread.
  int m_SourceId = 0;
  std::string m_SourceName;

  // Guards the pull queue (the next four), m_bStarted, and every hand-over: held while a packet
  // is emitted.
  talk_base::CriticalSection m_Lock;
  std::unique_ptr<unsigned char[]> m_PacketBuffers[kQueueEntries];
  int m_PacketCapacity[kQueueEntries] = {};
  int m_PacketSize[kQueueEntries] = {};
  int m_ReadIndex = 0;
  bool m_bStarted = false;

  // Guards the capture thread's handle and the switching of m_bRkAudioRunning.
  std::mutex m_SwitchLock;
  pthread_t m_CaptureThread{};
  bool m_bThreadRecorded = false;
  // Read by the capture thread's loop without the switch lock.
  std::atomic<bool> m_bRkAudioRunning{false};
  // Set by switching off: ends the capture thread's pause after a fetch that came back empty.
  talk_base::Event m_Wake;

  // The feature board of the thread that called Init, or null; not owned. The frame size no
  // longer depends on it.
  PMFeatureBulletinBoard* m_pFeatureBoard = nullptr;
};

// The one reader, or null. Written under the reader lock that RV1126AudioReaderAccess holds, by
// the factory and the reader's destructor. The capture thread reads it without that lock: a
// capture thread runs only while its reader is the one (the factory sets it before capture can
// be switched on, the destructor joins the thread before clearing it).
extern AudioReaderRV1126HDMI* g_RV1126AudioReader;

// Capture thread. Hands the buffer to g_RV1126AudioReader's OnAudioFrame; nothing without one.
void forward_audio_frame(unsigned char* data, int size, unsigned int time);

// Holds the process-wide audio reader lock for its scope, during which g_RV1126AudioReader
// neither changes nor goes away. Any thread except the capture thread. The frame reader holds it
// (inside its pipeline lock) while it switches capture; the factory and the reader's destructor
// hold it while they set the pointer.
class RV1126AudioReaderAccess {
 public:
  RV1126AudioReaderAccess();
  ~RV1126AudioReaderAccess();
  AudioReaderRV1126HDMI* get() const { return g_RV1126AudioReader; }
  void Set(AudioReaderRV1126HDMI* reader) { g_RV1126AudioReader = reader; }

 private:
  std::unique_lock<std::mutex> lock_;
  RV1126AudioReaderAccess(const RV1126AudioReaderAccess&) = delete;
  RV1126AudioReaderAccess& operator=(const RV1126AudioReaderAccess&) = delete;
};

#endif  // LINUX_RV1126_DESKTOP_AUDIOREADERRV1126HDMI_H_
