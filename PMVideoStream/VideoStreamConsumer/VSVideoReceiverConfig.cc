#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"

const char kVSConfigCalStatistics[] = "PM_VS_Config_Cal_Statistics";
const char kVSCCurrentFPS[] = "PM_VSC_Current_FPS";
const char kVSCVideoChannelRecRetry[] = "PM_VSC_VideoChannelRecRetry";
const char kVSCVideoChannelRecTimeOut[] = "PM_VSC_VideoChannelRecTimeOut";
const char kVSCRecordVideo[] = "PM_VSC_Record_Video";

VSVideoReceiverConfig::VSVideoReceiverConfig() : m_Receiver(nullptr) {
  AddConfiguration(kVSConfigCalStatistics, PMObj(false));
  AddConfiguration(kVSCCurrentFPS, PMObj(0));
  AddConfiguration(kVSCVideoChannelRecRetry, PMObj(3));
  AddConfiguration(kVSCVideoChannelRecTimeOut, PMObj(0));
  AddConfiguration(kVSCRecordVideo, PMObj(false));
}

VSVideoReceiverConfig::~VSVideoReceiverConfig() {
  // OnConfigChanged is ours: no post may still run into it once this part is gone.
  for (const char* key : {kVSConfigCalStatistics, kVSCCurrentFPS, kVSCVideoChannelRecRetry,
                          kVSCVideoChannelRecTimeOut, kVSCRecordVideo})
    RemoveConfiguration(key);
}

void VSVideoReceiverConfig::OnConfigChanged(const std::string&, PMObj&) {}
