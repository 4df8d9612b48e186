// The base of the features' configuration objects: each holds its own defaults under key names
// the features share, and a notification of one name changes the value in every object that holds
// the key.
#ifndef PMFEATURE_PMFEATURECONFIGURATION_H_
#define PMFEATURE_PMFEATURECONFIGURATION_H_

#include <cstdint>

#include "common/PMConfigurable.h"

// The keys every media feature reads (each feature's configuration object holds its own default).
extern const char kPMFeatureRequirement[];     // "PM_Feature_Requirement"
extern const char kPMDesktopReconstruct[];     // "PM_Desktop_Reconstruct"
extern const char kPMDesktopSupportOptions[];  // "PM_Desktop_SupportOptions"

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

#endif  // PMFEATURE_PMFEATURECONFIGURATION_H_
