// pm_vsconsumer, the receiving pipeline around this streamer ("VideoStreamer_Consumer"):
//  - the video receivers (generic, sync-frame, data-container) and the push, pull and
//    data-container audio receivers. Video payloads from a peer are capped at 16 MiB, audio
//    payloads at 10236 bytes: a longer frame is read past and logged once per stream. Between
//    frames a restarted producer's audio client setting is taken only when it is one a producer of
//    this system sends (VSMediaWire.h);
//  - the transport-stream demultiplexer (DemuxClass, VSTSReceiver, VSTSDemuxer), which nothing in
//    the system creates or feeds: it splits audio PES into frames only on the MPEG-2 48 kHz stereo
//    ADTS pattern and delivers any other audio PES whole at its PES time;
//  - the render stages with the media clock: "VS_Video_Render", "VS_Audio_Render",
//    "VS_Audio_PacketRender", "VS_Video_PacketRender". The audio render waits for room in a full
//    native output: in video mode until it is suspended or stopped, in the other modes at most 2 s,
//    then drops the packet, logged once per stream.
// This streamer assembles the stages by their configured names (thirteen settings, eleven of which
// a player's sheet can override). By default it names a software H.264 decoder and an audio decoder
// (category 26, which nothing registers), so a stream with audio needs "PM_VSC_VSAudioDecoder_Name"
// set to "".
//
// The receiving streamer: assembles the stages its configuration names (video and audio
// receivers, optional demultiplexer, decoders and filter, renders, optional recorder), wires
// them, starts them on its worker thread, paces the producer on the far side with one control
// word per delivered frame, reconfigures the stages when the stream's configuration changes,
// repairs a stage that asks for it and passes a final failure up to the feature.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDED_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDED_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "common/PMConfigurable.h"
#include "common/PMPropertyObserver.h"
#include "common/PMSignalThread.h"

class AudioRender;
class PMStream;
class VSAudioDecoder;
class VSAudioReceiver;
class VSAudioRender;
class VSDemuxer;
class VSFilter;
class VSRecorder;
class VSVideoDecoder;
class VSVideoReceiver;
class VSVideoRender;
class VideoFrameRender;

// Messages of the consumer's worker.
enum {
  VSC_MSG_VIDEO_CONFIG = 200,       // a ScopedMessageData<PMDictionary>
  VSC_MSG_AUDIO_CONFIG = 201,       // a ScopedMessageData<PMDictionary>
  VSC_MSG_AV_CONFIG = 202,          // a VideoStreamConsumerExtended::AVConfigData
  VSC_MSG_REPAIR_COMPONENT = 203,   // a TypedMessageData<void*>: the stage as it reported
  VSC_MSG_COMPONENT_FAILED = 1007,  // no data
};

