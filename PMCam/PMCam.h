// The camera feature, facility "PM_Feature_Cam" (feature id 2, category 1): the desktop mirroring
// feature with a camera in place of the platform desktop. As host it builds the producer
// "VideoStreamer_Producer" over the camera's video and audio readers; as joiner it takes a display
// view when the sheet names one and builds the consumer "VideoStreamer_Consumer" over the camera's
// renders. The camera is a new camera platform object (category 21) per build.
//
// Library pm_cam, with the push camera "PM_Feature_PushCam" on the same feature base; each push
// camera keeps its own renders. Nothing in the program implements that camera object, so both
// fail their set-up on the device; tests use tests/support/media/CameraDouble.
#ifndef PMCAM_PMCAM_H_
#define PMCAM_PMCAM_H_

#include <cstdint>
#include <string>

#include "PMFeature/PMMediaFeature.h"

class Camera;

// Threads as PMMediaFeature: the controller calls on the feature thread, the host's build runs
// on the main thread through "GUIThreadExecutor". No lock is taken.
class PMCam : public PMMediaFeature {
 public:
  // Reads the camera's picture size through a short-lived camera as the video size; without a
  // camera nothing changes.
  PMCam();
  // Ends the streamer, then deletes the camera; the base gives a held display view back.
  ~PMCam() override;

  // Sets the feature board's frame rate to 10, then as PMMediaFeature.
  bool Init(talk_base::Thread* thread, bool host) override;
  // Holds (resumes) video and audio on the streamer whatever the role; reports 1005 (1002).
  void Suspend() override;
  void Resume() override;
  // The base's: nothing, whatever the kind.
  void Suspend(int kind) override;
  void Resume(int kind) override;
  // In every state but 1004: ends the streamer, stops the camera (kept until the next restart or
  // destruction), gives a held display view back and sets 1004. Reports nothing.
  bool Stop() override;
  // Main thread (the controller's restart operations). Only in 1004: drops camera and streamer,
  // rebuilds and starts in the role kept; false when the build fails.
  bool Restart() override;
  // Keeps thread and role, sets 1004 and restarts.
  bool Restart(talk_base::Thread* thread, bool host) override;
  // 0x936.
  uint32_t GetSupportOptions() override;
  // 0x32.
  uint32_t GetDefaultOptions() override;
  // The base's flags; with option 0x4000 also the display mode and view id on the sheet.
  void SetOptions(unsigned int options) override;
  // "PM_Feature_Requirement" of the sheet when it has one, else of the configuration; computed
  // on every call.
  uint32_t GetRequirement() override;
  // Any thread: 1007 from the camera or the streamer is posted to the feature thread unless the
  // feature has already ended.
  void OnComponentStateChanged(void* component, int state) override;
  // As RERirezaFeature: the camera feature has no properties and answers no commands.
  bool GetProperty(std::string& name, PMObj& value) override;
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;

  Camera* GetCamera() const { return m_pCamera; }

 protected:
  bool HosterInit() override;
  void HosterStart() override;
  bool JoinerInit() override;
  void JoinerStart() override;
  // The camera, when there is one, takes the hub.
  void AddStreamHubToPlatform(PMStreamHub* hub) override;
  // The camera, when there is one, starts.
  void StartPlatform() override;
  PMFeatureConfiguration& FeatureConfig() override;

 private:
  // A new camera platform object by category 21, or null. The caller owns it.
  static Camera* CreateCamera();
  // Ends the streamer, then deletes the camera, forgetting both.
  void DropCamera();

  Camera* m_pCamera;  // owned; null until made
};

#endif  // PMCAM_PMCAM_H_
