// What the features of this folder share (desktop, push desktop, desktop original and copy,
// camera and push camera): a platform desktop and a streamer (the producer as host, the consumer
// as joiner) built on the main thread through "GUIThreadExecutor" as the operations "FeatureInit"
// and "FeatureStart"; the per-thread feature board and the current-thread switch during the
// build; the stream types and services asked for; the command chain feature, streamer, platform
// desktop; the exit report of a component (message 1007 on the feature thread, reported once);
// the restart sequence with "PM_Desktop_Reconstruct" and the restart flags; the state machine.
// A feature derives from it and supplies its four build steps and its own particulars.
//
// Library pm_feature. Beside this base: its joiner, its geometry as free functions
// (PMMediaGeometry.h), the feature keys and scopes, the factory, and the platform desktop interface
// (Desktop.h, DisplayController.h).
#ifndef PMFEATURE_PMMEDIAFEATURE_H_
#define PMFEATURE_PMMEDIAFEATURE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "PMFeature/PMMediaGeometry.h"
#include "RERireza/RERirezaFeature.h"
#include "common/PMOperation.h"

class Desktop;
class PMCommandHandler;
class PMFeatureBulletinBoard;
class PMFeatureConfiguration;
class PMPropertySheet;
class PMVideoStreamer;

// Component states the feature moves through.
enum : uint32_t {
  PMFEATURE_STATE_CREATED = 1000,
  PMFEATURE_STATE_INITIALISED = 1001,
  PMFEATURE_STATE_RUNNING = 1002,
  PMFEATURE_STATE_STOP_ASKED = 1003,
  PMFEATURE_STATE_STOPPED = 1004,
  PMFEATURE_STATE_SUSPENDED = 1005,
  PMFEATURE_STATE_ENDED = 1007,
};

// Flags for the next Restart().
enum : uint32_t {
  PMFEATURE_RESTART_CHECK_UPPER_BOUND = 0x1,  // ask a platform desktop first
  PMFEATURE_RESTART_QUIET = 0x8,  // no 1002 on start, no 1004 on stop; restore-resolution on
  PMFEATURE_RESTART_RECAL_DIMENSION = 0x20,  // refit the video size to the display view
};

// Threads: the controller calls the feature on its own thread (the feature thread); the host's
// build runs on the main thread through "GUIThreadExecutor", synchronously, so the controller's
// call returns after it. Components report their end from their own threads; that report is
// re-posted to the feature thread. No lock is taken.
class PMMediaFeature : public RERirezaFeature, public PMOperationDefs {
 public:
  // The message that carries a component's end to the feature thread.
  enum { MSG_COMPONENT_ENDED = 1007 };

  // |className| names the feature in its log lines ("PMDesktop"); |stoppedText| is the line Stop
  // logs at its end.
  PMMediaFeature(const char* className, const char* stoppedText);
  // Releases a held display view, deletes the platform desktop and ends the streamer.
  ~PMMediaFeature() override;