// Facilities hand their stages out as void*, converted to the stage kind's class (audio renders
// as VSPipelineStage*).
//
// Threads: the feature's thread (the owner) makes the consumer, calls AddStreamHub, Init,
// Start, Command and Stop; the worker starts and tears down the stages and runs the messages
// (reconfiguration, repair, the single failure report); the video receiver's thread runs the
// pace-control sender; stage threads report their status; notification posters and property
// setters only post. Stage pointers are set by Init before the worker starts and changed
// afterwards only by the worker.
class VideoStreamConsumerExtended : public PMVideoStreamer,
                                    public PMConfigurable,
                                    public PMSignalThread,
                                    public PMPropertyObserver {
 public:
  // Bits of the AV source mode.
  enum AVSourceMode : uint32_t {
    kAVSourceNone = 0,
    kAVSourceVideo = 1,
    kAVSourceAudio = 2,
    kAVSourceMuxed = 4,  // one multiplexed stream on the video channel; never combined
  };
  // Bits of the render ability.
  enum RenderAbility : uint32_t {
    kRenderVideo = 1,
    kRenderAudio = 2,
  };
  struct VideoConfigParameter {
    VideoFrameRender* frameRender;
  };
  struct AudioConfigParameter {
    AudioRender* render;
    int codecId;
    int sampleRate;
    int frameSize;
    int bitRate;
    int channels;
  };
  // Message 202's data: either dictionary may be null.
  struct AVConfigData : public talk_base::MessageData {
    AVConfigData(PMDictionary* v, PMDictionary* a) : video(v), audio(a) {}
    ~AVConfigData() override;
    PMDictionary* video;
    PMDictionary* audio;
  };

  // (scale index 0, 1 or 2) after a scale word; nothing in the system connects it.
  sigslot::signal1<int> SignalScale;

  // The feature's thread. State 1000; the three run-time keys registered.
  VideoStreamConsumerExtended();

  // The feature's thread, once, before Init: keeps the hub (not owned) and its streams of types
  // 2, 0x800, 0x1000 and 0x80.
  void AddStreamHub(PMStreamHub* hub) override;
  // The feature's thread with "PMFeature_BulletinBoard" registered on it; |frameRender| is a
  // VideoFrameRender*, |audioRender| an AudioRender* (either may be null; neither owned). May
  // block up to five stream time-outs reading the audio configuration record. True and state
  // 1001 when the whole pipeline was built; false and state 1000 otherwise.
  bool Init(void* frameRender, void* audioRender) override;
  using PMVideoStreamer::Init;
  // The feature's thread. Starts the worker, which starts the stages.
  void Start() override;
  // The feature's thread. Ends the worker after it has torn the stages down (each stage's
  // PreStop bounds its own wait), then frees the consumer: the caller only forgets the pointer.
  // Nothing when already stopped.
  void Stop() override;
  // False.
  bool IsSuspended() override;
  // The caller's thread: -1 for a command it does not know, else 0 when the handler succeeded
  // and 1 when it failed.
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* reply) override;

  // The requesting stage's thread: the pace-control sender. May block up to the stream's write
  // time-out under the pace lock.
  void OnDataRequest(int kind, void* request) override PM_LOCKS_EXCLUDED(m_PaceLock);
  // Any thread: 1006 queues one repair, 1007 queues the failure report.
  void OnComponentStateChanged(void* stage, int status);
  // The notification poster's thread.
  void OnConfigChanged(const std::string& key, PMObj& value) override PM_LOCKS_EXCLUDED(m_PaceLock);
  // The property setter's thread.
  void OnPropertyChange(const std::string& name, PMObj& oldValue, PMObj& newValue) override;
  // The frame render's thread: asks the producer to resize its video to "NewRect".
  void OnDisplayReconfig(PMDictionary* info);

  // Any thread: writes |word| under the pace lock; false (logged) when it failed or blocked.
  bool SendPaceControlMsg(int unused, uint32_t word) PM_LOCKS_EXCLUDED(m_PaceLock);

  // For tests and the feature.
  int GetState() const { return m_State.load(); }
  uint32_t GetAVSourceMode() const { return m_AVSourceMode; }
  uint32_t GetRenderAbility() const { return m_RenderAbility; }
  bool IsPullMode() const { return m_PullMode; }
  VSBulletinBoard* GetBoard() { return &m_Board; }
  VSVideoReceiver* GetVideoReceiver() const { return m_VideoReceiver; }
  VSAudioReceiver* GetAudioReceiver() const { return m_AudioReceiver; }
  VSVideoDecoder* GetVideoDecoder() const { return m_VideoDecoder; }
  VSAudioDecoder* GetAudioDecoder() const { return m_AudioDecoder; }
  VSVideoRender* GetVideoRender() const { return m_VideoRender; }
  VSAudioRender* GetAudioRender() const { return m_AudioRender; }
  VSDemuxer* GetDemuxer() const { return m_Demuxer; }
  VSRecorder* GetRecorder() const { return m_Recorder; }
  VSFilter* GetFilter() const { return m_Filter; }
  // The owner's thread, before Start: scale indices travel through the queue (see the sender).
  void SetDelayScale(bool delay) PM_LOCKS_EXCLUDED(m_PaceLock) {
    talk_base::CritScope lock(&m_PaceLock);
    m_DelayScale = delay;
  }

 protected:
  // Only through PMSignalThread's reference count (Stop).
  ~VideoStreamConsumerExtended() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  typedef bool (VideoStreamConsumerExtended::*CommandHandlerFn)(const std::string&,
                                                                PMDictionary&,
                                                                PMCommandHandler*);

  // Building (VideoStreamConsumerExtendedInit.cc).
  void PrepareCommandHandlers();
  bool IsAudioPullMode();
  void GetAudioConfig(int* sampleRate, int* bitRate, int* frameSize);
  bool ConfigReceiverStage(uint32_t& mode,
                           uint32_t ability,
                           VSPipelineStage* videoIn,
                           VSPipelineStage* audioIn,
                           VSPipelineStage*& videoOut,
                           VSPipelineStage*& audioOut);
  bool ConfigDemuxerStage(uint32_t& mode,
                          uint32_t ability,
                          VSPipelineStage* videoIn,
                          VSPipelineStage* audioIn,
                          VSPipelineStage*& videoOut,
                          VSPipelineStage*& audioOut);
  bool ConfigDecoderStage(uint32_t& mode,
                          uint32_t ability,
                          VSPipelineStage* videoIn,
                          VSPipelineStage* audioIn,
                          VSPipelineStage*& videoOut,
                          VSPipelineStage*& audioOut,
                          VideoConfigParameter& video,
                          AudioConfigParameter& audio);
  bool ConfigRenderStage(uint32_t& mode,
                         uint32_t ability,
                         VSPipelineStage* videoIn,
                         VSPipelineStage* audioIn,
                         VSPipelineStage*& videoOut,
                         VSPipelineStage*& audioOut,
                         VideoConfigParameter& video,
                         AudioConfigParameter& audio);
  bool ConfigOthersForWholeStages(uint32_t& mode,
                                  uint32_t ability,
                                  VSPipelineStage* videoIn,
                                  VSPipelineStage* audioIn,
                                  VSPipelineStage*& videoOut,
                                  VSPipelineStage*& audioOut,
                                  VideoConfigParameter& video,
                                  AudioConfigParameter& audio);
  bool ConfigAudioReceiver();
  bool ConfigAudioDecoder(AudioConfigParameter& audio);
  bool ConfigAudioDecoder(int sampleRate, int frameSize);
  bool ConfigAudioRender(AudioConfigParameter& audio, bool* single);
  bool ConfigAudioRender(AudioRender* render, int sampleRate, int frameSize, bool* single);
  // The common part of the two overloads: make by name, initialise with |init|, keep or free.
  bool MakeAudioDecoder(const std::function<bool(VSAudioDecoder*)>& init);
  bool MakeAudioRender(bool* single, const std::function<bool(VSAudioRender*)>& init);
  bool ConfigVideoReceiver();
  bool ConfigVideoDecoder();
  bool CreateFilter(VSFilter** filter);
  bool ConfigVideoRender(VideoFrameRender* render);
  bool ConfigRecorder();
  void PublishStreamConfig();
  void DeleteAudioVideoStages();
  // Gives a held stage up as its kind is freed (the video decoder through its thread base) and
  // clears the pointer; nothing when none is held.
  template <class Stage>
  static void GiveUp(Stage*& stage) {
    if (stage) {
      stage->Destroy(true);
      stage = nullptr;
    }
  }
  static void GiveUp(VSVideoDecoder*& decoder);
  // Creates a stage by the name rule: "Default" the category's first facility, "" nothing
  // (*wanted false), any other name that facility. Null when nothing was made.
  void* CreateByName(const std::string& name, int category, bool* wanted);
  void WatchStatus(VSPipelineStage* stage);
  // The player sheet (through the feature board), or null.
  PMPropertySheet* PlayerSheet();
  std::string Name(const char* key);
  void FillAudioConfig(const AudioConfigParameter& audio, VSAudioConfig* config);
  // |from| feeds |to|: records down, requests up, service look-ups down; nothing when either is
  // null.
  static void Feed(VSPipelineStage* from, VSPipelineStage* to);
  // The pixel format of a picture description for |codec| (6 for 7, 7 for 8).
  static uint32_t PixelFormat(uint32_t codec, uint32_t otherwise);
  // |stage| as the stage base, for connecting its slots.
  static VSPipelineStage* Stage(VSPipelineStage* stage) { return stage; }

  // Run time (VideoStreamConsumerExtendedRun.cc), on the worker.
  bool CMD_RequestKeyFrame(const std::string& name, PMDictionary& args, PMCommandHandler* reply)
      PM_LOCKS_EXCLUDED(m_PaceLock);
  void execOnVideoConfigChanged(PMDictionary* video);
  void execOnAudioConfigChanged(PMDictionary* audio);
  void execOnVideoAudioConfigChanged(PMDictionary* video, PMDictionary* audio);
  void execOnRepairComponent(void* stage) PM_LOCKS_EXCLUDED(m_PaceLock);
  void ReportFailure();
  bool SuspendVideoPipeline();
  bool ResumeVideoPipeline();
  bool SuspendAudioPipeline();
  bool ResumeAudioPipeline();
  bool SuspendAVPipeline(int kind);
  bool ResumeAVPipeline(int kind);
  // The held stage that reported as |reported|, or null.
  VSPipelineStage* FindStage(void* reported);
  void ObserveSheets(bool add);
  // Pace-control sender body; the caller holds no lock.
  void SendPaceWord() PM_LOCKS_EXCLUDED(m_PaceLock);

  PMStreamHub* m_StreamHub;
  PMStream* m_VideoStream;
  PMStream* m_AudioStream;
  PMStream* m_AudioConfigStream;
  PMStream* m_PaceStream;
  VSAudioReceiver* m_AudioReceiver;
  VSAudioDecoder* m_AudioDecoder;
  VSAudioRender* m_AudioRender;
  VSVideoReceiver* m_VideoReceiver;
  VSVideoDecoder* m_VideoDecoder;
  VSFilter* m_Filter;
  VSVideoRender* m_VideoRender;
  VSRecorder* m_Recorder;
  VSDemuxer* m_Demuxer;
  // The pace sender's state.
  bool m_DelayScale PM_GUARDED_BY(m_PaceLock);
  bool m_FirstRequest PM_GUARDED_BY(m_PaceLock);
  std::deque<int> m_PendingScaleIndices PM_GUARDED_BY(m_PaceLock);
  uint32_t m_PendingScale PM_GUARDED_BY(m_PaceLock);
  int32_t m_KeyFrameRequest PM_GUARDED_BY(m_PaceLock);
  std::atomic<int> m_State;
  VSBulletinBoard m_Board;
  bool m_PullMode;
  // Set on the worker and by Stop: the owner has heard (or must not hear) of a failure.
  std::atomic<bool> m_FailureReported;
  uint32_t m_AVSourceMode;
  uint32_t m_RenderAbility;
  std::atomic<bool> m_RepairPending;
  std::map<std::string, CommandHandlerFn> m_CommandHandlers;
  // Serialises every pace word and guards the pace sender's state above.
  talk_base::CriticalSection m_PaceLock;
  // Set by the worker once it has started the stages (or ended).
  talk_base::Event m_StagesStarted;
  bool m_Started;
  bool m_Observing;
  VideoFrameRender* m_FrameRender;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDED_H_
