// A platform desktop for tests, registered for the life of a DesktopDoubleRegistration under the
// device's facility names: category 19 "Desktop_Linux" and, for its display controller,
// category 18 "Display_Controller_Linux". The controller hands out the video frame reader made by
// category 31 (the capture doubles, when registered) and the desktop's audio reader is
// "Audio_Reader_Linux"; Init(bool) makes a real HID event processor whose seven signals go to a
// recording HID handler. What each desktop is asked is written to a call log.
#ifndef TESTS_SUPPORT_DESKTOPDOUBLE_H_
#define TESTS_SUPPORT_DESKTOPDOUBLE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMFeature/Desktop.h"
#include "PMFeature/DisplayController.h"
#include "PMDesktop/PMHIDEventProcessor.h"
#include "common/FacilityManager.h"
#include "tests/support/RecordingHIDHandler.h"

namespace pmtest {

// What the desktops made while the registration lives answer. Set before they are made.
struct DesktopFacts {
  float width = 1920;  // "Resolution"
  float height = 1080;
  float presetWidth = 1280;  // "PresetResolution"
  float presetHeight = 720;
  bool answerAudioSource = true;  // "AudioSourceCode" answered at all
  int audioSource = 15;
  bool answerMultipleOf16 = true;  // "NeedMultipledOf16" answered at all
  bool multipleOf16 = true;
  bool initResult = true;   // Init(bool)
  bool render = true;       // a video frame render (joiner)
  bool audioReader = true;  // "Audio_Reader_Linux" asked for at all
  int commandAnswer = -1;   // Command
};

class DesktopDoubleRegistration;

// The video frame render every desktop double hands out (when its facts have one).
VideoFrameRender* DesktopDoubleRender();

// Made by the registration's factory; used on the test's threads.
class DesktopDouble : public Desktop {
 public:
  explicit DesktopDouble(DesktopDoubleRegistration* owner);
  ~DesktopDouble() override;

  bool Init(bool hidSend) override;
  bool Start() override;
  bool Stop() override;
  bool SuspendHIDProcess() override;
  bool ResumeHIDProcess() override;
  void AddStreamHub(PMStreamHub* hub) override;
  VideoFrameRender* GetVideoFrameRender() override;
  AudioReader* GetAudioReader() override;
  void GetPlatformInfo(std::string key, void* out, bool flag) override;
  int CheckUpperBoundRes() override;
  void EnableRestoreResolution(bool enable) override;
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;

  // The desktop goes away: its status signal reports 1007 on the calling thread.
  void Leave() { SignalComponentStatus(this, 1007); }
  PMHIDEventProcessor* processor() { return processor_.get(); }
  RecordingHIDHandler& hid() { return hid_; }

 private:
  void Log(const std::string& call);

  DesktopDoubleRegistration* owner_;
  int id_;
  std::unique_ptr<PMHIDEventProcessor> processor_;
  RecordingHIDHandler hid_;
  std::unique_ptr<AudioReader> audio_;
  bool audio_asked_ = false;
};

// Made and destroyed on the test's main thread while no feature holds a desktop.
class DesktopDoubleRegistration {
 public:
  explicit DesktopDoubleRegistration(const DesktopFacts& facts = DesktopFacts());
  ~DesktopDoubleRegistration();

  DesktopFacts facts;
  // "desktop<n>.<call>" for every call a desktop records, n counting the desktops made from 1.
  std::vector<std::string> Calls();
  void Add(const std::string& call);
  int Made() const { return made_; }
  int Live() const { return live_; }
  // The desktop made last that still exists, or null.
  DesktopDouble* Last();

 private:
  friend class DesktopDouble;
  class DesktopFactory : public FacilityFactory {
   public:
    explicit DesktopFactory(DesktopDoubleRegistration* owner) : owner_(owner) {}
    void* CreateFacility(const std::string& name) override;

   private:
    DesktopDoubleRegistration* owner_;
  };
  class ControllerFactory : public FacilityFactory {
   public:
    void* CreateFacility(const std::string& name) override;
  };

  DesktopFactory desktops_;
  ControllerFactory controllers_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::atomic<int> made_{0};
  std::atomic<int> live_{0};
  DesktopDouble* last_ = nullptr;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_DESKTOPDOUBLE_H_
