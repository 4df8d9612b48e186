/*
 * Defines the five receiver key names and the configuration object that holds them. Construction
 * adds each key with its default through AddKeys, destruction removes the same five through
 * RemoveKeys, and a change notice is accepted and ignored. Any other configurable object can carry
 * the same keys by calling the two static helpers.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"

const char kVSConfigCalStatistics[] = "PM_VS_Config_Cal_Statistics";
const char kVSCCurrentFPS[] = "PM_VSC_Current_FPS";
const char kVSCVideoChannelRecRetry[] = "PM_VSC_VideoChannelRecRetry";
const char kVSCVideoChannelRecTimeOut[] = "PM_VSC_VideoChannelRecTimeOut";
const char kVSCRecordVideo[] = "PM_VSC_Record_Video";

VSVideoReceiverConfig::VSVideoReceiverConfig() : m_Receiver(nullptr) {
  AddKeys(this);
}

VSVideoReceiverConfig::~VSVideoReceiverConfig() {
  // OnConfigChanged is ours: no post may still run into it once this part is gone.
  RemoveKeys(this);
}

void VSVideoReceiverConfig::AddKeys(PMConfigurable* config) {
  config->AddConfiguration(kVSConfigCalStatistics, PMObj(false));
  config->AddConfiguration(kVSCCurrentFPS, PMObj(0));
  config->AddConfiguration(kVSCVideoChannelRecRetry, PMObj(3));
  config->AddConfiguration(kVSCVideoChannelRecTimeOut, PMObj(0));
  config->AddConfiguration(kVSCRecordVideo, PMObj(false));
}

void VSVideoReceiverConfig::RemoveKeys(PMConfigurable* config) {
  // This list must match AddKeys, or a key added there would outlive the object.
  for (const char* key : {kVSConfigCalStatistics, kVSCCurrentFPS, kVSCVideoChannelRecRetry,
                          kVSCVideoChannelRecTimeOut, kVSCRecordVideo})
    config->RemoveConfiguration(key);
}

void VSVideoReceiverConfig::OnConfigChanged(const std::string&, PMObj&) {}
