// pm_vsproducer, the sending pipeline around this streamer ("VideoStreamer_Producer"): the capture
// interfaces, the streaming gate, the encoded-packet video reader (it waits for the frame reader's
// announcement of each frame where the reader makes one, and looks again every millisecond where it
// does not) and the passive audio reader, the broadcast announcer, and two raw-capture readers that
// the transmitter itself does not use: "VS_Audio_ReaderGeneric" (the "Default" audio reader; it
// down-mixes 1 to 8 channels to stereo and stamps every packet with getTimestamp, the clock the
// video frames carry) and "VS_Video_Reader_Generic" (raw pictures at the stream size, letterboxed,
// only when named); the frame pool "VS_Transmitter_FramePool" with its token stream COVideoPumper
// and the frame-pool readers "VS_Video_Reader_FramePool" and "VS_Audio_Reader_FramePool", by which
// one capture feeds several streams.
//
// The sending streamer: assembles the stages a feature's configuration names (video and audio
// readers, optional encoders, filter and muxer, the streaming gate, optional main and extra
// transmitters), wires them, starts them on its worker thread, runs the gate's pace control
// before each video frame, adapts the video path to a new display size and publishes the
// receiver's byte rate.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREX_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREX_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "RERireza/CommandService.h"
#include "base/sigslot.h"
#include "common/PMConfigurable.h"
#include "common/PMSignalThread.h"

class AudioReader;
class VideoFrameReader;
class VSAudioEncoder;
class VSAudioReader;
class VSMuxer;
class VSPPaceControlExThread;
class VSStreamingGate;
class VSTransmitter;
class VSVideoEncoder;
class VSVideoReader;

// Messages of the producer's worker.
enum {
  VSP_MSG_DISPLAY_RECONFIG = 200,  // a ScopedMessageData<PMDictionary>
  VSP_MSG_COMPONENT_ENDED = 1007,
};

// The streams a producer carries (its AVStreams word).
enum {
  VSP_STREAM_VIDEO = 1,
  VSP_STREAM_AUDIO = 2,
  VSP_STREAM_MUXED = 4,
};

