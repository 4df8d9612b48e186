// The handle through which the session model refers to a requested or running feature: its id
// and six notifications around the feature's start and stop. The session model calls the hooks
// on the thread that drives the session (the application thread).
//
// Ownership: whoever makes a handle owns it (the application controller its mirror handle); the
// handles that TVXServer makes for itself are the server's and released by it.
#ifndef LINUX_TESSAVIEWMODEL_TVXFEATURE_H_
#define LINUX_TESSAVIEWMODEL_TVXFEATURE_H_

#include <string>

class TVXServer;

class TVXFeature {
 public:
  enum FeatureID {
    FeatureID_None = 0,
    FeatureID_ScreenMirror = 1,  // "PM_Feature_Desktop"
    FeatureID_Camera = 2,        // "PM_Feature_Cam"
  };

  // Any thread. Keeps |id| and the process-wide session model as owner (building it when none
  // exists yet, see TVXServer::GetDefaultTVXServer).
  explicit TVXFeature(FeatureID id);

  // The session model's thread. Each does nothing here.
  virtual void OnFeatureStart();
  virtual void OnFeatureDidStart();
  virtual void OnFeatureRestart();
  virtual void OnFeatureDidRestart();
  virtual void OnFeatureStop();
  virtual void OnFeatureDidStop();

  // The number sent as "FeatureID" to the receiver: 1 and 2 as they are, anything else 0.
  static int TranslateFeatureID(FeatureID id);
  // A facility name as a feature id; exact, case-sensitive.
  static FeatureID TranslateFeatureName(std::string name);

  FeatureID m_FeatureID;
  TVXServer* m_pServer;  // not owned; the session model that adopted the handle

 protected:
  // Handles are not deleted through this base (the hooks are its only interface).
  ~TVXFeature() {}
};

#endif  // LINUX_TESSAVIEWMODEL_TVXFEATURE_H_