  // Feature thread. Message 1007: unless stopping, marks stopping and emits 1007 once.
  void OnMessage(talk_base::Message* msg) override;
  // Keeps |thread| (not owned) as the feature thread and the role. Host: runs "FeatureInit" on
  // "GUIThreadExecutor" (blocking until it ran) and returns its outcome. Joiner: builds here
  // with the feature board registered; on success state 1001.
  bool Init(talk_base::Thread* thread, bool host) override;
  // Host: runs "FeatureStart" on "GUIThreadExecutor", blocking; joiner: starts here.
  bool Start() override;
  void Play() override;
  // Only in 1002 and 1003: ends the streamer, stops the platform desktop (kept for a restart),
  // state 1004, reported unless the restart is quiet.
  bool Stop() override;
  // Main thread (the controller's restart operations). Only in 1001: rebuilds and starts in the
  // role given; false when the build fails.
  bool Restart() override;
  // Keeps thread and role, sets 1001 and restarts.
  bool Restart(talk_base::Thread* thread, bool host) override;
  void SetRestartFlags(unsigned int flags) override;
  // Holds or resumes |kind| (0 audio, 1 video, 2 both) on the streamer when there is one.
  void Suspend(int kind) override;
  void Resume(int kind) override;
  // Keeps the hub and hands it to the streamer and the platform desktop when they exist.
  void SetStreamHub(PMStreamHub* hub) override;
  // The command service with option 0x10, the data service with option 0x20.
  uint32_t GetRequiredServices() override;
  // Keeps "PMCom_CommandService" and "PMCom_DataService" (not owned). True.
  bool SetServiceProvider(std::string name, void* provider) override;
  bool IsStarted() override;
  bool IsRunning() override;
  bool SupportConcurrent() override;
  uint32_t GetUsedStreamType() override;
  // Video, video channel 0 and pace control; HID with option 0x1 or 0x400; audio unless audio
  // was switched off.
  void OnChannelSetupStart(unsigned int* stream_types) override;
  void OnChannelSetupDone(unsigned int stream_types) override;
  // Any thread: 1007 from the platform desktop or the streamer is posted to the feature thread.
  void OnComponentStateChanged(void* component, int state) override;
  // "DisplayID": the held display view's id (0 when none).
  bool GetProperty(std::string& name, PMObj& value) override;
  // The feature's own table, then the streamer, then the platform desktop; -1 when nobody
  // handled it.
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;

