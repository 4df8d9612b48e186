/*
 * The constructor saves and clears the audio decoder setting. When a default view manager exists,
 * it also saves the manager's mode, switches it to -1 and installs this object as its controller.
 * The destructor undoes both.
 */
#include "tools/receiver/MediaJoiner.h"

#include <string>

#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "RERireza/PMDisplayViewManager.h"

namespace receiverpeer {

namespace {

// The new value travels to the consumer's configuration inside a dictionary under "VALUE".
void SetConsumerSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  VideoStreamConsumerExtendedConfiguration::g_VSCConfig.OnNotified(key, &payload);
}

}  // namespace

MediaJoiner::MediaJoiner() {
  audio_decoder_ =
      VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetConfig(kVSCAudioDecoderName);
  SetConsumerSetting(kVSCAudioDecoderName, PMObj(""));
  PMDisplayViewManager* manager = PMDisplayViewManager::GetDefaultDisplayViewManager();
  // Mode -1: the controller decides, and hands out the views itself.
  if (!manager)
    return;
  mode_ = manager->GetDisplayMode();
  if (manager->SetDisplayMode(-1) && manager->SetDisplayViewController(this))
    views_ = manager;
}

// The old mode is given back only if the same manager is still the default and accepts dropping
// this controller.
MediaJoiner::~MediaJoiner() {
  if (views_ && PMDisplayViewManager::GetDefaultDisplayViewManager() == views_ &&
      views_->SetDisplayViewController(nullptr))
    views_->SetDisplayMode(mode_);
  SetConsumerSetting(kVSCAudioDecoderName, audio_decoder_);
}

// Every request gets the same pointer, to window_.
bool MediaJoiner::AcquireDisplayView(int, void** out) {
  if (out)
    *out = &window_;
  return true;
}

}  // namespace receiverpeer
