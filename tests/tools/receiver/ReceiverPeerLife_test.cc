// The receiver peer's own life in one process: it comes up, serves, and goes without leaving
// threads behind, twice in a row. In a network namespace of the test's own: the LAN stack's
// ports are fixed.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanDomainFactory.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMSystemTick.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestMain.h"
#include "tools/receiver/ReceiverPeer.h"

namespace receiver_peer_life_test {

const int kWaitMs = 60000;

// Where a feature operation of the hosting services runs.
class WhereItRan : public PMOperationDefs {
 public:
  void OnExecute(const std::string&, PMDictionary*, PMDictionary*) override {
    thread = talk_base::Thread::Current();
  }
  void OnReturn(const std::string&, PMDictionary*) override {}
  talk_base::Thread* thread = nullptr;
};

TEST(ReceiverPeerLife, StartsAndStopsTwiceAndLeavesNoThreads) {
  std::unique_ptr<pmtest::NetNamespace> ns;
  PM_MAKE_NETNS_OR_SKIP(ns);
  std::string why;
  ASSERT_TRUE(ns->RunInside(
      [&] {
        talk_base::ThreadManager::WrapCurrentThread();
        receiverpeer::ReceiverConfig config;
        config.name = "Life-Receiver";
        config.user = "alice";
        config.password = "secret";
        std::vector<std::string> lines;
        int before = -1;
        for (int round = 0; round < 2; ++round) {
          SCOPED_TRACE(round);
          receiverpeer::ReceiverPeer peer(config, [&lines](const std::string& line) {
            lines.push_back(line);
          });
          ASSERT_TRUE(peer.Start(kWaitMs));
          // Without media the desktop feature is the peer's own while it runs.
          EXPECT_NE(nullptr,
                    FacilityManager::GetFacilityManager()->GetFacilityFactory("PM_Feature_Desktop"));
          EXPECT_TRUE(peer.Joiners().empty());
          // The operations run on the peer's own thread, one executor at a time.
          WhereItRan where;
          PMOperationManager* operations = PMOperationManager::GetOperationManager();
          ASSERT_TRUE(
              operations->ExecOperation("GUIThreadExecutor", &where, "Probe", PMDictionary(), true));
          ASSERT_NE(nullptr, where.thread);
          EXPECT_EQ("receiver-operations", where.thread->name());
          EXPECT_FALSE(peer.SendCommand("nobody", "ChangeToConfCtrl"));
          EXPECT_FALSE(peer.EndSession("nobody"));
          EXPECT_FALSE(peer.DropLink("nobody"));
          peer.Stop();
          EXPECT_FALSE(
              operations->ExecOperation("GUIThreadExecutor", &where, "Probe", PMDictionary(), true));
          EXPECT_EQ(nullptr,
                    FacilityManager::GetFacilityManager()->GetFacilityFactory("PM_Feature_Desktop"));
          // The first round makes the process-wide objects that stay (socket managers, the
          // conference host's thread); the second must end where it began.
          if (round == 0)
            before = talk_base::RunningOwnThreads();
          else
            EXPECT_EQ(before, talk_base::RunningOwnThreads());
        }
        EXPECT_TRUE(lines.empty());
        talk_base::ThreadManager::UnwrapCurrentThread();
      },
      &why))
      << why;
}

// The static builds link only what is referenced.
void LinkRegistrations() {
  static const void* volatile registrations[] = {&PBCConferenceServiceFactory::g_Factory,
                                                 &PBCConferenceServiceConfiguration::g_Config,
                                                 &PMConferenceInfoFactory::g_ConferenceInfoFactory,
                                                 &LanDomainFactory::g_LanDomainFactory,
                                                 &PMLanDomainConfiguration::g_LanDomainConfig,
                                                 &PosixSystemTickFactory::g_Factory};
  (void)registrations[0];
}

const pmtest::ProgramStart kStart(&LinkRegistrations);

}  // namespace receiver_peer_life_test
