// The SDK's start-up call puts the self-registering objects into the program: a test program
// that refers to nothing but RERirezaSDK::Init, and links the stand-ins' registration unit,
// finds their registrations, the platform's pieces among them, and the system facade logs in to
// the real LAN domain through them.
#include "linux/RERireza_SDK/RERirezaSDK.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "RERireza/PMSystem.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "tests/support/net/socket_test_util.h"

namespace re_rireza_sdk_test {

// Init alone must bring in the SDK front's factories, the platform's pieces and both exchange
// managers. The capture starts at LS_SENSITIVE, below its LS_VERBOSE default, so the "test0x"
// count below sees lines logged at that level.
TEST(RERirezaSDK, InitMakesTheRegistrationsPartOfTheProgram) {
  sockettest::LogCapture log(talk_base::LS_SENSITIVE);
  // The facade test in this program also calls Init, so the call must succeed again within the
  // same process.
  EXPECT_TRUE(RERirezaSDK::Init());
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_NE(nullptr, registry->GetFacilityFactory("LiveDomain_Lan"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_SYSUtils_Tick_Posix"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VideoStreamer_Producer"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_Reader_Passive"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_ReaderGeneric"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Video_Reader_Generic"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_VIDEO_VideoReceiver"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_Desktop"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_Cam"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_PushCam"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_PushDesktop"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_DesktopOriginal"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_DesktopCopy"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PBC_ConferenceService"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PBC_MultiMode"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("PM_Feature_ConferenceInfo"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("Desktop_Preview_Service"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_VIDEO_VideoReceiver_DataContainer"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_Receiver_DataContainer"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Transmitter_FramePool"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Video_Reader_FramePool"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_Reader_FramePool"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_Render"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Audio_PacketRender"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Video_Render"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VS_Video_PacketRender"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VideoStreamer_Consumer"));
  // The platform's pieces, from the stand-ins' registration unit.
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VIDEO_DECODER_Software_h264"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("Audio_Render_Rv1126"));
  EXPECT_NE(nullptr, registry->GetFacilityFactory("VideoFrameRender_Native"));
  // The conference host is built by the call, with its exchange thread's two managers.
  EXPECT_NE(nullptr, PMMessageExchangeManager::GetExchangeManager());
  EXPECT_NE(nullptr, PMDataExchangeManager::GetExchangeManager());
  // One verbose line per object, the platform's included.
  EXPECT_EQ(51, log.Count("test0x"));
}

// The domain states the player posts for the facade's login.
class DomainStates : public PMNotification {
 public:
  // Registers on construction and unregisters on destruction, so it hears only posts made while it
  // lives. The test builds it before the PMSystem and destroys it after.
  DomainStates() { NotificationManager::GetNotificationManager()->AddNotification(kName, this); }
  ~DomainStates() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  // Can run on a thread other than the test's, so the list is guarded by mutex_. DOMAINHANDLE is
  // read as a PMLiveDomain pointer and STATE as an int, giving entries such as "LiveDomain_Lan:2".
  void OnNotified(const std::string&, PMDictionary* payload) override {
    PMLiveDomain* domain = static_cast<PMLiveDomain*>(payload->at("DOMAINHANDLE").GetPtr());
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(domain->GetDomainName() + ":" +
                      std::to_string(static_cast<int>(payload->at("STATE"))));
  }
  // Returns the states gathered so far and leaves the list empty, swapping it out under the lock.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> states;
    states.swap(states_);
    return states;
  }

 private:
  static constexpr const char* kName = "PM_Notification_Domain_Status_Changed";
  std::mutex mutex_;
  std::vector<std::string> states_;
};

TEST(RERirezaSDK, TheFacadeLogsInToTheLanDomain) {
  ASSERT_TRUE(RERirezaSDK::Init());
  // Saved here and restored at the very end, so later tests see the same console level whatever
  // the system's start changes.
  const int console_level = talk_base::LogMessage::GetLogToDebug();
  PMDictionary no_file;
  no_file["VALUE"] = PMObj("");
  NotificationManager::GetNotificationManager()->PostNotification("PM_Player_Config_LogFile",
                                                                  &no_file);
  // The test thread is wrapped as a talk_base thread and given to PMSystem as its main thread. It
  // is unwrapped only after the system's block has closed.
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  ASSERT_NE(nullptr, main);
  DomainStates states;
  {
    PMSystem system("", main);
    // The login runs on the player thread; wait for the logged-in state it posts.
    talk_base::Event flushed(true, false);
    // A handler that only sets the event. Posted to the player thread, it runs after the work
    // queued ahead of it, so a finished wait means the login's posts have been made.
    struct Marker : public talk_base::MessageHandler {
      explicit Marker(talk_base::Event* e) : event(e) {}
      void OnMessage(talk_base::Message*) override { event->Set(); }
      talk_base::Event* event;
    } marker(&flushed);
    system.Translator->GetPlayerThread()->Post(&marker);
    ASSERT_TRUE(flushed.Wait(20000));
    // Exactly two posts are expected, both for the LAN domain, with 2 before 1.
    EXPECT_EQ(states.Take(), (std::vector<std::string>{"LiveDomain_Lan:2", "LiveDomain_Lan:1"}));
    // Runs inside the block, so the default system is released before the local PMSystem is
    // destroyed at the closing brace.
    PMSystem::ReleaseDefaultPMSystem();
  }
  talk_base::ThreadManager::UnwrapCurrentThread();
  talk_base::LogMessage::LogToDebug(console_level);
}

}  // namespace re_rireza_sdk_test
