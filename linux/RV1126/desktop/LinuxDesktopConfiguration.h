// The platform desktop's settings, each changed at run time by posting a notification of the same
// name with {"VALUE": v}.
#ifndef LINUX_RV1126_DESKTOP_LINUXDESKTOPCONFIGURATION_H_
#define LINUX_RV1126_DESKTOP_LINUXDESKTOPCONFIGURATION_H_

#include <string>

#include "common/PMConfigurable.h"

// Keys and defaults.
extern const char kDesktopConfigImageWidth[];       // "PM_DESKTOP_CONFIG_ImageWidth", int 1920
extern const char kDesktopConfigImageHeight[];      // "PM_DESKTOP_CONFIG_ImageHeight", int 1080
extern const char kDesktopConfigFrameRenderName[];  // "PM_DESKTOP_CONFIG_FrameRenderName",
                                                    // "Default"
extern const char kDesktopConfigAudioRenderName[];  // "PM_DESKTOP_CONFIG_AudioRenderName",
                                                    // "Default"
extern const char kDesktopConfigAudioSourceCode[];  // "PM_DESKTOP_CONFIG_AudioSourceCode", int 15

// One static instance, built with the desktop's factory at program start (see
// LinuxDesktopFactory.cc) and destroyed at exit, when the base removes the keys.
class LinuxDesktopConfiguration : public PMConfigurable {
 public:
  LinuxDesktopConfiguration();

  // Any thread; blocks only on the object's lock. The value of |key| as an int (a text is read
  // as a number), or |fallback| when the value is of no such kind: a post without a usable
  // "VALUE" must not make a reader throw.
  int IntConfig(const std::string& key, int fallback);
  // As above: the value when it is a text, else the empty text.
  std::string TextConfig(const std::string& key);

  static LinuxDesktopConfiguration g_LinuxDesktopConfiguration;
};

#endif  // LINUX_RV1126_DESKTOP_LINUXDESKTOPCONFIGURATION_H_
