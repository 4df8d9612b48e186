// How a playback controller consults the application: whether a feature may start, and what
// happens to features, controllers and negotiated requirements. The application implements it
// and hands it to the controller with SetGUIDelegate; the controller does not own it.
#ifndef RERIREZA_PMPBCGUIDELEGATE_H_
#define RERIREZA_PMPBCGUIDELEGATE_H_

#include <string>

#include "common/PMDictionary.h"

// Called on the controller's thread, or on the thread that authenticates for the requirement
// report; an implementation should answer promptly. Never deleted through this interface.
class PMPBCGUIDelegate {
 public:
  // Asked when a controller is initialised; false keeps the session from being set up.
  virtual bool CanFeatureStart(std::string featureName) = 0;
  // Asked by derived controllers before they start |feature|.
  virtual void BeforeFeatureStart(std::string featureName, void* feature) = 0;
  // A feature's state (1004 with an empty |info| once it has ended and is being released).
  virtual void OnFeatureStatusChanged(std::string featureName,
                                      void* feature,
                                      int status,
                                      PMDictionary& info) = 0;
  // A controller's state, as derived controllers report it.
  virtual void OnPBCStatusChanged(void* controller, int status, PMDictionary& info) = 0;
  // The negotiated requirement differs from the feature's own. Does nothing by default.
  virtual void OnFeatureRequirementChanged(std::string featureName,
                                           unsigned int before,
                                           unsigned int after) {
    (void)featureName;
    (void)before;
    (void)after;
  }

 protected:
  ~PMPBCGUIDelegate() {}
};

#endif  // RERIREZA_PMPBCGUIDELEGATE_H_
