// The last stage of the consumer's audio road: hands audio packets to the platform's native
// output and keeps them with the picture: in presentation mode (0) it follows the video render's
// reference clock, in video mode (1) it is itself the media clock, in any other mode packets go
// straight through.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORENDER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSMediaClock.h"
#include "PMVideoStream/VideoStreamCommon/PMFifo2.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"
#include "common/PMOperation.h"

class AudioRender;
class VSBulletinBoard;
class VS_PipelineData;

extern const char kVSAudioRenderName[];        // "VS_Audio_Render"
extern const char kVSAudioPacketRenderName[];  // "VS_Audio_PacketRender"
extern const char kVSRestartAudioRender[];     // "VSAR_Restart_AudioRender"
const int kVSAudioRenderCategory = 8;

// The consumer makes, initialises and drives the stage on its own thread; OnDataReady comes on
// the thread of the stage in front, OnDataRequest on the native output's, the restart on the
// "GUIThreadExecutor" thread. Made with new; Destroy deletes it.
class VSAudioRender : public VSPipelineStage, public PMOperationDefs, public VSMediaClock {
 public:
  // Registers "PM_VS_Config_Stream_Mode" (integer, 0), read when a stage initialises.
  class Configuration : public PMConfigurable {
   public:
    static Configuration g_Config;
    Configuration();
    ~Configuration() override;
    // Any thread. The stage that initialised last (not owned; nothing reads it).
    void SetAudioRender(VSAudioRender* render) { m_Render = render; }

   private:
    std::atomic<VSAudioRender*> m_Render;
  };

  // Packets are kept at most this far behind the newest while the reference clock reads 0.
  static constexpr uint32_t kQueueMilliseconds = 2000;
  // The packet count the queue keeps when the configuration names no rate and frame size.
  static constexpr size_t kDefaultQueuePackets = 94;
  // The window, in the stream's time-stamp units, beyond which a packet counts as late or early.
  static constexpr int64_t kSyncWindow = 150;
  // How long a packet waits for room in the native output's queue before the output counts as
  // stalled and the packet is dropped, in milliseconds of the process tick.
  static constexpr uint32_t kRoomWaitMs = 2000;

  VSAudioRender();

  // False.
  bool Init() override;
  // The consumer's thread, with a stream configuration dictionary (codec id, sample rate, frame
  // size, channels, bit rate).
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  // Blocks until the native output has been reopened on the "GUIThreadExecutor" thread; false
  // when that failed, when there is no such executor, or when called on its own thread.
  bool AdoptConfig(PMDictionary& config) override;
  // The thread of the stage in front; |record| (a VS_PipelineData) stays the caller's. It blocks
  // while the native queue is full: in video mode until the stage is suspended or stopping, in
  // the other modes also at most kRoomWaitMs.
  void OnDataReady(int type, void* record) override;
  // The native output's thread: passes the request on to the stage in front.
  void OnDataRequest(int type, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  // The consumer's thread, where "VS_BulletinBoard" is registered. |render| is not owned. False
  // ("Init natvie audio render failed!!!") when the native output cannot be opened.
  virtual bool Init(AudioRender* render, int sampleRate, int frameSize);
  virtual bool Init(AudioRender* render, int sampleRate, int frameSize, bool pull);
  virtual bool Init(AudioRender* render, VSAudioConfig& config, bool pull);
  // The consumer's thread.
  virtual void Start();
  // Deletes the stage after closing the native output and releasing the queued packets.
  virtual void Destroy(bool wait);
  virtual bool Suspend();
  virtual bool Resume();
  virtual void PreStop();
  virtual bool IsSuspended();
  virtual void SetAudioRender(AudioRender* render);

  // The media clock, meaningful in video mode; any thread, never blocks.
  void Reset(int64_t time) override;
  int64_t GetCurrentTime() override;
  void SetCurrentTime(int64_t time) override;
  int64_t GetCurrentBaseTime() override;
  void Freeze(uint32_t ms) override;

  // The executor's thread.
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // Any thread: what tests and the consumer may look at.
  int State() const { return m_State.load(); }
  int StreamMode() const { return m_StreamMode; }
  const VSAudioConfig& Config() const { return m_Config; }
  size_t QueuedPackets() const { return m_PacketQueue.Size(); }

 protected:
  ~VSAudioRender() override;

  // Init's last steps: board, configuration, state.
  void FinishInit();
  void ReadConfig();
  bool RestartAudioRender();
  void OnPresentationPacket(VS_PipelineData* record);
  void OnClockPacket(VS_PipelineData* record);
  // The packet thread, in presentation and straight-through mode: hands |record| to the native
  // output, waiting while its queue is full. False when the packet was dropped: the stage is
  // suspended or not running, the output takes no packets (pull), or it took none for
  // kRoomWaitMs (logged once per stream).
  bool WriteWhenRoom(VS_PipelineData* record);
  // Appends a clone of |record|, emptying a queue that no longer fits the stream and keeping it
  // within its bound.
  void QueuePacket(VS_PipelineData* record);
  size_t QueueLimit() const;
  void ReleaseQueue();

  std::atomic<bool> m_bSuspended;
  bool m_bRestartResult;
  VSAudioConfig m_Config;
  bool m_bPull;
  AudioRender* m_pNativeRender;
  VSBulletinBoard* m_pBoard;
  std::atomic<VSMediaClock*> m_pRefClock;
  std::atomic<int> m_State;
  int m_StreamMode;
  // Video mode: written on the packet thread, read by GetCurrentTime on others.
  std::atomic<bool> m_bClockStarted;
  std::atomic<int64_t> m_StartMediaTimeUs;
  std::atomic<uint32_t> m_FreezeTime;
  int64_t m_PrevPacketTime;
  bool m_bDropLate;
  bool m_bHoldEarly;
  // Whether this stream's first packet dropped for a stalled output was logged; cleared by Start.
  std::atomic<bool> m_bStallLogged;
  PMFifo2<VS_PipelineData*> m_PacketQueue;
};

// Registered under category 8 and "VS_Audio_Render" while it lives.
class AudioRenderFactory : public FacilityFactory {
 public:
  static AudioRenderFactory g_Factory;
  AudioRenderFactory();
  ~AudioRenderFactory() override;
  // Any thread. A new VSAudioRender (the caller owns it) for its name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORENDER_H_
