// The interface through which the features reach the machine they run on: the captured screen,
// the sound, the local display and speakers, the back channel of user input and a few platform
// facts. Features never name an implementation: they make one by facility category 19, a new
// object per creation, and own it.
#ifndef PMFEATURE_DESKTOP_H_
#define PMFEATURE_DESKTOP_H_

#include <string>

#include "base/sigslot.h"
#include "common/PMDictionary.h"

class AudioReader;
class AudioRender;
class DisplayController;
class PMCommandHandler;
class PMStreamHub;
class VideoFrameReader;
class VideoFrameRender;

enum { PM_DESKTOP_CATEGORY = 19 };

// Platform facts asked with GetPlatformInfo. The caller presets the output; a key the platform
// does not know leaves the preset.
extern const char kDesktopInfoResolution[];         // "Resolution": PMSRect of the source
extern const char kDesktopInfoPresetResolution[];   // "PresetResolution": PMSRect configured
extern const char kDesktopInfoAudioSourceCode[];    // "AudioSourceCode": int, preset 15
extern const char kDesktopInfoNeedMultipledOf16[];  // "NeedMultipledOf16": bool, preset false

// Made, used and destroyed on its feature's thread (or the main thread while a feature builds
// there). Readers, renders and the controller stay the desktop's; the hub is not owned.
class Desktop {
 public:
  // (this desktop, component state); 1007 means the desktop has gone away. Emitted on whichever
  // thread notices.
  sigslot::signal2<void*, int> SignalComponentStatus;

  Desktop();
  virtual ~Desktop();

  // True.
  virtual bool Init();
  // Calls Init(). An implementation sets up its HID back channel here: send mode on the showing
  // side (|hidSend| true), receive mode on the capturing side.
  virtual bool Init(bool hidSend);
  // True.
  virtual bool Start();
  virtual bool Stop();
  // False: the base has no HID processing to pause.
  virtual bool SuspendHIDProcess();
  virtual bool ResumeHIDProcess();
  // Keeps |hub|; an implementation also hands its HID processor the hub's HID stream.
  virtual void AddStreamHub(PMStreamHub* hub);
  virtual PMStreamHub* GetStreamHub();
  // The display controller's reader and render; null without a controller.
  virtual VideoFrameReader* GetVideoFrameReader();
  virtual VideoFrameReader* GetVideoFrameReaderWithType(int type);
  virtual VideoFrameRender* GetVideoFrameRender();
  // Null in the base.
  virtual AudioRender* GetAudioRender();
  virtual AudioReader* GetAudioReader();
  virtual DisplayController* GetDisplayController();
  // Writes the fact named |key| to |out| (whose type the key fixes); |flag| is the caller's host
  // role where it has one. Unknown keys write nothing.
  virtual void GetPlatformInfo(std::string key, void* out, bool flag) = 0;
  // 0, nothing, false, 0 and 0: this platform has no such facts.
  virtual int CheckUpperBoundRes();
  virtual void EnableRestoreResolution(bool enable);
  virtual bool GetAutoAdjust();
  virtual int GetRTD1185ResWidth();
  virtual int GetRTD1185ResHeight();
  // A command no feature or streamer answered: -1, not handled.
  virtual int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler);

 protected:
  DisplayController* m_pDisplayController;  // null in the base; an implementation sets it
  PMStreamHub* m_pStreamHub;                // not owned
};

#endif  // PMFEATURE_DESKTOP_H_
