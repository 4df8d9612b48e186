// The camera platform object: the camera features' counterpart of the platform desktop. It gives
// the readers of a camera's picture and sound to the side that sends and the renders of the
// picture and sound received to the side that shows. Features make one by facility category 21,
// a new object per creation, and own it. This program registers no implementation: creating one
// yields null, and the camera features fail their set-up.
#ifndef PMCAM_CAMERA_H_
#define PMCAM_CAMERA_H_

#include <string>

#include "base/sigslot.h"

class AudioReader;
class AudioRender;
class PMStreamHub;
class VideoFrameReader;
class VideoFrameRender;

enum { PM_CAMERA_CATEGORY = 21 };

// Made, used and destroyed on its feature's thread (or the main thread while a feature builds
// there). Readers and renders stay the camera's; the hub is not owned.
class Camera {
 public:
  // (this camera, component state); 1007 means the camera has gone away. Emitted on whichever
  // thread notices.
  sigslot::signal2<void*, int> SignalComponentStatus;

  virtual ~Camera() {}

  // Prepares the camera for the side that sends (push camera): capture.
  virtual bool Init() = 0;
  // |sendMode| false prepares capture, true prepares rendering.
  virtual bool Init(bool sendMode) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  // Keeps |hub| (not owned) for the streams the camera itself uses.
  virtual void AddStreamHub(PMStreamHub* hub) = 0;
  // Null when the camera has no such reader or render.
  virtual VideoFrameReader* GetVideoFrameReader() = 0;
  virtual VideoFrameRender* GetVideoFrameRender() = 0;
  virtual AudioRender* GetAudioRender() = 0;
  virtual AudioReader* GetAudioReader() = 0;
  // Writes the fact named |key| to |out|, whose type the key fixes; unknown keys write nothing.
  // "Resolution": a PMSRect with the camera's picture size.
  virtual void GetPlatformInfo(std::string key, void* out) = 0;
};

#endif  // PMCAM_CAMERA_H_
