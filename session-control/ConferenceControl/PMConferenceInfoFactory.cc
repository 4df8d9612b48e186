/*
 * Registers the conference info feature under its name and category 3 through a static instance
 * built at start-up, and creates a new feature when asked for that exact name.
 */
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"

#include "session-control/ConferenceControl/PMConferenceInfo.h"

const char kPMFeatureConferenceInfoName[] = "PM_Feature_ConferenceInfo";

PMConferenceInfoFactory PMConferenceInfoFactory::g_ConferenceInfoFactory;

PMConferenceInfoFactory::PMConferenceInfoFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_CONFERENCEINFO_FEATURE_CATEGORY,
                                                         kPMFeatureConferenceInfoName, this);
}

PMConferenceInfoFactory::~PMConferenceInfoFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_CONFERENCEINFO_FEATURE_CATEGORY,
                                                           kPMFeatureConferenceInfoName);
}

void* PMConferenceInfoFactory::CreateFacility(const std::string& name) {
  // Any name other than the exact registered one gets null, with nothing allocated.
  if (name != kPMFeatureConferenceInfoName)
    return nullptr;
  RERirezaFeature* feature = new PMConferenceInfo();
  // The new feature carries the same name and category it was registered under; the caller owns
  // it.
  feature->Name = name;
  feature->Category = PM_CONFERENCEINFO_FEATURE_CATEGORY;
  return feature;
}
