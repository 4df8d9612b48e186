// The reverse desktop feature, facility "PM_Feature_PushDesktop" (feature id 4): the joiner pushes
// its own desktop and the host shows it. The roles of the desktop feature are swapped: the joiner
// builds the producer "VideoStreamer_Producer" over the platform desktop's readers, the host takes
// a display view and builds the consumer "VideoStreamer_Consumer" over the desktop's renders.
#ifndef PMDESKTOP_PMPUSHDESKTOP_H_
#define PMDESKTOP_PMPUSHDESKTOP_H_

#include <cstdint>

#include "PMFeature/PMMediaFeature.h"

// Threads as PMMediaFeature.
class PMPushDesktop : public PMMediaFeature {
 public:
  // Reads the source size (showing form) from a short-lived platform desktop, when there is one.
  PMPushDesktop();

  // State 1001, then as the base: the host builds on the main thread, the joiner here.
  bool Init(talk_base::Thread* thread, bool host) override;
  // Message 1007: unless stopping, logs, marks stopping and reports 1007 once.
  void OnMessage(talk_base::Message* msg) override;
  // Any thread: 1007 from the platform desktop or the streamer goes to the feature thread.
  void OnComponentStateChanged(void* component, int state) override;
  // In every state but 1004: ends the streamer, stops the platform desktop, releases a held
  // display view, state 1004. Reports nothing.
  bool Stop() override;
  // Holds (resumes) audio and video on the streamer when there is one; reports 1005 (1002).
  void Suspend() override;
  void Resume() override;
  // The base's: nothing.
  void Suspend(int kind) override;
  void Resume(int kind) override;
  // 2871, whatever "PM_Desktop_SupportOptions" holds.
  uint32_t GetSupportOptions() override;
  // 2.
  uint32_t GetDefaultOptions() override;
  // The base's flags; with option 0x4000 also the display mode and view id on the sheet.
  void SetOptions(unsigned int options) override;
  // Joiner (producing): the video size on the sheet for the producer's stages; host: the video
  // size.
  void SetVideoDimension(unsigned int width, unsigned int height) override;
  // Fits the source size to the display view (*width, *height), in multiples of 16. False when
  // nothing needs changing: the view equals the source and no HiDPI cap applies.
  bool MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) override;
  // "PM_Feature_Requirement" of the sheet, else of the configuration.
  uint32_t GetRequirement() override;
  // The base's: false, -1.
  bool GetProperty(std::string& name, PMObj& value) override;
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;

 protected:
  PMFeatureConfiguration& FeatureConfig() override;
  bool ProducesAsHost() const override;
  // Consuming side: display view, platform desktop in HID-send mode, the consumer made.
  bool HosterInit() override;
  // The consumer's Init over the desktop's renders, then both started; 1007 when Init fails.
  void HosterStart() override;
  // Producing side: platform desktop (kept one reused), the producer over its readers.
  bool JoinerInit() override;
  void JoinerStart() override;
};

#endif  // PMDESKTOP_PMPUSHDESKTOP_H_
