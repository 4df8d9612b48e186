/*
 * Gives each feature handle its id and the process-wide session model, lifecycle hooks that do
 * nothing by default, and the mapping of ids to wire numbers and facility names.
 */
#include "linux/TessaviewModel/TVXFeature.h"

#include "linux/TessaviewModel/TVXServer.h"

TVXFeature::TVXFeature(FeatureID id)
    : m_FeatureID(id), m_pServer(TVXServer::GetDefaultTVXServer()) {}

// These are empty defaults, so a handle that overrides none of them, such as a joiner's own, takes
// every notification without effect.
void TVXFeature::OnFeatureStart() {}
void TVXFeature::OnFeatureDidStart() {}
void TVXFeature::OnFeatureRestart() {}
void TVXFeature::OnFeatureDidRestart() {}
void TVXFeature::OnFeatureStop() {}
void TVXFeature::OnFeatureDidStop() {}

int TVXFeature::TranslateFeatureID(FeatureID id) {
  switch (id) {
    case FeatureID_ScreenMirror:
      return 1;
    case FeatureID_Camera:
      return 2;
    default:
      return 0;
  }
}

TVXFeature::FeatureID TVXFeature::TranslateFeatureName(std::string name) {
  if (name == "PM_Feature_Desktop")
    return FeatureID_ScreenMirror;
  if (name == "PM_Feature_Cam")
    return FeatureID_Camera;
  return FeatureID_None;
}
