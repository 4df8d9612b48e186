// The one setting that a new feature board's defaults depend on: "PM_Feature_Video_FPS", the
// video frame rate, 999 (an int) meaning "not configured".
#ifndef RERIREZA_PMFEATUREBULLETINBOARDCONFIGURATION_H_
#define RERIREZA_PMFEATUREBULLETINBOARDCONFIGURATION_H_

#include "common/PMConfigurable.h"

// Posting {"VALUE": n} under "PM_Feature_Video_FPS" (on any thread) changes the frame rate of the
// boards constructed afterwards; boards that exist keep theirs.
class PMFeatureBulletinBoardConfiguration : public PMConfigurable {
 public:
  // Registers the key with its default 999.
  PMFeatureBulletinBoardConfiguration();

  // Any thread; never blocks beyond the object's lock. True with the configured frame rate in
  // |*fps|; false when none is configured (the value is 999, or not a number).
  bool GetVideoFPS(int* fps);

  // Built during static initialisation, so that a post made before any board exists is kept;
  // destroyed at exit, which withdraws the key.
  static PMFeatureBulletinBoardConfiguration g_FeatureBulletinBoardConfigurationConfig;
};

#endif  // RERIREZA_PMFEATUREBULLETINBOARDCONFIGURATION_H_
