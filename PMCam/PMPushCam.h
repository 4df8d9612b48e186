// The push camera feature, facility "PM_Feature_PushCam" (feature id 8, category 1): the camera
// feature with the roles reversed. The joiner builds the producer "VideoStreamer_Producer" over
// its camera's readers and pushes the picture and sound to the host; the host builds the consumer
// "VideoStreamer_Consumer" over its camera's renders. The host is driven by the application, not
// by "GUIThreadExecutor": it asks with "Notification_Feature_Request_Init" and
// "Notification_Feature_Request_Play" and is answered by "Notification_Command" {"CMD": 101}
// (build) and {"CMD": 103} (start).
#ifndef PMCAM_PMPUSHCAM_H_
#define PMCAM_PMPUSHCAM_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "common/NotificationManager.h"

class AudioRender;
class Camera;
class PMVideoStreamer;
class VideoFrameRender;

extern const char kPMNotificationCommand[];             // "Notification_Command"
extern const char kPMNotificationFeatureRequestInit[];  // "Notification_Feature_Request_Init"
extern const char kPMNotificationFeatureRequestPlay[];  // "Notification_Feature_Request_Play"

// Threads: Init, Start and Stop come on the controller's thread (the feature thread); commands
// 101 and 103 run on the thread that posts "Notification_Command". Components report their end
// from their own threads; that report is re-posted to the feature thread. No lock is taken: the
// application posts its commands while the controller leaves the feature alone.
class PMPushCam : public RERirezaFeature, public PMNotification {
 public:
  // The message that carries a component's end to the feature thread.
  enum { MSG_COMPONENT_ENDED = 1007 };

  // Reads the camera's picture size through a short-lived camera into the own board; without a
  // camera nothing changes.
  PMPushCam();
  // Unsubscribes from "Notification_Command" (waiting for a post running on another thread),
  // ends the streamer and deletes the camera.
  ~PMPushCam() override;

  // Feature thread. Message 1007: state 1007, stops camera and streamer, reports 1007.
  void OnMessage(talk_base::Message* msg) override;
  // Keeps |thread| (not owned) and the role; the own board, at frame rate 10, is the calling
  // thread's "PMFeature_BulletinBoard" meanwhile. Host: subscribes to "Notification_Command",
  // posts "Notification_Feature_Request_Init" and returns whether a command 101 answered inside
  // that post built the pipeline. Joiner: builds the producer here.
  bool Init(talk_base::Thread* thread, bool host) override;
  // Keeps the hub and hands it to the streamer when there is one.
  void SetStreamHub(PMStreamHub* hub) override;
  // Start; true.
  void Play() override;
  // Holds (resumes) video and audio on the streamer; reports 1005 (1002).
  void Suspend() override;
  void Resume() override;
  using RERirezaFeature::Resume;
  using RERirezaFeature::Suspend;
  // Host: posts "Notification_Feature_Request_Play"; the start itself is command 103. Joiner:
  // state 1002, starts camera and producer. Reports nothing. True.
  bool Start() override;
  // Stops camera and streamer (the streamer frees itself), state 1004. Reports nothing. True.
  bool Stop() override;
  // 0x936.
  uint32_t GetSupportOptions() override;
  // 2.
  uint32_t GetDefaultOptions() override;
  // "PM_Feature_Requirement" of the configuration.
  uint32_t GetRequirement() override;
  // State is 1002.
  bool IsStarted() override;
  bool IsRunning() override;
  // Video, video channel 0, pace control and audio; HID with option 0x1 or 0x400.
  void OnChannelSetupStart(unsigned int* stream_types) override;
  void OnChannelSetupDone(unsigned int stream_types) override;
  // Any thread: 1007 from the camera or the streamer is posted to the feature thread unless the
  // feature has already ended.
  void OnComponentStateChanged(void* component, int state) override;
  // Posting thread. "Notification_Command": 101 builds the host's pipeline, 103 starts it.
  void OnNotified(const std::string& name, PMDictionary* payload) override;

  uint32_t GetState() const { return m_State; }
  Camera* GetCamera() const { return m_pCamera; }
  PMVideoStreamer* GetStreamer() const { return m_pStreamer; }
  // The board published to the feature's pipeline.
  PMFeatureBulletinBoard& OwnBoard() { return m_OwnBoard; }

 private:
  // A new camera platform object by category 21, or null. The caller owns it.
  static Camera* CreateCamera();
  // Connects a component's status signal to OnComponentStateChanged.
  void WatchComponent(sigslot::signal2<void*, int>* status);
  // Ends the streamer (which frees itself), then deletes the camera, forgetting both.
  void DropPipeline();
  // Stops camera and streamer, forgetting the streamer.
  void StopPipeline();
  bool JoinerInit();
  bool HosterInit();
  // Command 101 and 103.
  bool execHosterInit();
  void execHosterStart();

  PMFeatureBulletinBoard m_OwnBoard;
  Camera* m_pCamera;             // owned; null until made
  PMVideoStreamer* m_pStreamer;  // frees itself on Stop; null until made
  uint32_t m_UsedStreamTypes;
  talk_base::Thread* m_pFeatureThread;  // not owned
  // Written on the feature's threads; read also where a component reports its end.
  std::atomic<uint32_t> m_State;
  bool m_bHost;
  bool m_bHostInitialised;  // outcome of the last command 101
  bool m_bSubscribed;       // to "Notification_Command"
  // The camera's renders the host's consumer is started with: this feature's own, so that a
  // second push camera cannot hand its renders to the first.
  VideoFrameRender* m_pVideoRender;
  AudioRender* m_pAudioRender;
};

#endif  // PMCAM_PMPUSHCAM_H_
