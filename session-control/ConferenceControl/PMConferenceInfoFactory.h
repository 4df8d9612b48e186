// The facility "PM_Feature_ConferenceInfo" (category 3): the session feature that the player
// creates by name when it connects a conference.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFOFACTORY_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFOFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kPMFeatureConferenceInfoName[];  // "PM_Feature_ConferenceInfo"
enum { PM_CONFERENCEINFO_FEATURE_CATEGORY = 3 };

// The one instance registers the name under category 3 during static initialisation and
// unregisters both in its destructor.
class PMConferenceInfoFactory : public FacilityFactory {
 public:
  PMConferenceInfoFactory();
  ~PMConferenceInfoFactory() override;
  // Any thread; never blocks. A new PMConferenceInfo as a RERirezaFeature*, its name set to
  // "PM_Feature_ConferenceInfo" and its category to 3; null for any other name (the match is
  // exact). The caller owns it.
  void* CreateFacility(const std::string& name) override;

  static PMConferenceInfoFactory g_ConferenceInfoFactory;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFOFACTORY_H_