// Facilities hand their objects out as void*: a factory of a stage kind returns the pointer
// converted to that kind's class (VSVideoReader*, VSAudioReader*, VSVideoEncoder*,
// VSAudioEncoder*, VSMuxer*, VSTransmitter*, and VSPipelineStage* for a filter).
//
// Threads: the feature's thread makes, configures, starts, suspends and stops the producer; the
// worker ("VideoStreamProducerEx") starts and tears down the stages and runs the messages (the
// display reconfiguration and the single 1007 report); the video reader's worker runs
// OnDataRequest; the command service's thread only posts. Stage pointers are set before the
// worker starts and cleared by the worker after its loop.
class VideoStreamProducerEx : public PMVideoStreamer,
                              public PMConfigurable,
                              public PMSignalThread,
                              public PMCommandHandler {
 public:
  // Unused; nothing emits or connects it.
  sigslot::signal1<int> SignalSpare;
  // (tAudioClientSetting*): emitted once when the worker starts; the gate sends it.
  sigslot::signal1<tAudioClientSetting*> SignalAudioClientSetting;
  // (geometry record): fans a geometry change out to the video reader and encoder.
  sigslot::signal1<void*> SignalVideoReconfig;
  // (event, VSAudioConfig*): fans an audio change out to the gate and the audio encoder.
  sigslot::signal2<int, void*> SignalAudioReconfig;

  // The feature's thread. State 1000; audio and video flowing; a property sheet for the board.
  VideoStreamProducerEx();

  // The feature's thread with "PMFeature_BulletinBoard" registered on it. |video| is a
  // VideoFrameReader*, |audio| an AudioReader* (either may be null; neither is owned). Builds
  // and wires the stages; true and state 1001 on success; on failure every stage made is
  // deleted and the state stays 1000.
  bool Init(void* video, void* audio) override;
  using PMVideoStreamer::Init;
  // The feature's thread, after a successful Init: the transmitters' hub, then the gate's.
  void AddStreamHub(PMStreamHub* hub) override;
  // The feature's thread. Starts the worker, which starts the stages.
  void Start() override;
  // The feature's thread; blocks until the worker has torn the stages down (each stage's own
  // wait is bounded). The producer is freed on return: the caller only forgets the pointer.
  void Stop() override;
  // The feature's thread; only while running. Both readers, video first.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  // 0 audio reader, 1 video reader, anything else nothing.
  void Suspend(int kind) override;
  void Resume(int kind) override;
  // The hold-on table (see the .cc); only while running.
  void HoldOn(int kind) override;
  void ResumeHoldOn(int kind) override;
  void* GetComponent(std::string name) override;
  bool ConnectUpStream(void* upstream, void* data) override;
  // "PMCom_CommandService": keeps the service and handles "PM_VS_CMD_DisplayReconfig" on it.
  bool SetCommunicationServiceProvider(std::string name, void* service) override;

  // The command service's thread: posts a copy of the arguments to the worker.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  void OnCommandError(const std::string& name, int32_t code) override;
  // The video reader's worker, before each frame: the gate's pace control. Refuses the frame
  // (status -1) when it fails and reports the failure once.
  void OnDataRequest(int kind, void* request) override;
  // Any thread: a stage's 1007 reaches the worker as message 1007.
  virtual void OnComponentStateChanged(void* component, int state);
  // Any thread; the configuration has no keys of its own.
  void OnConfigChanged(const std::string& key, PMObj& value) override;
  // Slots that fan geometry and audio changes out.
  void OnVideoReconfig(void* info);
  void OnAudioReconfig(int event, void* config);

  // For tests and the feature.
  uint32_t GetState() const { return m_State.load(); }
  VSStreamingGate* GetGate() const { return m_Gate; }
  uint32_t GetStreams() const { return m_Streams; }
  VSPPaceControlExThread* GetPaceControlThread() const { return m_PaceThread; }
  VSBulletinBoard* GetBoard() { return &m_Board; }

 protected:
  // Only through PMSignalThread's reference count (Stop).
  ~VideoStreamProducerEx() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  // Stage building (VideoStreamProducerExBuild.cc). Each takes and updates the two cursors.
  bool ConfigReaderStage(VideoFrameReader* video, AudioReader* audio);
  bool ConfigEncoderStage();
  bool ConfigMuxerStage();
  bool ConfigTransmitterStage();
  // The configured name of |key|, replaced by the feature sheet's property of the same key
  // unless |configOnly|.
  std::string StageName(const char* key, bool configOnly);
  // -1 failed, 0 made (*out set), 1 not wanted. |category| < 0: "Default" means none;
  // |defaultName| non-null: "Default" creates that facility.
  int CreateStage(const char* key, int category, const char* defaultName, void** out);
  void DeleteStages();
  void ConnectStatus(VSPipelineStage* stage);
  void FillAudioClientSetting(tAudioClientSetting* setting);
  void AudioConfigFromReader();

  // Display reconfiguration (VideoStreamProducerExReconfig.cc), on the worker.
  void DisplayReconfig(PMDictionary* args);
  void CurrentSize(uint32_t* width, uint32_t* height);
  bool SuspendVideoPipeline();
  bool ResumeVideoPipeline();

  PMPropertySheet* FeatureSheet();

  VSStreamingGate* m_Gate;
  VSAudioReader* m_AudioReader;
  VSAudioEncoder* m_AudioEncoder;
  VSVideoReader* m_VideoReader;
  VSVideoEncoder* m_VideoEncoder;
  VSPipelineStage* m_VideoFilter;
  VSMuxer* m_Muxer;
  VSTransmitter* m_MainTransmitter;
  VSTransmitter* m_ExTransmitter1;
  VSTransmitter* m_ExTransmitter2;
  std::atomic<uint32_t> m_State;
  std::atomic<bool> m_Suspended;
  VSBulletinBoard m_Board;
  VSAudioConfig m_AudioConfig;
  std::atomic<bool> m_Ended;
  VSPPaceControlExThread* m_PaceThread;
  uint32_t m_Streams;
  std::atomic<bool> m_FirstRequest;
  // Building cursors: the stage whose output the next stage takes.
  VSPipelineStage* m_VideoCursor;
  VSPipelineStage* m_AudioCursor;
  bool m_DisplayHandlerSet;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREX_H_
