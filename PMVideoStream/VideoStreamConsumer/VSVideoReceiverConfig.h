// The video receivers' configuration keys, each settable by a notification of the same name.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERCONFIG_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERCONFIG_H_

#include <atomic>
#include <string>

#include "common/PMConfigurable.h"

class VSVideoReceiver;

extern const char kVSConfigCalStatistics[];      // "PM_VS_Config_Cal_Statistics", bool, false
extern const char kVSCCurrentFPS[];              // "PM_VSC_Current_FPS", int, 0
extern const char kVSCVideoChannelRecRetry[];    // "PM_VSC_VideoChannelRecRetry", int, 3
extern const char kVSCVideoChannelRecTimeOut[];  // "PM_VSC_VideoChannelRecTimeOut", int, 0
extern const char kVSCRecordVideo[];             // "PM_VSC_Record_Video", bool, false

// The receivers read the values when a run loop starts, so a change has no immediate effect.
class VSVideoReceiverConfig : public PMConfigurable {
 public:
  // The one instance, built during static initialisation of the receiver unit.
  static VSVideoReceiverConfig g_VideoReceiverConfig;

  VSVideoReceiverConfig();
  ~VSVideoReceiverConfig() override;

  // Nothing.
  void OnConfigChanged(const std::string& key, PMObj& value) override;

  // The five keys with their defaults, added to and removed from |config|: every video
  // receiver's configuration object holds the same ones.
  static void AddKeys(PMConfigurable* config);
  static void RemoveKeys(PMConfigurable* config);
  // Any thread. Keeps the receiver most recently initialised (not owned; nothing reads it).
  void SetVideoReceiver(VSVideoReceiver* receiver) { m_Receiver = receiver; }

 private:
  std::atomic<VSVideoReceiver*> m_Receiver;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERCONFIG_H_
