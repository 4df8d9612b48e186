// A device program: the SDK front's start-up call, with the device's registration unit linked,
// makes the HDMI frame reader's factory (the one category-31 factory), the HDMI audio reader's
// factory, and the platform desktop's factory, configuration and display controller's factory
// (categories 19 and 18) part of the program, and none of the stand-ins for other platforms'
// pieces.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "tests/support/net/socket_test_util.h"

namespace rv1126_platform_registration_test {

std::string Line(const void* object) {
  std::ostringstream text;
  text << "test" << object;
  return text.str();
}

TEST(RV1126PlatformRegistration, InitRefersToTheHdmiReadersAndNoStandIn) {
  sockettest::LogCapture log(talk_base::LS_SENSITIVE);
  ASSERT_TRUE(RERirezaSDK::Init());
  EXPECT_EQ(1, log.Count(Line(&g_RV1126HDMIVFRFactory)));
  EXPECT_EQ(1, log.Count(Line(&g_RV1126HDMIVFRConfig)));
  EXPECT_EQ(1, log.Count(Line(&g_RV1126HDMIAudioReaderFactory)));
  EXPECT_EQ(1, log.Count(Line(&g_RV1126HDMIAudioReaderConfig)));
  EXPECT_EQ(1, log.Count(Line(&LinuxDesktopFactory::g_LinuxDesktopFactory)));
  EXPECT_EQ(1, log.Count(Line(&LinuxDesktopConfiguration::g_LinuxDesktopConfiguration)));
  EXPECT_EQ(1, log.Count(Line(&LinuxDisplayControllerFactory::g_LinuxDCFactory)));

  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&g_RV1126HDMIVFRFactory, registry->GetFacilityFactory("VideoFrame_Reader_RV1126HDMI"));
  EXPECT_EQ(&g_RV1126HDMIAudioReaderFactory, registry->GetFacilityFactory("Audio_Reader_Linux"));
  for (const char* standIn :
       {"VIDEO_DECODER_Software_h264", "VideoFrameRender_Native", "Audio_Render_Rv1126"}) {
    EXPECT_EQ(nullptr, registry->GetFacilityFactory(standIn)) << standIn;
  }

  // What a desktop feature does: category 19 makes the device's desktop, whose Init makes the
  // display controller by category 18.
  EXPECT_EQ(&LinuxDesktopFactory::g_LinuxDesktopFactory,
            registry->GetFacilityFactory("Desktop_Linux"));
  EXPECT_EQ(&LinuxDisplayControllerFactory::g_LinuxDCFactory,
            registry->GetFacilityFactory("Display_Controller_Linux"));
  std::unique_ptr<Desktop> desktop(static_cast<Desktop*>(registry->CreateFacility(19)));
  EXPECT_NE(nullptr, dynamic_cast<DesktopLinuxRV1126Tessaview*>(desktop.get()));
  std::unique_ptr<DisplayController> controller(
      static_cast<DisplayController*>(registry->CreateFacility(18)));
  EXPECT_NE(nullptr, dynamic_cast<LinuxDisplayController*>(controller.get()));

  // What the display controller does: the category's factory makes the one reader.
  std::unique_ptr<VideoFrameReader> reader(static_cast<VideoFrameReader*>(
      registry->CreateFacility(RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY)));
  ASSERT_NE(nullptr, reader);
  EXPECT_NE(nullptr, dynamic_cast<VideoFrameReaderRV1126HDMI*>(reader.get()));
  // And what the platform desktop does: the audio reader by name.
  std::unique_ptr<AudioReader> audio(
      static_cast<AudioReader*>(registry->CreateFacility("Audio_Reader_Linux")));
  ASSERT_NE(nullptr, audio);
  EXPECT_NE(nullptr, dynamic_cast<AudioReaderRV1126HDMI*>(audio.get()));
}

}  // namespace rv1126_platform_registration_test
