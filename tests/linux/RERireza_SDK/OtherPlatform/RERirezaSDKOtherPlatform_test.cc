// A program for another platform links that platform's registration unit in place of the
// stand-ins': the unmodified SDK front refers to that platform's pieces, and none of the stand-ins
// becomes part of the program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPlatformRegistration.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "tests/support/net/socket_test_util.h"

namespace re_rireza_sdk_other_platform_test {

const char kOwnDecoderName[] = "VIDEO_DECODER_OtherPlatform";

// The one piece of this platform: a decoder factory that registers itself, as the device's do.
class OwnDecoderFactory : public FacilityFactory {
 public:
  OwnDecoderFactory() {
    FacilityManager::GetFacilityManager()->RegisterFactory(kOwnDecoderName, this);
  }
  ~OwnDecoderFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kOwnDecoderName);
  }
  void* CreateFacility(const std::string&) override { return nullptr; }
};

OwnDecoderFactory g_OwnDecoder;
int g_registrations = 0;

}  // namespace re_rireza_sdk_other_platform_test

// This program's platform registration unit.
void RERirezaRegisterPlatform(void (*reference)(const void* object)) {
  ++re_rireza_sdk_other_platform_test::g_registrations;
  reference(&re_rireza_sdk_other_platform_test::g_OwnDecoder);
}

namespace re_rireza_sdk_other_platform_test {

TEST(RERirezaSDKOtherPlatform, InitRefersToThisPlatformsPiecesAndToNoStandIn) {
  sockettest::LogCapture log(talk_base::LS_SENSITIVE);
  EXPECT_TRUE(RERirezaSDK::Init());
  EXPECT_EQ(1, g_registrations);
  std::ostringstream address;
  address << "test" << static_cast<const void*>(&g_OwnDecoder);
  EXPECT_EQ(1, log.Count(address.str()));
  // The SDK front's own objects and this platform's one.
  EXPECT_EQ(49, log.Count("test0x"));

  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&g_OwnDecoder, registry->GetFacilityFactory(kOwnDecoderName));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VideoStreamer_Consumer"));
  for (const char* standIn :
       {"VIDEO_DECODER_Software_h264", "VideoFrameRender_Native", "Audio_Render_Rv1126"}) {
    EXPECT_EQ(nullptr, registry->GetFacilityFactory(standIn)) << standIn;
  }
}

}  // namespace re_rireza_sdk_other_platform_test
