// What the camera features' tests share: a feature made by its facility name with a player board
// whose sheet the test reads, and its status reports recorded.
#ifndef TESTS_PMCAM_CAMFEATURESUPPORT_H_
#define TESTS_PMCAM_CAMFEATURESUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "PMCam/PMCamFactory.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"

namespace camtest {

// |Feature| is PMCam or PMPushCam; made through the factory as a controller makes it.
template <class Feature>
struct CamWithBoard {
  explicit CamWithBoard(const char* name)
      : feature(static_cast<Feature*>(
            static_cast<RERirezaFeature*>(PMCamFactory::g_CamFactory.CreateFacility(name)))) {
    board.PropertySheet = new PMPropertySheet();
    feature->SetBulletinBoard(&board);
    feature->SignalStatusChanged.connect(&status, &desktoptest::StatusRecorder::OnStatus);
  }
  PMPropertySheet* sheet() { return board.PropertySheet; }
  std::vector<int> States() { return status.States(); }

  RERirezaBulletinBoard board;
  desktoptest::StatusRecorder status;
  std::unique_ptr<Feature> feature;
};

}  // namespace camtest

#endif  // TESTS_PMCAM_CAMFEATURESUPPORT_H_