  // Main thread: "FeatureInit", "FeatureStart", "FeatureJoinerInit", "FeatureJoinerStart".
  void OnExecute(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // "FeatureInit": the init result is "ErrorCode" >= 0 (absent counts as 0).
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // The stream types a feature of this folder asks for under |board|'s options: video, video
  // channel 0 and pace control; HID with option 0x1 or 0x400; audio when |withAudio|.
  static uint32_t RequestedStreamTypes(const PMFeatureBulletinBoard& board, bool withAudio);

  uint32_t GetState() const { return m_State; }
  Desktop* GetDesktop() const { return m_pDesktop; }
  PMVideoStreamer* GetStreamer() const { return m_pStreamer; }

 protected:
  // The four build steps, run on the main thread (host) or the feature thread (joiner).
  virtual bool HosterInit() = 0;
  virtual void HosterStart() = 0;
  virtual bool JoinerInit() = 0;
  virtual void JoinerStart() = 0;

  // The feature's own configuration object (its defaults under the shared key names).
  virtual PMFeatureConfiguration& FeatureConfig() = 0;

  // A new platform desktop by facility category 19, or null.
  static Desktop* CreatePlatformDesktop();
  // The capturing side's platform desktop: a new one in place of the kept one when
  // "PM_Desktop_Reconstruct" is set or none is kept (|made| tells which). False when there is
  // none.
  bool RenewPlatformDesktop(bool* made = nullptr);
  // A new streamer by facility name ("VideoStreamer_Producer", "VideoStreamer_Consumer"), or null.
  static PMVideoStreamer* CreateStreamer(const char* name);
  // The player board's sheet, or null before a board is set.
  PMPropertySheet* Sheet();
  // "PM_Feature_Requirement" of the sheet when it has one, else of the configuration.
  uint32_t OwnRequirement();
  // The own requirement negotiated through SetRequirement as if the peer had asked for it.
  void NegotiateOwnRequirement();
  // A host start without its pipeline: logs "PDT Start error!" after |signature|, state 1007,
  // "Feature PDT exiting", status 1007.
  void EndFailedHostStart(const char* signature);
  // When the sheet has "PM_Display_Mode" and no view is held yet: sets that display mode and
  // takes the view "PM_Display_DisplayViewID" names, keeping it in "PM_Display_DisplayView".
  // False on failure (logged); true when there was nothing to do.
  bool AcquireDisplayView();
  // Gives a held display view back; nothing when none is held.
  void ReleaseDisplayView();
  // With the feature thread as the calling thread's current thread: makes the streamer |name|
  // ("VideoStreamer_Producer", "VideoStreamer_Consumer") by facility name, hands it the stream
  // hub (when |withHub|) and the command service, initialises it with (|source1|, |source2|)
  // unless |init| is false, and watches it. False when it could not be made or initialised; a
  // streamer made is kept for DropPipeline either way.
  bool BuildStreamer(const char* name,
                     void* source1,
                     void* source2,
                     bool withHub,
                     bool init = true);
  // The builds over a platform object (a platform desktop or a camera): |Platform| offers Init
  // (bool), GetVideoFrameReader, GetAudioReader, AddStreamHub, GetVideoFrameRender,
  // GetAudioRender and SignalComponentStatus. Both watch the platform and leave what they made
  // for the caller to drop on failure.
  // Host: capture mode, a video reader required (a missing audio reader is logged), then the
  // producer over both readers.
  template <class Platform>
  bool BuildProducerOver(Platform* platform);
  // Joiner: the display view the sheet names, rendering mode, the hub, a video render required,
  // then the consumer over the renders. Without |setUp| neither platform nor consumer gets the
  // hub and the consumer is only made (its Init comes with the start).
  template <class Platform>
  bool BuildConsumerOver(Platform* platform, bool setUp = true);
  // The showing side, shared by the desktop features: a platform desktop (a kept one reused) and
  // BuildConsumerOver it, with the feature board registered. False leaves neither desktop nor
  // streamer.
  bool DesktopJoinerInit(bool setUpStreamer = true);
  // Starts the streamer, when there is one, with the feature thread as current thread.
  void StartStreamer();
  // State 1002, platform object and streamer started, status 1002.
  void StartPipeline();
  // "Get audio reader failed!!!" at error level.
  static void LogNoAudioReader();
  // Restart's common part, in the role kept: host initialisation, the hub to the new streamer
  // and platform, host start; or joiner initialisation and start. The quiet restart switches
  // restore-resolution on after the producing side's start. Clears the restart flags on success.
  bool RebuildAndStart();
  // Hands |hub| to the feature's platform object (the platform desktop here) when there is one.
  virtual void AddStreamHubToPlatform(PMStreamHub* hub);
  // Starts the feature's platform object (the platform desktop here) when there is one.
  virtual void StartPlatform();
  // Stops in any state but 1004 (also before a first start): ends the streamer, stops the
  // platform desktop, state 1004 and status 1004 whatever the restart flags. Logs
  // "Enter <class> Stop!!!, state:" on entry and "Feature DT exited!" at the end.
  void StopInAnyState();
  // Holds (or resumes) the video, and the audio too while it flows, on the streamer when there is
  // one; false without a streamer.
  bool HoldStreamer();
  bool ResumeStreamer();
  // The platform's facts, through a short-lived platform desktop: the source size ("Resolution"
  // asked with |resolutionFlag|) as video size, the auto-adjust and RTD1185 answers, the audio
  // source code (asked with |audioFlag|) and, when |askMultipleOf16|, whether sizes must be
  // multiples of 16. Without a platform desktop nothing changes.
  void ReadPlatformFacts(bool resolutionFlag, bool audioFlag, bool askMultipleOf16);
  // The configured size ("PresetResolution" of a short-lived platform desktop) as video size
  // (the free MatchPresetResolution on its answer). With |useTx| the video size goes to the
  // outputs and the answer is true; otherwise the outputs (the display view's size) are replaced
  // by the preset size and the answer is false.
  bool MatchPresetResolution(bool useTx, unsigned int* width, unsigned int* height);
  // The platform desktop's "Resolution" (capturing form) as the video size.
  void ReadSourceResolution();
  // A size on the sheet ("PM_VS_CONFIG_VideoWidth", "PM_VS_CONFIG_VideoHeight") at or above the
  // source's is dropped: the source's own size is used.
  void DropRequestedSizeAtOrAboveSource();
  // With option 0x4000: "PM_Display_Mode" (bits 16-19) and "PM_Display_DisplayViewID" (bits
  // 20-23) on the sheet; false without that option.
  bool WriteDisplayOptions(unsigned int options, unsigned int* mode, unsigned int* view);
  // WriteDisplayOptions, then logged as "<tag>, displayMode:..., displayViewID:..." .
  void ApplyDisplayOptions(unsigned int options, const char* tag);
  // The producing side's video size: the sheet's "PM_VS_CONFIG_VideoWidth"/"...Height" (both
  // removed first when (width, height) is the video size; a width of 0 writes nothing).
  void PublishVideoDimension(unsigned int width, unsigned int height);
  // The showing side's: a non-zero, different size becomes the video size.
  void KeepVideoDimension(unsigned int width, unsigned int height);
  // Whether the host role produces (true; the push desktop produces as joiner). The quiet
  // restart switches restore-resolution on after the producing side's start.
  virtual bool ProducesAsHost() const;
  // Ends the streamer, then deletes the platform desktop whose readers or renders it used,
  // forgetting both.
  void DropPipeline();
  // Connects a component's status signal (the platform desktop's or the streamer's) to
  // OnComponentStateChanged.
  void WatchComponent(sigslot::signal2<void*, int>* status);
  // Ends the streamer (which frees itself) and forgets it.
  void EndStreamer();
  // "virtual <ret> <class>::<function>" for log lines.
  std::string Signature(const char* returns, const char* function) const;
  // The value of |key| in the feature's own configuration as a bool, false when unset.
  bool ConfigFlag(const char* key);

  typedef int (PMMediaFeature::*CommandHandlerFn)(PMDictionary& args, PMCommandHandler* handler);

  const char* m_ClassName;
  const char* m_StoppedText;
  Desktop* m_pDesktop;           // owned; null until made
  PMVideoStreamer* m_pStreamer;  // ends itself on Stop; null until made
  uint32_t m_UsedStreamTypes;
  talk_base::Thread* m_pFeatureThread;  // not owned
  // Written by the feature's and the building threads; read also where a component reports its
  // end and by other features sharing this one.
  std::atomic<uint32_t> m_State;
  bool m_bHost;
  bool m_bDisplayViewHeld;
  bool m_bMultipleOf16;
  uint32_t m_DisplayViewID;
  bool m_bInitResult;
  bool m_bStopping;
  void* m_pCommandService;  // not owned
  void* m_pDataService;     // not owned
  uint32_t m_RestartFlags;
  std::map<std::string, CommandHandlerFn> m_CommandHandlers;  // empty in the desktop features
};

template <class Platform>
bool PMMediaFeature::BuildProducerOver(Platform* platform) {
  if (!platform->Init(false) || !platform->GetVideoFrameReader())
    return false;
  if (BulletinBoard.Audio && !platform->GetAudioReader())
    LogNoAudioReader();
  WatchComponent(&platform->SignalComponentStatus);
  return BuildStreamer("VideoStreamer_Producer", platform->GetVideoFrameReader(),
                       platform->GetAudioReader(), false);
}

template <class Platform>
bool PMMediaFeature::BuildConsumerOver(Platform* platform, bool setUp) {
  if (!AcquireDisplayView() || !platform->Init(true))
    return false;
  if (setUp)
    platform->AddStreamHub(StreamHub);
  void* render = platform->GetVideoFrameRender();
  if (!render)
    return false;
  void* audio = platform->GetAudioRender();
  WatchComponent(&platform->SignalComponentStatus);
  return BuildStreamer("VideoStreamer_Consumer", render, audio, setUp, setUp);
}

#endif  // PMFEATURE_PMMEDIAFEATURE_H_
