// The base of the features' configuration objects: each holds its own defaults under key names
// the features share, and a notification of one name changes the value in every object that holds
// the key.
#ifndef PMDESKTOP_PMFEATURECONFIGURATION_H_
#define PMDESKTOP_PMFEATURECONFIGURATION_H_

#include <cstdint>

#include "common/PMConfigurable.h"

class PMFeatureConfiguration : public PMConfigurable {
 public:
  // Any thread. The key's value as an unsigned number or a flag; 0 or false when it is not a
  // number or flag.
  uint32_t GetUInt(const char* key);
  bool GetFlag(const char* key);
};

// The keys of the shared-capture features (desktop original and copy), each holding its own
// defaults: "PM_Feature_Requirement" u32 0, "PM_Desktop_Reconstruct" true and
// "PM_Desktop_SupportOptions" |supportOptions|. The keys are removed again when the object goes.
class PMSharedCaptureConfiguration : public PMFeatureConfiguration {
 public:
  explicit PMSharedCaptureConfiguration(uint32_t supportOptions);
  ~PMSharedCaptureConfiguration() override;
};

#endif  // PMDESKTOP_PMFEATURECONFIGURATION_H_
