// The settings each session controller writes for presentation and video mode: the values in
// which the conference service and the multi-mode controller differ (their per-controller
// tables), and the frame rate of presentation mode, which both take from the feature boards'
// configuration.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RERireza/PMFeatureBulletinBoardConfiguration.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/MultiModeController/PBCMultiMode.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_session_controller_mode_sheets_test {

// What one mode leaves on the sheet; "<none>" for a key that is not there.
struct Sheet {
  std::string transmitter;
  int fps;
  bool silence;
  int stream_mode;
  int pace_mode;
};

Sheet Read(PMPropertySheet* sheet) {
  Sheet read;
  PMObj value;
  read.transmitter =
      sheet->GetProperty("PM_VSP_VSMainTransmitter_Name", value) && value.GetType() == OT_STR
          ? value.GetStr()
          : "<none>";
  read.fps = sheet->GetProperty("PM_Feature_Video_FPS", value) ? static_cast<int>(value) : -1;
  read.silence = sheet->GetProperty("PM_VS_AudioReader_Option_SilencePacket", value) &&
                 static_cast<bool>(value);
  read.stream_mode =
      sheet->GetProperty("PM_VS_Config_Stream_Mode", value) ? static_cast<int>(value) : -1;
  read.pace_mode =
      sheet->GetProperty("PM_VS_PaceControl_Mode", value) ? static_cast<int>(value) : -1;
  return read;
}

// Sets the frame rate of the feature boards' configuration alone (no other configuration object
// hears it), and puts the default back when it goes.
class FeatureBoardRate {
 public:
  explicit FeatureBoardRate(int fps) { Set(fps); }
  ~FeatureBoardRate() { Set(999); }

 private:
  static void Set(int fps) {
    PMDictionary payload;
    payload["VALUE"] = PMObj(fps);
    PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig.OnNotified(
        "PM_Feature_Video_FPS", &payload);
  }
};

struct Expected {
  Sheet presentation;
  Sheet video;
};

template <class Controller>
void CheckSheets(const Expected& expected) {
  Controller controller;
  featuretest::RecordingFeature* feature = new featuretest::RecordingFeature();
  feature->concurrent = true;
  RERirezaBulletinBoard board;
  ASSERT_TRUE(controller.Init(nullptr, feature, 0x1, &board, false));
  PMPropertySheet* sheet = controller.GetBulletinBoard()->PropertySheet;
  ASSERT_NE(nullptr, sheet);
  FeatureBoardRate rate(25);
  const struct {
    const char* mode;
    void (Controller::*post)();
    const Sheet& sheet;
  } kModes[] = {{"video", &Controller::PostVideoModeConfig, expected.video},
                {"presentation", &Controller::PostPresentationModeConfig, expected.presentation}};
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.mode);
    (controller.*mode.post)();
    const Sheet read = Read(sheet);
    EXPECT_EQ(mode.sheet.transmitter, read.transmitter);
    EXPECT_EQ(mode.sheet.fps, read.fps);
    EXPECT_EQ(mode.sheet.silence, read.silence);
    EXPECT_EQ(mode.sheet.stream_mode, read.stream_mode);
    EXPECT_EQ(mode.sheet.pace_mode, read.pace_mode);
  }
}

// Presentation: the conference service removes the main transmitter and keeps the silence
// packets; the multi-mode controller names "Default" and drops them. Video: each names its own
// adapter. Both write the feature boards' rate in presentation mode and 35 in video mode.
TEST(PBCSessionControllerModeSheets, EachControllerWritesItsOwnValues) {
  {
    SCOPED_TRACE("conference service");
    CheckSheets<PBCConferenceService>(
        {{"<none>", 25, true, 0, 0}, {"CS_VS_Transmitter_VR_Adapter", 35, true, 1, 2}});
  }
  {
    SCOPED_TRACE("multi-mode controller");
    CheckSheets<PBCMultiMode>(
        {{"Default", 25, false, 0, 0}, {"VS_Transmitter_VR_Adapter", 35, true, 1, 2}});
  }
}

}  // namespace pbc_session_controller_mode_sheets_test
