// A camera platform object for tests, registered under category 21 as "Camera_Double" for the
// life of a CameraDoubleRegistration. Its video frame reader is the one category 31 makes (the
// capture doubles, when registered) and its audio reader "Audio_Reader_Linux", both made on first
// use and owned by the camera; its renders are tokens the registration keeps per camera, so that
// tests can tell (and name beforehand) whose renders a streamer was given. What each camera is
// asked is written to a call log.
#ifndef TESTS_SUPPORT_MEDIA_CAMERADOUBLE_H_
#define TESTS_SUPPORT_MEDIA_CAMERADOUBLE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMCam/Camera.h"
#include "common/FacilityManager.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"

namespace pmtest {

// What the cameras made while the registration lives answer. Set before they are made.
struct CameraFacts {
  float width = 1280;  // "Resolution"
  float height = 720;
  bool initResult = true;   // Init() and Init(bool)
  bool renders = true;      // a video and an audio render
  bool audioReader = true;  // "Audio_Reader_Linux" asked for at all
};

class CameraDoubleRegistration;

// Made by the registration's factory; used on the test's threads.
class CameraDouble : public Camera {
 public:
  explicit CameraDouble(CameraDoubleRegistration* owner);
  ~CameraDouble() override;

  bool Init() override;
  bool Init(bool sendMode) override;
  bool Start() override;
  bool Stop() override;
  void AddStreamHub(PMStreamHub* hub) override;
  VideoFrameReader* GetVideoFrameReader() override;
  VideoFrameRender* GetVideoFrameRender() override;
  AudioRender* GetAudioRender() override;
  AudioReader* GetAudioReader() override;
  void GetPlatformInfo(std::string key, void* out) override;

  // The camera goes away: its status signal reports 1007 on the calling thread.
  void Leave() { SignalComponentStatus(this, 1007); }
  int id() const { return id_; }

 private:
  void Log(const std::string& call);

  CameraDoubleRegistration* owner_;
  int id_;
  std::unique_ptr<VideoFrameReader> video_;
  std::unique_ptr<AudioReader> audio_;
  bool audio_asked_ = false;
};

// Made and destroyed on the test's main thread while no feature holds a camera.
class CameraDoubleRegistration : public FacilityFactory {
 public:
  explicit CameraDoubleRegistration(const CameraFacts& facts = CameraFacts());
  ~CameraDoubleRegistration() override;
  void* CreateFacility(const std::string& name) override;

  CameraFacts facts;
  // "camera<n>.<call>" for every call a camera records, n counting the cameras made from 1.
  std::vector<std::string> Calls();
  void Add(const std::string& call);
  int Made() const { return made_; }
  int Live() const { return live_; }
  // The camera made last that still exists, or null.
  CameraDouble* Last();
  // The renders camera |id| (counted from 1) hands out; cameras past the sixteenth share one pair.
  VideoFrameRender* VideoRenderOf(int id);
  AudioRender* AudioRenderOf(int id);

 private:
  friend class CameraDouble;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::atomic<int> made_{0};
  std::atomic<int> live_{0};
  CameraDouble* last_ = nullptr;
  // Each camera's renders: the platform's stand-ins, by camera id.
  enum { kRenderSlots = 17 };
  native_render::NativeFrameRender videoRenders_[kRenderSlots];
  native_render::NativeAudioOutput audioRenders_[kRenderSlots];
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_CAMERADOUBLE_H_
