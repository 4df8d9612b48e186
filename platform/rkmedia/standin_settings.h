// What the tests chose for the stand-in's next pipeline: back end, HDMI source, replay files and
// audio format. Read when a channel is made.
#ifndef PLATFORM_RKMEDIA_STANDIN_SETTINGS_H_
#define PLATFORM_RKMEDIA_STANDIN_SETTINGS_H_

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/rkmedia/rkmedia_test_seam.h"

namespace rkmedia_standin {

struct SourceSettings {
  rkmedia_test::Backend backend = rkmedia_test::Backend::kReplay;
  int width = 1920;
  int height = 1080;
  double fps = 60.0;
  bool unitDigests = true;
  // The encode back end's libx265 uses its thread pool (else one thread).
  bool x265ThreadPool = false;
  rkmedia_test::AudioFormat audioFormat = rkmedia_test::AudioFormat::kPcmTone;
  // Replay back end: the Annex B file for each (width, height), and the ADTS file of the audio.
  std::map<std::pair<int, int>, std::string> replayFiles;
  std::string aacReplayFile;
};

// Any thread. The defaults: encode where it is built, else replay.
SourceSettings DefaultSettings();
// Any thread. A copy of the current settings.
SourceSettings CurrentSettings();
// Any thread. Applies |change| to the settings under their lock.
void UpdateSettings(const std::function<void(SourceSettings&)>& change);

// True when this build has libavcodec.
bool EncodeBuilt();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_STANDIN_SETTINGS_H_
