// The conference service's factory and configuration: the names it serves, the per-thread current
// service, the four settings and the preview-service choice they drive.
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/DesktopPreviewService.h"
#include "session-control/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_factory_test {

// Wraps the value under "VALUE" in a payload and posts it as a notification named by the key. The
// payload lives only for the duration of the call.
void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The factory answers to two names, but it creates a facility only from "PBC_ConferenceService"
// matched exactly. A change of case, a trailing space, a prefix and the empty name are all
// refused.
TEST(PBCConferenceServiceFactory, CreatesTheServiceByItsExactNameOnly) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&PBCConferenceServiceFactory::g_Factory,
            registry->GetFacilityFactory("PBC_ConferenceService"));
  EXPECT_EQ(&PBCConferenceServiceFactory::g_Factory,
            registry->GetFacilityFactory("CS_VS_Transmitter_VR_Adapter"));

  void* made = registry->CreateFacility("PBC_ConferenceService");
  ASSERT_NE(nullptr, made);
  // The unique_ptr takes ownership, so the created object is deleted when the test ends. The
  // dynamic_cast then checks that the object is really the conference service.
  std::unique_ptr<PMPlaybackController> controller(static_cast<PMPlaybackController*>(made));
  EXPECT_NE(nullptr, dynamic_cast<PBCConferenceService*>(controller.get()));

  const struct {
    const char* name;
  } kRefused[] = {
      {"CS_VS_Transmitter_VR_Adapter"},  // this thread has no current service to bind it to
      {"pbc_conferenceservice"},        {"PBC_ConferenceService "}, {"PBC_Conference"}, {""},
  };
  for (const auto& row : kRefused) {
    // Labels any failure with the name that was tried.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(nullptr, PBCConferenceServiceFactory::g_Factory.CreateFacility(row.name));
  }
}

TEST(PBCConferenceServiceFactory, TheCurrentServiceIsPerThread) {
  PBCConferenceServiceFactory& factory = PBCConferenceServiceFactory::g_Factory;
  PBCConferenceService service;
  // The current service starts out null on this thread, so the test must clear it again before it
  // ends.
  EXPECT_EQ(nullptr, factory.GetCurrentPBC());
  factory.SetCurrentPBC(&service);
  EXPECT_EQ(&service, factory.GetCurrentPBC());

  // Seeded non-null, so the null seen after the join shows that the other thread read its own
  // unset value.
  PBCConferenceService* seen_elsewhere = &service;
  PBCConferenceService* set_elsewhere = nullptr;
  std::thread other([&] {
    seen_elsewhere = factory.GetCurrentPBC();
    // Any non-null pointer distinct from &service will do here, because the thread only compares
    // it with the value it reads back.
    PBCConferenceService* mine = reinterpret_cast<PBCConferenceService*>(&seen_elsewhere);
    factory.SetCurrentPBC(mine);
    set_elsewhere = factory.GetCurrentPBC() == mine ? mine : nullptr;
  });
  // Joining first makes the lambda's writes through its captured references visible before they
  // are checked.
  other.join();
  EXPECT_EQ(nullptr, seen_elsewhere);
  EXPECT_NE(nullptr, set_elsewhere);
  // The other thread's setting did not reach this one.
  EXPECT_EQ(&service, factory.GetCurrentPBC());
  // Clearing restores the null starting state for later tests on this thread.
  factory.SetCurrentPBC(nullptr);
  EXPECT_EQ(nullptr, factory.GetCurrentPBC());
}

TEST(PBCConferenceServiceConfiguration, TheKeysWithTheirDefaultsFollowTheirNotifications) {
  PBCConferenceServiceConfiguration& config = PBCConferenceServiceConfiguration::g_Config;
  const PMDictionary all = config.GetConfigurations();
  // The four of the service, the conference host's three passwords and the bound of the waits
  // for a peer's return.
  EXPECT_EQ(8u, all.size());
  EXPECT_EQ(20000, static_cast<int>(config.GetConfig("PM_PBC_PeerReturn_TimeOut")));
  EXPECT_STREQ("", config.GetConfig("VS_Transmitter_VR_Adapter_Output_FileName").GetStr());
  EXPECT_EQ(999, static_cast<int>(config.GetConfig("PM_Feature_Video_FPS")));
  EXPECT_STREQ("Default", config.GetConfig("PM_DesktopPreviewService_Name").GetStr());
  EXPECT_STREQ("Default", config.GetConfig("PM_VSP_Software_Encoder").GetStr());
  EXPECT_EQ("qorbenvy5807", config.GetRolePassword());
  EXPECT_EQ("Tervanoly", config.GetFallbackPassword());
  EXPECT_EQ("quilbrex", config.GetResetPassword());

  // A posted notification replaces the key's value. The second post restores "Default" so that
  // later tests see the default.
  PostSetting("PM_VSP_Software_Encoder", PMObj("x264"));
  EXPECT_STREQ("x264", config.GetConfig("PM_VSP_Software_Encoder").GetStr());
  PostSetting("PM_VSP_Software_Encoder", PMObj("Default"));
}

// Reads the preview service the configuration step chose.
struct PreviewProbe : PBCConferenceService {
  // Null when the configuration step made no preview service.
  DesktopPreviewServiceCommon* preview() { return m_pPreviewService; }
};

// An empty name logs "none" and makes nothing. "Default" logs "default" and makes a
// DesktopPreviewService. Any other name logs "android" and makes one only when that name has a
// registered factory, as "Desktop_Preview_Service" has and "PreviewOfAnother" has not.
TEST(PBCConferenceServiceConfiguration, ThePreviewServiceNameChoosesTheLogLine) {
  const struct {
    const char* value;
    const char* line;
    bool made;
  } kRows[] = {
      {"", "PBCConferenceService::ConfigDesktopPreviewService-none", false},
      {"Default", "PBCConferenceService::ConfigDesktopPreviewService-default", true},
      {"PreviewOfAnother", "PBCConferenceService::ConfigDesktopPreviewService-android", false},
      {"Desktop_Preview_Service", "PBCConferenceService::ConfigDesktopPreviewService-android",
       true},
  };
  // Only these texts are copied into the call log, so a single expected entry shows which branch
  // ran.
  const std::vector<std::string> texts = {
      "PBCConferenceService::ConfigDesktopPreviewService-none",
      "PBCConferenceService::ConfigDesktopPreviewService-default",
      "PBCConferenceService::ConfigDesktopPreviewService-android"};
  // Named here as the SDK's Init names it, so that a static build keeps the factory.
  ASSERT_EQ(&DesktopPreviewServiceFactory::g_DesktopPreviewService,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("Desktop_Preview_Service"));
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.value);
    pmtest::CallLog log;
    // Posted before the service is constructed, so the configuration step reads this row's value.
    PostSetting("PM_DesktopPreviewService_Name", PMObj(row.value));
    {
      // The inner scope ends the capture and destroys the service before the log is taken.
      featuretest::LogLinesToCallLog lines(&log, texts);
      PreviewProbe service;
      service.ConfigDesktopPreviewService();
      EXPECT_EQ(row.made, service.preview() != nullptr);
      if (row.made) {
        EXPECT_NE(nullptr, dynamic_cast<DesktopPreviewService*>(service.preview()));
      }
    }
    // Each captured line carries the "log:" prefix, and exactly one line is expected per row.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{std::string("log:") + row.line}));
  }
  // Puts the default back for later tests.
  PostSetting("PM_DesktopPreviewService_Name", PMObj("Default"));
}

}  // namespace pbc_conference_service_factory_test
